/*
 * Tests list_system_users against the host's database with changing UID_MIN values, and in a
 * forked child whose /etc/passwd is a written file. The child case checks ordering, filtering and
 * where reading stops.
 */
#include "kvostats-core/system_users.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kvostats-core/base/account_db.h"
#include "kvostats-core/testing/account_database.h"
#include "kvostats-core/testing/test_support.h"

namespace kvostats {
namespace {

using testing::TempDir;
using testing::write_file;

// Compares uid and name together through SystemUser's equality.
bool lists(const std::vector<SystemUser>& users, std::uint32_t uid, std::string_view name) {
  return std::ranges::find(users, SystemUser{uid, std::string(name)}) != users.end();
}

TEST(ListSystemUsers, HostDatabaseFromUidMin) {
  const TempDir tmp;
  write_file(tmp / "login.defs", "UID_MIN 500\n");
  const auto from_500 = list_system_users((tmp / "login.defs").string());
  EXPECT_FALSE(lists(from_500, 0, "root"));
  // The host's "nobody" (65534) is expected in each run, and root (uid 0) only when UID_MIN is 0.
  EXPECT_TRUE(lists(from_500, 65534, "nobody"));

  write_file(tmp / "login.defs", "UID_MIN 1000\n");
  const auto from_1000 = list_system_users((tmp / "login.defs").string());
  EXPECT_TRUE(lists(from_1000, 65534, "nobody"));
  for (const auto& user : from_1000) EXPECT_GE(user.uid, 1000u) << user.name;

  write_file(tmp / "login.defs", "UID_MIN 0\n");
  EXPECT_TRUE(lists(list_system_users((tmp / "login.defs").string()), 0, "root"));
}

// The uids and names listed by a child whose account database is `passwd`, one per line.
testing::ProcessResult list_in_child(const std::string& passwd, const std::string& login_defs) {
  // The child prints one "uid name" line per user, so the whole list comes back as text in the
  // result.
  return testing::run_with_account_database(passwd, [&] {
    std::string text;
    for (const auto& user : list_system_users(login_defs)) {
      text += std::to_string(user.uid) + " " + user.name + "\n";
    }
    return text;
  });
}

TEST(ListSystemUsers, DatabaseOrderSkipsAndStops) {
  const TempDir tmp;
  write_file(tmp / "login.defs", "UID_MIN 1000\n");
  // Kept in database order: zed (3000), wide and café. root and daemon (999) fall below 1000, and
  // "bad\xff" is not valid UTF-8. wide's 100000-character comment field must still be read.
  const std::string entries =
      "root:x:0:0:root:/root:/bin/bash\n"
      "zed:x:3000:3000::/home/zed:/bin/sh\n"
      "daemon:x:999:999::/:/usr/sbin/nologin\n"
      "wide:x:1000:1000:" + std::string(100000, 'w') + ":/home/wide:/bin/sh\n"
      "bad\xff:x:2500:2500::/home/bad:/bin/sh\n"
      "caf\xc3\xa9:x:2000:2000::/home/cafe:/bin/sh\n";
  struct Case {
    std::string what;
    std::string passwd;
    std::string expected;
  };
  // The huge entry's ACCOUNT_BUFFER_CAP-long field fits no lookup buffer. Reading stops there, so
  // "late" after it is never listed.
  const std::vector<Case> cases = {
      {"every entry fits", entries, "3000 zed\n1000 wide\n2000 caf\xc3\xa9\n"},
      {"an entry that fits no buffer ends the list",
       entries + "huge:x:4000:4000:" + std::string(ACCOUNT_BUFFER_CAP, 'h') + ":/:/bin/sh\n" +
           "late:x:5000:5000::/home/late:/bin/sh\n",
       "3000 zed\n1000 wide\n2000 caf\xc3\xa9\n"},
  };
  for (const auto& c : cases) {
    write_file(tmp / "passwd", c.passwd);
    const auto result = list_in_child((tmp / "passwd").string(), (tmp / "login.defs").string());
    EXPECT_EQ(result.exit_code(), 0) << c.what;
    EXPECT_EQ(result.out, c.expected) << c.what;
  }
}

}  // namespace
}  // namespace kvostats
