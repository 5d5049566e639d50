#include "kvostats-cli/common/time_range.h"

#include <pwd.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "kvostats-core/base/decimal.h"
#include "kvostats-core/base/utf8.h"

namespace kvostats {
namespace {

constexpr std::int64_t SECONDS_PER_DAY = 86400;
constexpr std::int64_t MIN_DISPLAY_YEAR = -262143;
constexpr std::int64_t MAX_DISPLAY_YEAR = 262142;
constexpr std::size_t ACCOUNT_BUFFER_START = 4096;
constexpr std::size_t ACCOUNT_BUFFER_MAX = 1048576;
constexpr const char* TOO_LARGE = "number too large to fit in target type";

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

int days_in_month(std::int64_t y, int m) {
  static constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : DAYS[m - 1];
}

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

// Reads exactly `n` ASCII digits from the front of `rest`.
bool take_digits(std::string_view& rest, std::size_t n, int& out) {
  if (rest.size() < n) return false;
  int value = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const char c = rest[i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  out = value;
  rest.remove_prefix(n);
  return true;
}

bool take_char(std::string_view& rest, char c) {
  if (rest.empty() || rest.front() != c) return false;
  rest.remove_prefix(1);
  return true;
}

// The three accepted forms share their prefixes, so reading the date, then an
// optional " HH:MM", then an optional ":SS" tries them in their order.
std::optional<LocalDateTime> read_local_datetime(std::string_view t) {
  const bool two_digit_year = t.find('-') == 2;
  std::string_view rest = t;
  LocalDateTime out;
  int year = 0;
  if (!take_digits(rest, two_digit_year ? 2 : 4, year)) return std::nullopt;
  if (two_digit_year) year += year < 70 ? 2000 : 1900;
  out.year = year;
  if (!take_char(rest, '-') || !take_digits(rest, 2, out.month) || !take_char(rest, '-') ||
      !take_digits(rest, 2, out.day)) {
    return std::nullopt;
  }
  if (!rest.empty()) {
    if (!take_char(rest, ' ') || !take_digits(rest, 2, out.hour) || !take_char(rest, ':') ||
        !take_digits(rest, 2, out.minute)) {
      return std::nullopt;
    }
    if (!rest.empty() && (!take_char(rest, ':') || !take_digits(rest, 2, out.second))) {
      return std::nullopt;
    }
    if (!rest.empty()) return std::nullopt;
  }
  if (out.month < 1 || out.month > 12 || out.day < 1 ||
      out.day > days_in_month(out.year, out.month) || out.hour > 23 || out.minute > 59 ||
      out.second > 59) {
    return std::nullopt;
  }
  return out;
}

// Trimmed text; bytes that are not UTF-8 become U+FFFD first.
std::string trimmed(std::string_view text) {
  if (is_valid_utf8(text)) return std::string(trim_unicode(text));
  const std::string lossy = utf8_lossy(text);
  return std::string(trim_unicode(lossy));
}

std::size_t char_length(std::string_view s, std::size_t i) {
  const auto lead = static_cast<unsigned char>(s[i]);
  std::size_t n = 1;
  if (lead >= 0xF0) {
    n = 4;
  } else if (lead >= 0xE0) {
    n = 3;
  } else if (lead >= 0xC0) {
    n = 2;
  }
  return std::min(n, s.size() - i);
}

Error invalid_period(std::string_view s) { return Error("Invalid period: " + std::string(s)); }

Result<std::int64_t> local_midnight(const CivilDate& date) {
  const auto instant = local_to_unix({date.year, date.month, date.day, 0, 0, 0}).single();
  if (!instant) return std::unexpected(Error("Ambiguous local time"));
  return *instant;
}

}  // namespace

std::int64_t unix_now() {
  using namespace std::chrono;
  return floor<seconds>(system_clock::now()).time_since_epoch().count();
}

Result<TimeRange> resolve_time_range(std::optional<std::string_view> period,
                                     std::optional<std::string_view> from_text,
                                     std::optional<std::string_view> to_text,
                                     std::string_view default_period) {
  return resolve_time_range(period, from_text, to_text, default_period, unix_now());
}

Result<TimeRange> resolve_time_range(std::optional<std::string_view> period,
                                     std::optional<std::string_view> from_text,
                                     std::optional<std::string_view> to_text,
                                     std::string_view default_period, std::int64_t now) {
  if (!from_text && !to_text) return resolve_period(period.value_or(default_period), now);

  // `to` first: with both texts bad, the error names --to.
  std::int64_t to = now;
  if (to_text) {
    auto parsed = parse_local_datetime(*to_text);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    to = *parsed;
  }
  std::int64_t from = 0;
  if (from_text) {
    auto parsed = parse_local_datetime(*from_text);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    from = *parsed;
  } else {
    auto span = parse_duration(default_period);
    if (!span) return std::unexpected(std::move(span.error()));
    if (__builtin_sub_overflow(to, *span, &from)) {
      return std::unexpected(invalid_period(default_period).caused_by(TOO_LARGE));
    }
  }
  if (from >= to) {
    return std::unexpected(Error("--from (" + std::to_string(from) + ") must be before --to (" +
                                 std::to_string(to) + ")"));
  }
  return TimeRange{from, to};
}

Result<TimeRange> resolve_period(std::string_view text) {
  return resolve_period(text, unix_now());
}

Result<TimeRange> resolve_period(std::string_view text, std::int64_t now) {
  tzset();
  const std::string s = unicode_lower(trimmed(text));
  if (s == "today" || s == "yesterday") {
    const LocalDateTime reading = local_reading(now);
    const std::int64_t today = days_from_civil(reading.year, reading.month, reading.day);
    auto today_start = local_midnight(civil_from_days(today));
    if (!today_start) return std::unexpected(std::move(today_start.error()));
    if (s == "today") return TimeRange{*today_start, now};
    auto yesterday_start = local_midnight(civil_from_days(today - 1));
    if (!yesterday_start) return std::unexpected(std::move(yesterday_start.error()));
    return TimeRange{*yesterday_start, *today_start};
  }
  auto span = parse_duration(s);
  if (!span) return std::unexpected(std::move(span.error()));
  std::int64_t from = 0;
  if (__builtin_sub_overflow(now, *span, &from)) {
    return std::unexpected(invalid_period(s).caused_by(TOO_LARGE));
  }
  return TimeRange{from, now};
}

Result<std::int64_t> parse_duration(std::string_view s) {
  std::int64_t total = 0;
  std::size_t digits_start = 0;
  std::size_t digits = 0;
  // Adds `number` × `unit` to the total, refusing what 64 bits cannot hold.
  const auto add_term = [&](std::int64_t number, std::int64_t unit) -> bool {
    std::int64_t product = 0;
    return !__builtin_mul_overflow(number, unit, &product) &&
           !__builtin_add_overflow(total, product, &total);
  };
  for (std::size_t i = 0; i < s.size();) {
    const char c = s[i];
    if (c >= '0' && c <= '9') {
      if (digits == 0) digits_start = i;
      ++digits;
      ++i;
      continue;
    }
    const std::size_t len = char_length(s, i);
    if (digits == 0) {
      return std::unexpected(invalid_period(s).caused_by("cannot parse integer from empty string"));
    }
    const auto number = parse_digits(s.substr(digits_start, digits), INT64_MAX);
    if (!number) return std::unexpected(invalid_period(s).caused_by(TOO_LARGE));
    std::int64_t unit = 0;
    switch (c) {
      case 'd': unit = 86400; break;
      case 'h': unit = 3600; break;
      case 'm': unit = 60; break;
      case 's': unit = 1; break;
      default:
        return std::unexpected(Error("Unknown period unit '" + std::string(s.substr(i, len)) +
                                     "' in " + std::string(s)));
    }
    if (!add_term(static_cast<std::int64_t>(*number), unit)) {
      return std::unexpected(invalid_period(s).caused_by(TOO_LARGE));
    }
    digits = 0;
    i += len;
  }
  if (digits > 0) {
    // Trailing digits without a unit count as minutes.
    const auto number = parse_digits(s.substr(digits_start, digits), INT64_MAX);
    if (!number) return std::unexpected(Error(TOO_LARGE));
    if (!add_term(static_cast<std::int64_t>(*number), 60)) {
      return std::unexpected(invalid_period(s).caused_by(TOO_LARGE));
    }
  }
  if (total == 0) return std::unexpected(invalid_period(s));
  return total;
}

Result<std::int64_t> parse_local_datetime(std::string_view text) {
  const std::string t = trimmed(text);
  const auto local = read_local_datetime(t);
  if (!local) {
    return std::unexpected(
        Error("Cannot parse datetime: " + t + ". Expected YYYY-MM-DD [HH:MM]"));
  }
  const auto instant = local_to_unix(*local).single();
  if (!instant) return std::unexpected(Error("Ambiguous local time"));
  return *instant;
}

LocalInstants local_to_unix(const LocalDateTime& local) {
  tzset();
  LocalInstants found;
  if (local.year < MIN_DISPLAY_YEAR || local.year > MAX_DISPLAY_YEAR) return found;
  // The reading taken as if it were UTC; the real instant lies one offset away.
  const std::int64_t as_utc = days_from_civil(local.year, local.month, local.day) * SECONDS_PER_DAY +
                              std::int64_t{local.hour} * 3600 + std::int64_t{local.minute} * 60 + local.second;
  // Every offset in force within a day and a bit on either side is a candidate;
  // an instant counts when the offset in force at it is the one that led there.
  std::vector<std::int64_t> offsets;
  for (std::int64_t k = -5; k <= 5; ++k) {
    const auto offset = utc_offset_at(as_utc + k * 21600);
    if (!offset) continue;
    bool seen = false;
    for (const std::int64_t o : offsets) seen = seen || o == *offset;
    if (!seen) offsets.push_back(*offset);
  }
  std::vector<std::int64_t> instants;
  for (const std::int64_t offset : offsets) {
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

Result<std::uint32_t> resolve_user_uid(std::string_view name) {
  const auto not_found = [&] {
    return std::unexpected(Error("User '" + std::string(name) + "' not found"));
  };
  if (name.find('\0') != std::string_view::npos) return not_found();
  const std::string c_name(name);
  std::vector<char> buffer;
  for (std::size_t size = ACCOUNT_BUFFER_START; size <= ACCOUNT_BUFFER_MAX; size *= 2) {
    buffer.resize(size);
    struct passwd entry {};
    struct passwd* result = nullptr;
    const int rc = getpwnam_r(c_name.c_str(), &entry, buffer.data(), buffer.size(), &result);
    if (rc == ERANGE) continue;
    if (rc == 0 && result != nullptr) return static_cast<std::uint32_t>(result->pw_uid);
    return not_found();
  }
  return not_found();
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

}  // namespace kvostats
