#include "kvostats-cli/bin/novix_top/terminal_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kvostats {
namespace {

TEST(TerminalText, EscapesWhatWouldDriveTheTerminal) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"alice", "alice"},
      {"é日本", "é日本"},
      {"a\nb\tc\rd", "a\\nb\\tc\\rd"},
      {"\x1b[31mred", "\\x1b[31mred"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"del\x7f", "del\\x7f"},
      {"c1\xc2\x9b", "c1\\x9b"},                        // U+009B, the one-byte CSI
      {"evil\xe2\x80\xae" "txt.exe", "evil\\u202etxt.exe"},  // right-to-left override
      {"iso\xe2\x81\xa6", "iso\\u2066"},
      {"bad\xff\xc3", "bad\\xff\\xc3"},                 // not UTF-8, and cut off
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},              // a surrogate is not UTF-8 either
      {"back\\slash", "back\\slash"},
  };
  for (const auto& [text, safe] : cases) EXPECT_EQ(terminal_safe(text), safe) << safe;
}

TEST(TerminalText, CountsAndCutsColumns) {
  struct Case {
    std::string text;
    std::size_t columns;
    std::size_t room;
    std::string fitted;
  };
  const std::vector<Case> cases = {
      {"alice", 5, 5, "alice"},
      {"alice", 5, 4, "ali~"},
      {"日本語", 6, 6, "日本語"},
      {"日本語", 6, 4, "日~"},   // a wide character never half shown
      {"e\xcc\x81t\xc3\xa9", 3, 3, "e\xcc\x81t\xc3\xa9"},  // a combining accent takes no column
      {"abc", 3, 1, "~"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text_columns(c.text), c.columns) << c.text;
    EXPECT_EQ(fit_columns(c.text, c.room), c.fitted) << c.text;
    EXPECT_LE(text_columns(fit_columns(c.text, c.room)), c.room) << c.text;
  }
}

}  // namespace
}  // namespace kvostats
