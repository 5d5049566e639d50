// What the user types to choose snapshots, turned into the values the scan
// takes: a closed range of Unix times from --from/--to/--period, and a uid from
// an account name. Also the one rendering of a Unix time as local text.
// Local time is the process's zone (TZ, else /etc/localtime); every operation
// re-reads it through tzset(), so a changed TZ applies at the next call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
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

/// A wall-clock reading without zone.
struct LocalDateTime {
  std::int64_t year = 1970;
  int month = 1;  ///< 1..12
  int day = 1;    ///< 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  friend bool operator==(const LocalDateTime&, const LocalDateTime&) = default;
};

/// The instants whose local rendering is a given wall-clock reading: none
/// (skipped by a daylight-saving change), one, or two (repeated hour).
struct LocalInstants {
  int count = 0;  ///< 0, 1 or 2
  std::int64_t earliest = 0;
  std::int64_t latest = 0;
  std::optional<std::int64_t> single() const {
    return count == 1 ? std::optional<std::int64_t>(earliest) : std::nullopt;
  }
};

/// The system clock in whole seconds.
std::int64_t unix_now();

/// The range for the --period, --from and --to texts (see the rules in the
/// implementation); reads the clock once.
Result<TimeRange> resolve_time_range(std::optional<std::string_view> period,
                                     std::optional<std::string_view> from_text,
                                     std::optional<std::string_view> to_text,
                                     std::string_view default_period);
/// The same with the current time given.
Result<TimeRange> resolve_time_range(std::optional<std::string_view> period,
                                     std::optional<std::string_view> from_text,
                                     std::optional<std::string_view> to_text,
                                     std::string_view default_period, std::int64_t now);

/// "today", "yesterday" or a duration back from now; trims and lower-cases first.
Result<TimeRange> resolve_period(std::string_view text);
Result<TimeRange> resolve_period(std::string_view text, std::int64_t now);

/// Seconds of a duration such as "1h30m" or "90" (minutes); `s` is already
/// trimmed and lower-cased. Never 0; a product or sum beyond 64 bits is rejected.
Result<std::int64_t> parse_duration(std::string_view s);

/// "YYYY-MM-DD", "YYYY-MM-DD HH:MM" or "YYYY-MM-DD HH:MM:SS" (also with a
/// two-digit year) as local time.
Result<std::int64_t> parse_local_datetime(std::string_view text);

/// The instants at which the local clock reads `local`.
LocalInstants local_to_unix(const LocalDateTime& local);

/// The uid of the account `name`, or "User '<name>' not found".
Result<std::uint32_t> resolve_user_uid(std::string_view name);

/// "%Y-%m-%d %H:%M" in local time, or the empty text for times outside the
/// years -262143..262142. Years outside 0..9999 carry a sign ("+10000", "-0001").
std::string format_local_minute(std::int64_t t);

}  // namespace kvostats
