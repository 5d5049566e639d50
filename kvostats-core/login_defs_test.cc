/*
 * Tests the login.defs reader. Each case text is written to a temporary file and read through the
 * path-taking UID_MIN and UID_MAX readers. It is also read straight from the text through
 * login_defs_setting, with the defaults filled in, so both entry points must agree. The empty case
 * shows that the defaults are 500 and 60000.
 */
#include "kvostats-core/login_defs.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kvostats-core/testing/test_support.h"

namespace kvostats {
namespace {

using testing::TempDir;
using testing::write_file;

TEST(LoginDefs, ReadsTheFirstUsableLineOfEachKey) {
  struct Case {
    std::string text;
    std::uint32_t uid_min;
    std::uint32_t uid_max;
  };
  // For each key, the first line whose value parses wins. For example, "UID_MIN abc" is passed
  // over, "UID_MIN 1000" is taken and the later 3000 is never reached. Overflowing, negative,
  // hexadecimal, fractional and "="-joined values all leave the default.
  const std::vector<Case> cases = {
      {"", 500, 60000},
      {"# nothing here\nPASS_MAX_DAYS 99999\n", 500, 60000},
      {"UID_MIN\t\t\t 1000\nUID_MAX\t\t\t60000\n", 1000, 60000},
      {"UID_MIN 1000 # ordinary users start here\n", 1000, 60000},
      {"#UID_MIN 2000\nUID_MIN 1000\n", 1000, 60000},
      {"UID_MIN abc\nUID_MIN 1000\nUID_MIN 3000\n", 1000, 60000},
      {"   UID_MIN   1500\r\n\tUID_MAX 70000\r\n", 1500, 70000},
      {"UID_MIN +1200\nUID_MAX 4294967295\n", 1200, 4294967295u},
      {"UID_MIN 4294967296\nUID_MAX -1\nUID_MAX 0x10\n", 500, 60000},
      {"UID_MIN\nUID_MIN=1000\nUID_MAX 12.5\n", 500, 60000},
      {"UID_MINIMUM 700\nUID_MAX_X 800\n", 700, 800},  // the key's characters start the line
      {"uid_min 700\nSYS_UID_MIN 100\n", 500, 60000},
      {"UID_MIN\xe3\x80\x80" "1100\xc2\xa0\n", 1100, 60000},  // Unicode blanks separate fields
  };
  const TempDir tmp;
  const auto path = (tmp / "login.defs").string();
  for (const auto& c : cases) {
    write_file(path, c.text);
    EXPECT_EQ(login_defs_uid_min(path), c.uid_min) << c.text;
    EXPECT_EQ(login_defs_uid_max(path), c.uid_max) << c.text;
    // The text alone reads the same.
    EXPECT_EQ(login_defs_setting(c.text, "UID_MIN").value_or(DEFAULT_UID_MIN), c.uid_min) << c.text;
    EXPECT_EQ(login_defs_setting(c.text, "UID_MAX").value_or(DEFAULT_UID_MAX), c.uid_max) << c.text;
  }
}

// A missing file, a directory, or a file that is not valid UTF-8 all give both defaults. Even the
// well-formed UID_MIN line before the Latin-1 byte is not used.
TEST(LoginDefs, DefaultsWhenTheFileCannotBeUsed) {
  const TempDir tmp;
  EXPECT_EQ(login_defs_uid_min((tmp / "missing").string()), DEFAULT_UID_MIN);
  EXPECT_EQ(login_defs_uid_max((tmp / "missing").string()), DEFAULT_UID_MAX);
  EXPECT_EQ(login_defs_uid_min(tmp.str()), DEFAULT_UID_MIN);  // a directory
  write_file(tmp / "latin1", "UID_MIN 1000\nUID_MAX 2000 # \xe9t\xe9\n");
  EXPECT_EQ(login_defs_uid_min((tmp / "latin1").string()), DEFAULT_UID_MIN);
  EXPECT_EQ(login_defs_uid_max((tmp / "latin1").string()), DEFAULT_UID_MAX);
  // On text, invalid UTF-8 anywhere gives nothing for the key, not the value from the earlier
  // line.
  EXPECT_EQ(login_defs_setting("UID_MIN 1000\n# \xe9t\xe9\n", "UID_MIN"), std::nullopt);
}

}  // namespace
}  // namespace kvostats
