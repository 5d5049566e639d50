// The control-panel client: what the panel knows about hosting accounts
// (administrators, a reseller's users, the account behind a system uid), asked
// of the suite's control-panel helper and decoded strictly. Every call starts a
// new helper run; nothing is cached, nothing printed, failures come back as
// errors with causes; the texts below are their one_line() forms.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kvostats-core/base/error.h"
#include "kvostats-plugins/helper_paths.h"

namespace kvostats {

/// Seconds the control-panel helper may take to answer.
inline constexpr std::uint64_t KAPPIX_TIME_LIMIT_SECS = 30;

/// One panel account. Strings are kept exactly as the helper wrote them.
struct UserInfo {
  std::int64_t uid = 0;  ///< system uid of the account
  std::string username;
  std::string reseller;
  std::string display_name;
  std::string email;
  std::string locale;
  std::string domain;

  friend bool operator==(const UserInfo&, const UserInfo&) = default;
};

/// A uid for which the panel has no account.
struct UnresolvedUid {
  std::int64_t uid = 0;
  std::string reason;  ///< the helper's explanation

  friend bool operator==(const UnresolvedUid&, const UnresolvedUid&) = default;
};

struct UserLookupResult {
  std::vector<UserInfo> users;
  std::vector<UnresolvedUid> unresolved;
};

/// Reads a name list, the answer to "admins" and "reseller-users": one JSON
/// array of strings. The error is the JSON problem with its line and column.
Result<std::vector<std::string>> parse_name_list(std::string_view text);

/// Reads the answer to "user-info-sys": an object with the arrays `users` and
/// `unresolved`, every member of their records required and of its type,
/// unknown members skipped, none given twice. The error is the JSON problem
/// with its line and column.
Result<UserLookupResult> parse_user_lookup(std::string_view text);

/// Runs the helper with `args` (30 s limit) and returns its standard output,
/// valid UTF-8 and untrimmed. Errors: the runner's text; "<helper> exited with
/// <status text>: <standard error excerpt>"; "helper output is not valid UTF-8: ...".
Result<std::string> call_kappix_helper(const std::vector<std::string>& args,
                                       std::string_view helper = KAPPIX_HELPER);

/// The panel's administrators, in the helper's order, duplicates kept.
/// A malformed answer: "failed to parse admins JSON: <JSON error>".
Result<std::vector<std::string>> list_admins(std::string_view helper = KAPPIX_HELPER);

/// The users that belong to the reseller `reseller`, in the helper's order.
/// A malformed answer: "failed to parse reseller-users JSON: <JSON error>".
Result<std::vector<std::string>> list_reseller_users(std::string_view reseller,
                                                     std::string_view helper = KAPPIX_HELPER);

/// The panel records of `uids`, all asked in one helper run; an empty list is
/// answered at once without running the helper. A malformed answer:
/// "failed to parse user-info-sys JSON: <JSON error>: output=<first 200 bytes>".
Result<UserLookupResult> lookup_users_by_uid(const std::vector<std::int64_t>& uids,
                                             std::string_view helper = KAPPIX_HELPER);

}  // namespace kvostats
