// What the user types to choose a time range, turned into the closed range of
// Unix times the scan takes: --period as a duration back from now or a local
// day, --from/--to as local date and time or a time read off the clock ("now",
// "yesterday", "14:05", "-2h"). Local time is the process's zone
// (TZ, else /etc/localtime), re-read at every call, so a changed TZ applies at
// the next one.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "kvostats-core/base/error.h"

namespace kvostats {

/// Period used when no bound is given, and to place `from` when only --to is.
inline constexpr std::string_view DEFAULT_PERIOD = "1h";

/// Both ends included, Unix seconds.
struct TimeRange {
  std::int64_t from = 0;
  std::int64_t to = 0;
  friend bool operator==(const TimeRange&, const TimeRange&) = default;
};

/// The system clock in whole seconds.
std::int64_t unix_now();

/// The range for the --period, --from and --to texts (see the rules in the
/// implementation); reads the clock once.
Result<TimeRange> resolve_time_range(std::optional<std::string_view> period,
                                     std::optional<std::string_view> from_text,
                                     std::optional<std::string_view> to_text,
                                     std::string_view default_period);
/// The same with the current time given. `default_period` must be valid UTF-8.
Result<TimeRange> resolve_time_range(std::optional<std::string_view> period,
                                     std::optional<std::string_view> from_text,
                                     std::optional<std::string_view> to_text,
                                     std::string_view default_period, std::int64_t now);

/// "today", "yesterday" or a duration back from now; trims and lower-cases first.
Result<TimeRange> resolve_period(std::string_view text);
Result<TimeRange> resolve_period(std::string_view text, std::int64_t now);

/// Seconds of a duration such as "1h30m", "2w" or "90" (minutes); `s` is already
/// trimmed and lower-cased, and valid UTF-8. Never 0; a product or sum beyond
/// 64 bits is rejected.
Result<std::int64_t> parse_duration(std::string_view s);

/// "YYYY-MM-DD", "YYYY-MM-DD HH:MM" or "YYYY-MM-DD HH:MM:SS" (also with a
/// two-digit year, and with "T" for the blank) as local time, or "@" and a
/// Unix time in seconds. Also, from the clock: "now"; "today", "yesterday"
/// and "tomorrow" (local midnight); "HH:MM" or "HH:MM:SS" today; "-" or "+"
/// and a duration from now ("-2h"). Words in any letter case.
Result<std::int64_t> parse_local_datetime(std::string_view text);
/// The same with the current time given.
Result<std::int64_t> parse_local_datetime(std::string_view text, std::int64_t now);

}  // namespace kvostats
