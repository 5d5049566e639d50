/*
 * Table test of TrimmedLines: where lines are cut, that a final line feed adds no empty line, and
 * that ASCII and non-ASCII white space, carriage returns included, is trimmed from each line.
 */
#include "kvostats-core/base/trimmed_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace kvostats {
namespace {

TEST(TrimmedLines, CutsAtLineFeedsAndTrimsEachLine) {
  using Lines = std::vector<std::string_view>;
  const std::vector<std::pair<std::string, Lines>> cases = {
      {"", {}},
      {"\n", {""}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\nb", {"a", "b"}},
      {"a\n\nb\n", {"a", "", "b"}},
      {"  key = value\r\n\tnext\r\n", {"key = value", "next"}},
      {"\xc2\xa0 x \xe3\x80\x80\n \r\n", {"x", ""}},
      {"\r", {""}},
  };
  for (const auto& [text, expected] : cases) {
    Lines got;
    // The views point into text, which lives through the comparison below.
    for (const std::string_view line : TrimmedLines(text)) got.push_back(line);
    EXPECT_EQ(got, expected) << text;
  }
}

}  // namespace
}  // namespace kvostats
