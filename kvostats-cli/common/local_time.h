// Calendar arithmetic on the proleptic Gregorian calendar and the local
// clock: which instants a wall-clock reading names, and the one rendering of
// a Unix time as local text. Local time is the process's zone (TZ, else
// /etc/localtime); every operation re-reads it through tzset() except
// `local_day`, whose caller does that.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kvostats {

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

/// Days of `month` (1..12) in `year`.
int days_in_month(std::int64_t year, int month);

/// The local date at instant `t`, as days since 1970-01-01, in the zone last
/// read by tzset().
std::int64_t local_day(std::int64_t t);

/// The instants at which the local clock reads 00:00:00 of day `day` (days
/// since 1970-01-01).
LocalInstants local_day_start(std::int64_t day);

/// The instant day `day` (days since 1970-01-01) begins: its local midnight
/// or, when a daylight-saving change skips midnight, the first instant after
/// the skipped span (the clock then reads 01:00, say). Nothing when midnight
/// comes twice (the clock turned back across it).
std::optional<std::int64_t> local_day_begin(std::int64_t day);

/// The instants at which the local clock reads `hour`:`minute`:`second` on
/// day `day` (days since 1970-01-01).
LocalInstants local_time_on_day(std::int64_t day, int hour, int minute, int second);

/// The instants at which the local clock reads `local`.
LocalInstants local_to_unix(const LocalDateTime& local);

/// "%Y-%m-%d %H:%M" in local time, or the empty text for times outside the
/// years -262143..262142. Years outside 0..9999 carry a sign ("+10000", "-0001").
std::string format_local_minute(std::int64_t t);

/// "%Y-%m-%d %H:%M:%S" in local time, with the same years as `format_local_minute`.
std::string format_local_second(std::int64_t t);

}  // namespace kvostats
