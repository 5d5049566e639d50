// Strict decimal integers, as every file format and option of the suite writes
// them: an optional sign and one or more ASCII digits, nothing else (no blanks,
// no "0x", no fraction), within the type's range.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kvostats {

/// An optional "+" and digits, at most `max`.
std::optional<std::uint64_t> parse_unsigned(std::string_view text,
                                            std::uint64_t max = UINT64_MAX);

/// An optional "+" or "-" and digits, within [`min`, `max`].
std::optional<std::int64_t> parse_signed(std::string_view text, std::int64_t min = INT64_MIN,
                                         std::int64_t max = INT64_MAX);

/// Digits only (no sign), within [0, `max`]; for names such as "001000".
std::optional<std::uint64_t> parse_digits(std::string_view text, std::uint64_t max = UINT64_MAX);

}  // namespace kvostats
