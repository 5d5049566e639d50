/*
 * Lists the accounts whose uid is at least the login configuration's UID_MIN, walking the account
 * database once in its own order.
 */
#include "kvostats-core/system_users.h"

#include "kvostats-core/base/account_db.h"
#include "kvostats-core/login_defs.h"

namespace kvostats {

std::vector<SystemUser> list_system_users(std::string_view login_defs_path) {
  const std::uint32_t uid_min = login_defs_uid_min(login_defs_path);
  std::vector<SystemUser> users;
  AccountWalk walk;
  for (;;) {
    auto entry = walk.next();
    if (!entry || !*entry) break;  // a failure or the end of the database
    AccountEntry& account = **entry;
    // An entry with no name is left out.
    if (account.uid < uid_min || !account.name) continue;
    users.push_back({account.uid, std::move(*account.name)});
  }
  return users;
}

}  // namespace kvostats
