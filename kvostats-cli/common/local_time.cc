#include "kvostats-cli/common/local_time.h"

#include <time.h>

#include <algorithm>
#include <vector>

namespace kvostats {
namespace {

constexpr std::int64_t SECONDS_PER_DAY = 86400;
constexpr std::int64_t MIN_DISPLAY_YEAR = -262143;
constexpr std::int64_t MAX_DISPLAY_YEAR = 262142;

// `v` (not negative) in decimal, with zeros in front up to `width` digits.
std::string zero_padded(std::int64_t v, std::size_t width) {
  std::string digits = std::to_string(v);
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return digits;
}

struct CivilDate {
  std::int64_t year;
  int month;
  int day;
};

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, int m, int d) {
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t mp = m > 2 ? m - 3 : m + 9;
  const std::int64_t doy = (153 * mp + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

CivilDate civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const auto day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const auto month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

bool is_leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Offset of local time from UTC in force at instant `t`.
std::optional<std::int64_t> utc_offset_at(std::int64_t t) {
  const time_t tt = static_cast<time_t>(t);
  struct tm tm {};
  if (localtime_r(&tt, &tm) == nullptr) return std::nullopt;
  return static_cast<std::int64_t>(tm.tm_gmtoff);
}

// The local wall-clock reading of instant `t`.
LocalDateTime local_reading(std::int64_t t) {
  const std::int64_t local = t + utc_offset_at(t).value_or(0);
  const std::int64_t days = floor_div(local, SECONDS_PER_DAY);
  const std::int64_t secs = local - days * SECONDS_PER_DAY;
  const CivilDate date = civil_from_days(days);
  return {date.year, date.month, date.day, static_cast<int>(secs / 3600),
          static_cast<int>(secs / 60 % 60), static_cast<int>(secs % 60)};
}

// The reading taken as if it were UTC; the real instant lies one offset away.
std::int64_t reading_as_utc(const LocalDateTime& local) {
  return days_from_civil(local.year, local.month, local.day) * SECONDS_PER_DAY + std::int64_t{local.hour} * 3600 +
         std::int64_t{local.minute} * 60 + local.second;
}

// Every offset in force within a day and a bit on either side of `as_utc`,
// each once: the candidates for the offset that turns a reading into an instant.
std::vector<std::int64_t> offsets_near(std::int64_t as_utc) {
  std::vector<std::int64_t> offsets;
  for (std::int64_t k = -5; k <= 5; ++k) {
    const auto offset = utc_offset_at(as_utc + k * 21600);
    if (!offset) continue;
    bool seen = false;
    for (const std::int64_t o : offsets) seen = seen || o == *offset;
    if (!seen) offsets.push_back(*offset);
  }
  return offsets;
}

}  // namespace

int days_in_month(std::int64_t year, int month) {
  static constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap(year) ? 29 : DAYS[month - 1];
}

std::int64_t local_day(std::int64_t t) {
  const LocalDateTime reading = local_reading(t);
  return days_from_civil(reading.year, reading.month, reading.day);
}

LocalInstants local_day_start(std::int64_t day) { return local_time_on_day(day, 0, 0, 0); }

LocalInstants local_time_on_day(std::int64_t day, int hour, int minute, int second) {
  const CivilDate date = civil_from_days(day);
  return local_to_unix({date.year, date.month, date.day, hour, minute, second});
}

LocalInstants local_to_unix(const LocalDateTime& local) {
  tzset();
  LocalInstants found;
  if (local.year < MIN_DISPLAY_YEAR || local.year > MAX_DISPLAY_YEAR) return found;
  const std::int64_t as_utc = reading_as_utc(local);
  std::vector<std::int64_t> instants;
  for (const std::int64_t offset : offsets_near(as_utc)) {
    const std::int64_t instant = as_utc - offset;
    if (utc_offset_at(instant) != offset) continue;
    bool seen = false;
    for (const std::int64_t i : instants) seen = seen || i == instant;
    if (!seen) instants.push_back(instant);
  }
  if (instants.empty()) return found;
  found.count = instants.size() == 1 ? 1 : 2;
  found.earliest = *std::min_element(instants.begin(), instants.end());
  found.latest = *std::max_element(instants.begin(), instants.end());
  return found;
}

std::optional<std::int64_t> local_day_begin(std::int64_t day) {
  const LocalInstants midnight = local_day_start(day);
  if (midnight.count == 1) return midnight.earliest;
  if (midnight.count == 2) return std::nullopt;
  // Midnight was skipped: the clock jumped from before it to after it at one
  // instant, the first of the day. Before that instant the reading is still
  // short of midnight, from it on past it; the offsets in force on either side
  // bound where it lies, and halving that span finds it to the second.
  const CivilDate date = civil_from_days(day);
  const std::int64_t as_utc = reading_as_utc({date.year, date.month, date.day, 0, 0, 0});
  const std::vector<std::int64_t> offsets = offsets_near(as_utc);
  if (offsets.empty()) return std::nullopt;
  const auto [low_offset, high_offset] = std::minmax_element(offsets.begin(), offsets.end());
  const auto reached = [&](std::int64_t t) { return t + utc_offset_at(t).value_or(0) >= as_utc; };
  std::int64_t before = as_utc - *high_offset;  // reading still short of midnight
  std::int64_t after = as_utc - *low_offset;    // reading past it
  if (reached(before) || !reached(after)) return std::nullopt;
  while (after - before > 1) {
    const std::int64_t mid = before + (after - before) / 2;
    (reached(mid) ? after : before) = mid;
  }
  return after;
}

std::string format_local_minute(std::int64_t t) {
  const CivilDate utc_date = civil_from_days(floor_div(t, SECONDS_PER_DAY));
  if (utc_date.year < MIN_DISPLAY_YEAR || utc_date.year > MAX_DISPLAY_YEAR) return {};
  tzset();
  const LocalDateTime local = local_reading(t);
  std::string out;
  if (local.year < 0) out += '-';
  if (local.year > 9999) out += '+';
  out += zero_padded(local.year < 0 ? -local.year : local.year, 4);
  out += '-' + zero_padded(local.month, 2) + '-' + zero_padded(local.day, 2) + ' ' + zero_padded(local.hour, 2) +
         ':' + zero_padded(local.minute, 2);
  return out;
}

std::string format_local_second(std::int64_t t) {
  std::string out = format_local_minute(t);
  if (out.empty()) return out;
  // The reading of the same instant: tzset() above has read the zone.
  return out + ':' + zero_padded(local_reading(t).second, 2);
}

}  // namespace kvostats
