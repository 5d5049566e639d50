// Lookups in the system's account database (by uid, by name, and the whole
// database in its order) through the reentrant calls, with a buffer that
// starts small and doubles while an entry does not fit, up to a fixed cap.
// An entry larger than the cap is a failure (ERANGE), never a partial entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kvostats-core/base/os_error.h"

namespace kvostats {

/// Lookups start with this buffer and double it while an entry does not fit,
/// up to and including the cap.
inline constexpr std::size_t ACCOUNT_BUFFER_START = 4096;
inline constexpr std::size_t ACCOUNT_BUFFER_CAP = 1048576;

/// One entry of the account database.
struct AccountEntry {
  std::uint32_t uid = 0;
  /// Nothing when the entry has no name or the name is not valid UTF-8.
  std::optional<std::string> name;
  friend bool operator==(const AccountEntry&, const AccountEntry&) = default;
};

/// The entry of `uid`; nothing when there is none.
OsResult<std::optional<AccountEntry>> account_by_uid(std::uint32_t uid);

/// The entry named `name`; nothing when there is none (a name holding a NUL
/// byte names no entry).
OsResult<std::optional<AccountEntry>> account_by_name(std::string_view name);

/// Walks the account database in its order, from the start. Uses the
/// process-wide enumeration: not for use by two walks, or two threads, at once.
class AccountWalk {
 public:
  AccountWalk();
  ~AccountWalk();
  AccountWalk(const AccountWalk&) = delete;
  AccountWalk& operator=(const AccountWalk&) = delete;

  /// The next entry; nothing at the end. After an error the walk is over.
  OsResult<std::optional<AccountEntry>> next();

 private:
  std::vector<char> buffer_;
};

}  // namespace kvostats
