/*
 * Checks age_text at each unit boundary, at the int64 maximum and for negative ages.
 */
#include "kvostats-cli/bin/novix_top/data_age.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace kvostats {
namespace {

TEST(DataAge, LargestWholeUnit) {
  // Values one below a boundary, such as 59 and 3599, stay in the smaller unit. The int64 maximum
  // shows that the division cannot overflow.
  const std::vector<std::pair<std::int64_t, const char*>> cases = {
      {0, "0 s"},
      {42, "42 s"},
      {59, "59 s"},
      {60, "1 min"},
      {919, "15 min"},
      {3599, "59 min"},
      {3600, "1 h"},
      {86399, "23 h"},
      {86400, "1 d"},
      {2 * 86400 + 3 * 3600, "2 d"},
      {400LL * 86400, "400 d"},
      {std::numeric_limits<std::int64_t>::max(), "106751991167300 d"},
      {-5, "-5 s"},
      {-7200, "-7200 s"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(age_text(seconds), text) << seconds;
}

}  // namespace
}  // namespace kvostats
