// The range of ordinary user ids that the system's login configuration
// declares. Only UID_MIN and UID_MAX are read; a missing, unreadable or
// unusable setting falls back to a fixed default.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "kvostats-core/system_paths.h"

namespace kvostats {

inline constexpr std::uint32_t DEFAULT_UID_MIN = 500;
inline constexpr std::uint32_t DEFAULT_UID_MAX = 60000;

/// The number of the first line of `text` that starts with `key` (after
/// trimming) and has an unsigned 32-bit decimal as its second field, as in
/// "UID_MIN   1000  # comment"; nothing when no line has one or `text` is
/// not valid UTF-8.
std::optional<std::uint32_t> login_defs_setting(std::string_view text, std::string_view key);

/// The first usable UID_MIN line of the file at `path`, or DEFAULT_UID_MIN.
/// Reads the file afresh on each call.
std::uint32_t login_defs_uid_min(std::string_view path = LOGIN_DEFS_FILE);

/// The first usable UID_MAX line of the file at `path`, or DEFAULT_UID_MAX.
std::uint32_t login_defs_uid_max(std::string_view path = LOGIN_DEFS_FILE);

}  // namespace kvostats
