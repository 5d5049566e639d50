/*
 * Table and example tests of the UTF-8 helpers: problem descriptions with their index and length,
 * lossy replacement, cuts on character boundaries, trimming, lower-casing, code point counting and
 * splitting on runs of white space.
 */
#include "kvostats-core/base/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kvostats {
namespace {

TEST(Utf8, ProblemDescriptions) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain \xc3\xa9", ""},
      {"ab\xff", "invalid utf-8 sequence of 1 bytes from index 2"},
      {"\xe2\x82\x41", "invalid utf-8 sequence of 2 bytes from index 0"},
      {"x\xed\xa0\x80", "invalid utf-8 sequence of 1 bytes from index 1"},
      {"ok\xe2\x82", "incomplete utf-8 byte sequence from index 2"},
      {"\xf0\x9f\x98", "incomplete utf-8 byte sequence from index 0"},
  };
  for (const auto& [bytes, problem] : cases) {
    // value_or("") lets valid input match an empty expected text.
    EXPECT_EQ(utf8_problem(bytes).value_or(""), problem) << bytes;
  }
}

TEST(Utf8, LossyReplacesEachBadSequence) {
  // Three bad runs, the last cut off by the end, each give one U+FFFD while the ASCII after them
  // stays.
  EXPECT_EQ(utf8_lossy("a\xff" "b\xe2\x82" "c\xe2\x82"), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c\xEF\xBF\xBD");
  EXPECT_EQ(utf8_lossy("caf\xc3\xa9"), "caf\xc3\xa9");
}

TEST(Utf8, PrefixCutsOnCharacterBoundary) {
  const std::string text = "ab\xc3\xa9" "cd";  // é takes bytes 2 and 3
  // Byte 3 lies inside é, so a limit of 3 cuts back to 2 bytes.
  EXPECT_EQ(utf8_prefix(text, 3), "ab");
  EXPECT_EQ(utf8_prefix(text, 4), "ab\xc3\xa9");
  EXPECT_EQ(utf8_prefix(text, 100), text);
}

TEST(Utf8, FirstCharsCutsOnCharacterBoundary) {
  struct Case {
    std::string text;
    std::size_t count;
    std::string expected;
  };
  const std::string mixed = "a\xc3\xa9\xe2\x80\x94\xf0\x9f\x98\x80" "b";  // 5 characters, 11 bytes
  const std::vector<Case> cases = {
      {mixed, 0, ""},
      {mixed, 1, "a"},
      {mixed, 2, "a\xc3\xa9"},
      {mixed, 4, "a\xc3\xa9\xe2\x80\x94\xf0\x9f\x98\x80"},
      {mixed, 5, mixed},
      {mixed, 100, mixed},
      {"", 0, ""},
      {"", 3, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_first_chars(c.text, c.count), c.expected) << c.text << " " << c.count;
  }
}

TEST(Utf8, TrimAndLower) {
  EXPECT_EQ(trim_unicode("\xe3\x80\x80 \t 2D \n\xc2\xa0"), "2D");
  EXPECT_EQ(trim_unicode(" \t "), "");
  EXPECT_EQ(unicode_lower("CPU \xc3\x89T\xc3\x89 \xe2\x84\xaa"), "cpu \xc3\xa9t\xc3\xa9 k");
  // Three code points in six bytes.
  EXPECT_EQ(utf8_length("a\xc3\xa9\xe2\x80\x94"), 3u);
}

TEST(Utf8, SplitAtWhiteSpaceRuns) {
  using Fields = std::vector<std::string_view>;
  // A line padded the way the kernel writes uid_map.
  EXPECT_EQ(split_unicode_white_space("         0          0 4294967295\n"),
            (Fields{"0", "0", "4294967295"}));
  EXPECT_EQ(split_unicode_white_space("UID_MIN\t\t 1000 # c\xc3\xa9"),
            (Fields{"UID_MIN", "1000", "#", "c\xc3\xa9"}));
  // Non-ASCII white space separates fields too, and a run of two gives no empty field.
  EXPECT_EQ(split_unicode_white_space("a\xe3\x80\x80" "b\xc2\xa0\xc2\xa0" "c"), (Fields{"a", "b", "c"}));
  // Only white space, or nothing, gives no fields.
  EXPECT_EQ(split_unicode_white_space(" \t\r\n"), Fields{});
  EXPECT_EQ(split_unicode_white_space(""), Fields{});
}

}  // namespace
}  // namespace kvostats
