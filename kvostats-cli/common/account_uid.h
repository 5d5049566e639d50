// The uid of an account the user names on the command line, looked up in the
// system's account database. Every failure of the lookup reads as an unknown
// account.
#pragma once

#include <cstdint>
#include <string_view>

#include "kvostats-core/base/error.h"

namespace kvostats {

/// The uid of the account `name`, or "User '<name>' not found".
Result<std::uint32_t> resolve_user_uid(std::string_view name);

}  // namespace kvostats
