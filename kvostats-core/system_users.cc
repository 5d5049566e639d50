#include "kvostats-core/system_users.h"

#include <pwd.h>

#include <cerrno>

#include "kvostats-core/base/utf8.h"
#include "kvostats-core/caller_identity.h"
#include "kvostats-core/login_defs.h"

namespace kvostats {
namespace {

// Ends the account database enumeration on every path.
class AccountEnumeration {
 public:
  AccountEnumeration() { ::setpwent(); }
  ~AccountEnumeration() { ::endpwent(); }
  AccountEnumeration(const AccountEnumeration&) = delete;
  AccountEnumeration& operator=(const AccountEnumeration&) = delete;
};

}  // namespace

std::vector<SystemUser> list_system_users(std::string_view login_defs_path) {
  const std::uint32_t uid_min = login_defs_uid_min(login_defs_path);
  std::vector<SystemUser> users;
  const AccountEnumeration enumeration;
  std::vector<char> buffer(ACCOUNT_BUFFER_START);
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    const int rc = ::getpwent_r(&entry, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE && buffer.size() < ACCOUNT_BUFFER_CAP) {
      // The same entry is read again with the larger buffer.
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr) break;  // end of the database or a failure
    if (found->pw_uid < uid_min || found->pw_name == nullptr) continue;
    std::string name(found->pw_name);
    if (!is_valid_utf8(name)) continue;
    users.push_back({found->pw_uid, std::move(name)});
  }
  return users;
}

}  // namespace kvostats
