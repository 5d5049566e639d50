/*
 * Maps an account name to its uid through account_by_name, turning a failed or empty lookup into
 * one not-found error.
 */
#include "kvostats-cli/common/account_uid.h"

#include <string>

#include "kvostats-core/base/account_db.h"

namespace kvostats {

Result<std::uint32_t> resolve_user_uid(std::string_view name) {
  const auto entry = account_by_name(name);
  if (!entry || !*entry) return std::unexpected(Error("User '" + std::string(name) + "' not found"));
  return (*entry)->uid;
}

}  // namespace kvostats
