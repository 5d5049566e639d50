// The ordinary local accounts: every entry of the account database whose uid
// is not below the login configuration's UID_MIN, in database order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kvostats-core/system_paths.h"

namespace kvostats {

struct SystemUser {
  std::uint32_t uid = 0;
  std::string name;  ///< valid UTF-8

  bool operator==(const SystemUser&) const = default;
};

/// Reads the account database afresh. An entry that does not fit the largest
/// lookup buffer, or any other failure, ends the reading: what was read
/// before it is returned. Entries whose name is not valid UTF-8 are skipped.
/// Uses the process-wide enumeration of the account database.
std::vector<SystemUser> list_system_users(std::string_view login_defs_path = LOGIN_DEFS_FILE);

}  // namespace kvostats
