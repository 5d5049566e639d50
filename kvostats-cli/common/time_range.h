// What the user types to choose a time range, turned into the closed range of
// Unix times the scan takes: --period as a duration back from now or a local
// day, --from/--to as local date and time or a time read off the clock ("now",
// "yesterday", "14:05", "-2h"). Local time is the process's zone
// (TZ, else /etc/localtime), re-read at every call, so a changed TZ applies at
// the next one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

/// Lines for standard error, each starting "Hint: " and without a line feed,
/// that say what each end of the range resolved to in local time, when
/// --from or --to was written as a word or read off the clock ("14:05",
/// "yesterday 9:00", "now", "-2h") and the range is wrong (from not before to)
/// or lies wholly after `now`; a bare clock time still ahead also gets the
/// same time yesterday as a suggestion. None otherwise, and none when a text
/// does not resolve. Give it the texts, `default_period` and `now` that
/// `resolve_time_range` was given; its error, if any, is printed first.
std::vector<std::string> time_range_hints(std::optional<std::string_view> from_text,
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
/// and "tomorrow" (the start of that local day: midnight or, where a
/// daylight-saving change skips midnight, the first instant after the gap);
/// "HH:MM" or "HH:MM:SS" today; one of those three words, one blank and
/// "H:MM", "HH:MM" or "HH:MM:SS" on that day ("yesterday 14:05"); "-" or "+"
/// and a duration from now ("-2h"). Words in any letter case.
Result<std::int64_t> parse_local_datetime(std::string_view text);
/// The same with the current time given.
Result<std::int64_t> parse_local_datetime(std::string_view text, std::int64_t now);

}  // namespace kvostats
