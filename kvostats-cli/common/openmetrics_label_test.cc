/*
 * Tests that label values keep quotes, backslashes and line feeds from breaking out of the value.
 */
#include "kvostats-cli/common/openmetrics_label.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace kvostats {
namespace {

TEST(OpenMetricsLabel, EscapesWhatCouldEndAValueOrALine) {
  // The fourth case is a line feed followed by forged series text; it stays inside one value, and
  // a bad byte becomes the replacement character.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"alice", "alice"},
      {"a\"b", "a\\\"b"},
      {"a\\b", "a\\\\b"},
      {"a\nb{x=\"1\"} 9", "a\\nb{x=\\\"1\\\"} 9"},
      {"j\xc3\xbcrgen", "j\xc3\xbcrgen"},
      {"bad\xff", "bad\xef\xbf\xbd"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(openmetrics_label_value(text), expected) << text;
}

}  // namespace
}  // namespace kvostats
