// What the top report looks up about accounts outside the saved document: the
// host's local accounts, the panel's records and its administrators, each
// keyed the way the report asks, and the text shown when a lookup finds nothing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace kvostats {

/// The text shown for a user name, domain or reseller that cannot be found.
inline constexpr std::string_view NOT_AVAILABLE = "N/A";

/// Local accounts: uid -> account name.
using LocalAccounts = std::unordered_map<std::uint32_t, std::string>;

/// What the control panel knows of an account.
struct AccountInfo {
  std::string domain;
  std::string reseller;
};
/// uid -> the panel's domain and reseller of the account.
using AccountInfoMap = std::unordered_map<std::uint32_t, AccountInfo>;

/// Names of the panel's administrators.
using AdminSet = std::unordered_set<std::string>;

}  // namespace kvostats
