#include "kvostats-cli/common/terminal_safe_text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

namespace kvostats {
namespace {

TEST(TerminalSafeText, EscapesWhatWouldDriveOrHideInTheTerminal) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      // Passed unchanged: letters of any script, marks, emoji, white space.
      {"alice", "alice"},
      {"é日本", "é日本"},
      {"back\\slash", "back\\slash"},
      {"\xd7\xa9\xd6\xb8\xd7\x9c\xd7\x95\xd6\xb9\xd7\x9d", "\xd7\xa9\xd6\xb8\xd7\x9c\xd7\x95\xd6\xb9\xd7\x9d"},
      {"\xf0\x9f\x9a\x80 \xe2\x9d\xa4\xef\xb8\x8f", "\xf0\x9f\x9a\x80 \xe2\x9d\xa4\xef\xb8\x8f"},  // U+FE0F is a mark
      {"no\xc2\xa0" "break", "no\xc2\xa0" "break"},                                          // U+00A0, a space
      {"\xee\x80\x80", "\xee\x80\x80"},                                                      // private use
      // Controls and bytes that are not UTF-8, as before.
      {"a\nb\tc\rd", "a\\nb\\tc\\rd"},
      {"\x1b[31mred", "\\x1b[31mred"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"del\x7f", "del\\x7f"},
      {"c1\xc2\x9b", "c1\\x9b"},    // U+009B, the one-byte CSI
      {"nel\xc2\x85", "nel\\x85"},  // U+0085
      {"bad\xff\xc3", "bad\\xff\\xc3"},
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},          // a surrogate
      {"\xc0\x80", "\\xc0\\x80"},                    // an overlong NUL
      {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},  // past U+10FFFF
      {"\xe2\x80" "a", "\\xe2\\x80a"},               // cut short
      // Bidirectional controls, as before.
      {"evil\xe2\x80\xae" "txt.exe", "evil\\u202etxt.exe"},
      {"iso\xe2\x81\xa6", "iso\\u2066"},
      {"\xd8\x9c\xe2\x80\x8e\xe2\x80\x8f", "\\u061c\\u200e\\u200f"},
      // Invisible format characters and separators.
      {"ad\xe2\x80\x8bmin", "ad\\u200bmin"},  // zero-width space
      {"\xef\xbb\xbf" "bom", "\\ufeffbom"},
      {"one\xe2\x80\xa8two\xe2\x80\xa9", "one\\u2028two\\u2029"},
      {"\xe2\x81\xa0\xe2\x81\xa4", "\\u2060\\u2064"},
      {"\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x92\xbb", "\xf0\x9f\x91\xa8\\u200d\xf0\x9f\x92\xbb"},  // a joiner
      {"soft\xc2\xad" "hyphen", "soft\\u00adhyphen"},
      {"\xf3\xa0\x80\x81tag", "\\U000e0001tag"},
  };
  for (const auto& [text, safe] : cases) EXPECT_EQ(escape_for_terminal(text), safe) << safe;
}

// The test runs in the C locale, as cron and systemd run the programs, and
// again in a UTF-8 locale where the system has one: the widths are the same.
TEST(TerminalSafeText, CountsColumnsInEveryLocale) {
  const std::vector<std::pair<std::string, std::size_t>> cases = {
      {"alice", 5},
      {"\xf0\x9f\x9a\x80", 2},                              // U+1F680 rocket
      {"\xf0\x9f\x98\x80" "a", 3},                          // U+1F600
      {"\xd7\xa9\xd6\xb8\xd7\x9c\xd7\x95\xd6\xb9\xd7\x9d", 4},  // Hebrew with points U+05B8, U+05B9
      {"\xe0\xa4\x95\xe0\xa4\x82\xe0\xa4\x95\xe0\xa5\x8d", 2},  // Devanagari signs U+0902, U+094D
      {"e\xcc\x81t\xc3\xa9", 3},                            // U+0301
      {"日本語", 6},
      {"\xed\x95\x9c\xea\xb5\xad\xec\x96\xb4", 6},          // Hangul syllables
      {"\xe1\x84\x80", 2},                                  // Hangul choseong U+1100
      {"\xef\xbc\xa1\xef\xbc\xa2", 4},                      // fullwidth A, B
      {"\xef\xbd\xb1", 1},                                  // halfwidth katakana
      {"\xe3\x80\x80", 2},                                  // ideographic space
      {"\xe2\x80\xa6", 1},                                  // the ellipsis
      {escape_for_terminal("a\xe2\x80\x8b" "b"), 8},        // what the table sees: the escape
      {escape_for_terminal("\xef\xbb\xbf"), 6},
  };
  for (const char* locale : {"C", "C.UTF-8"}) {
    if (std::setlocale(LC_ALL, locale) == nullptr) continue;
    for (const auto& [text, columns] : cases) EXPECT_EQ(terminal_columns(text), columns) << locale << " " << text;
  }
  (void)std::setlocale(LC_ALL, "C");
}

TEST(TerminalSafeText, CutsToColumnsWithTheMarkAsked) {
  struct Case {
    std::string text;
    std::size_t room;
    std::string_view mark;
    std::string fitted;
  };
  const std::vector<Case> cases = {
      {"alice", 5, ELLIPSIS, "alice"},
      {"alice", 4, ELLIPSIS, "ali\xe2\x80\xa6"},
      {"alice", 4, "~", "ali~"},
      {"日本語", 6, ELLIPSIS, "日本語"},
      {"日本語", 4, ELLIPSIS, "日\xe2\x80\xa6"},  // a wide character never half shown
      {"日本語", 4, "~", "日~"},
      {"日本語", 5, ELLIPSIS, "日本\xe2\x80\xa6"},
      {"\xf0\x9f\x9a\x80\xf0\x9f\x9a\x80\xf0\x9f\x9a\x80", 4, ELLIPSIS, "\xf0\x9f\x9a\x80\xe2\x80\xa6"},
      {"e\xcc\x81" "e\xcc\x81" "e\xcc\x81", 2, ELLIPSIS, "e\xcc\x81\xe2\x80\xa6"},  // the mark stays with its letter
      {"abc", 1, ELLIPSIS, "\xe2\x80\xa6"},
      {"abc", 1, "~", "~"},
      {"abc", 0, ELLIPSIS, ""},
      {"abcdef", 2, "[cut]", "ab"},  // a mark wider than the room is left out
      {"ad\\u200bmin", 6, ELLIPSIS, "ad\\u2\xe2\x80\xa6"},
  };
  for (const Case& c : cases) {
    const std::string fitted = fit_terminal_columns(c.text, c.room, c.mark);
    EXPECT_EQ(fitted, c.fitted) << c.text << " in " << c.room;
    EXPECT_LE(terminal_columns(fitted), c.room) << c.text << " in " << c.room;
  }
}

}  // namespace
}  // namespace kvostats
