/*
 * Checks the account lookups against database files written to a temporary directory, each lookup
 * run in a child that uses one of those files. The files cover a wide entry that forces the buffer
 * to grow, a UTF-8 name, a name that is not UTF-8, and an entry larger than the cap. Each case
 * compares one line of text describing the result.
 */
#include "kvostats-core/base/account_db.h"

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kvostats-core/testing/account_database.h"
#include "kvostats-core/testing/test_support.h"

namespace kvostats {
namespace {

using testing::TempDir;
using testing::write_file;

// Formats a result as "error <text>", "none", or "<uid> <name>", with "-" for a missing name.
std::string describe(const OsResult<std::optional<AccountEntry>>& found) {
  if (!found) return "error " + os_error_text(found.error());
  if (!*found) return "none";
  return std::to_string((*found)->uid) + " " + (*found)->name.value_or("-");
}

// Collects one line per entry; the last item, "none" at the end or the error, has no trailing
// newline.
std::string walk_all() {
  std::string out;
  AccountWalk walk;
  for (;;) {
    const auto entry = walk.next();
    if (!entry || !*entry) return out + describe(entry);
    out += describe(entry) + "\n";
  }
}

// What `lookup` says in a child whose account database is `passwd`.
std::string answer_with_database(const std::string& passwd, const std::function<std::string()>& lookup) {
  const auto result = testing::run_with_account_database(passwd, lookup);
  // A child that exits non-zero yields "child failed", which no case expects.
  return result.exit_code() == 0 ? result.out : "child failed";
}

TEST(AccountDb, GrowsTheBufferUpToItsCap) {
  const TempDir tmp;
  // The 100000-character field exceeds the 4096-byte start, so the buffer must double five times,
  // to 131072.
  const std::string entries =
      "root:x:0:0:root:/root:/bin/bash\n"
      "wide:x:5001:5001:" + std::string(100000, 'w') + ":/home/wide:/bin/sh\n"
      "caf\xc3\xa9:x:5003:5003::/home/cafe:/bin/sh\n"
      "bad\xff:x:5004:5004::/home/bad:/bin/sh\n";
  // A line that fits no buffer also fails the lookups that pass it.
  const std::string with_huge =
      entries + "huge:x:5002:5002:" + std::string(ACCOUNT_BUFFER_CAP, 'h') + ":/home/huge:/bin/sh\n" +
      "late:x:5005:5005::/home/late:/bin/sh\n";
  const std::string too_large = "error " + os_error_text(ERANGE);
  struct Case {
    std::string what;
    std::string database;  ///< file name in the temporary directory
    std::function<std::string()> lookup;
    std::string expected;
  };
  // These build lookups that capture their argument and run only when called in the child.
  const auto by_uid = [](std::uint32_t uid) { return [uid] { return describe(account_by_uid(uid)); }; };
  const auto by_name = [](std::string name) { return [name] { return describe(account_by_name(name)); }; };
  const std::vector<Case> cases = {
      {"uid 0", "with_huge", by_uid(0), "0 root"},
      {"wide entry", "with_huge", by_uid(5001), "5001 wide"},
      {"UTF-8 name", "with_huge", by_uid(5003), "5003 caf\xc3\xa9"},
      {"name not UTF-8", "with_huge", by_uid(5004), "5004 -"},
      {"fits no buffer", "with_huge", by_uid(5002), too_large},
      {"behind an entry that fits no buffer", "with_huge", by_uid(5005), too_large},
      {"no such uid", "entries", by_uid(5005), "none"},
      {"name root", "with_huge", by_name("root"), "0 root"},
      {"wide name", "with_huge", by_name("wide"), "5001 wide"},
      {"name fits no buffer", "with_huge", by_name("huge"), too_large},
      {"name with NUL", "with_huge", by_name(std::string("ro\0ot", 5)), "none"},
      {"walk", "entries", walk_all, "0 root\n5001 wide\n5003 caf\xc3\xa9\n5004 -\nnone"},
      {"walk ends at an entry that fits no buffer", "with_huge", walk_all,
       "0 root\n5001 wide\n5003 caf\xc3\xa9\n5004 -\n" + too_large},
  };
  // Both files are written before any case runs, since several cases share each one.
  write_file(tmp / "entries", entries);
  write_file(tmp / "with_huge", with_huge);
  for (const auto& c : cases) {
    EXPECT_EQ(answer_with_database((tmp / c.database).string(), c.lookup), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace kvostats
