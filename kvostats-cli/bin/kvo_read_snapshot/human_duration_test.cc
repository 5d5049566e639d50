#include "kvostats-cli/bin/kvo_read_snapshot/human_duration.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kvostats {
namespace {

TEST(HumanDurationTest, AtMostTwoUnitsTruncated) {
  const std::vector<std::pair<std::int64_t, std::string>> cases = {
      {0, "0s"},
      {1, "1s"},
      {45, "45s"},
      {59, "59s"},
      {60, "1m"},
      {61, "1m1s"},
      {795, "13m15s"},
      {847, "14m7s"},
      {3599, "59m59s"},
      {3600, "1h"},
      {3601, "1h"},       // seconds lie two units below hours
      {3659, "1h"},
      {3660, "1h1m"},
      {7380, "2h3m"},
      {7439, "2h3m"},     // truncated, not rounded to 2h4m
      {86399, "23h59m"},
      {86400, "1d"},
      {86460, "1d"},      // a minute lies below the second unit
      {93600, "1d2h"},
      {93784, "1d2h"},
      {34560000, "400d"},
      {-60, "-1m"},
      {-795, "-13m15s"},
      {INT64_MAX, "106751991167300d15h"},
      {INT64_MIN, "-106751991167300d15h"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(human_duration(seconds), text) << seconds;
}

}  // namespace
}  // namespace kvostats
