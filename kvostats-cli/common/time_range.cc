#include "kvostats-cli/common/time_range.h"

#include <time.h>

#include <chrono>
#include <string>

#include "kvostats-cli/common/local_time.h"
#include "kvostats-core/base/decimal.h"
#include "kvostats-core/base/utf8.h"

namespace kvostats {
namespace {

constexpr const char* TOO_LARGE = "number too large to fit in target type";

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

// "HH:MM" or "HH:MM:SS" making up the whole of `rest`, each field in range;
// seconds 0 when not given.
bool read_time_of_day(std::string_view rest, LocalDateTime& out) {
  if (!take_digits(rest, 2, out.hour) || !take_char(rest, ':') || !take_digits(rest, 2, out.minute)) return false;
  if (!rest.empty() && (!take_char(rest, ':') || !take_digits(rest, 2, out.second))) return false;
  return rest.empty() && out.hour <= 23 && out.minute <= 59 && out.second <= 59;
}

// The three accepted forms share their prefixes, so reading the date, then an
// optional " HH:MM", then an optional ":SS" tries them in their order. ISO
// 8601 puts a "T" where the others put the blank; both mean the same.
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
  if (!rest.empty() && (!(take_char(rest, ' ') || take_char(rest, 'T')) || !read_time_of_day(rest, out))) {
    return std::nullopt;
  }
  if (out.month < 1 || out.month > 12 || out.day < 1 || out.day > days_in_month(out.year, out.month)) {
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

Error invalid_period(std::string_view s) { return Error("Invalid period: " + std::string(s)); }

Result<std::int64_t> local_midnight(std::int64_t day) {
  const auto instant = local_day_start(day).single();
  if (!instant) return std::unexpected(Error("Ambiguous local time"));
  return *instant;
}

// The times an administrator reads off the clock, as journalctl takes them:
// "now"; "today", "yesterday" and "tomorrow" as local midnight; "HH:MM" or
// "HH:MM:SS" today; "-" or "+" and a duration from now. Nothing when `t`
// (trimmed, valid UTF-8) is none of these, so it stays the error it was.
std::optional<Result<std::int64_t>> read_clock_time(const std::string& t, std::int64_t now) {
  tzset();
  const std::string word = unicode_lower(t);
  if (word == "now") return now;
  const std::int64_t today = local_day(now);
  if (word == "today") return local_midnight(today);
  if (word == "yesterday") return local_midnight(today - 1);
  if (word == "tomorrow") return local_midnight(today + 1);
  if (word.starts_with('-') || word.starts_with('+')) {
    const auto span = parse_duration(std::string_view(word).substr(1));
    if (!span) return std::nullopt;
    std::int64_t instant = 0;
    const bool overflow = word.front() == '-' ? __builtin_sub_overflow(now, *span, &instant)
                                              : __builtin_add_overflow(now, *span, &instant);
    if (overflow) return std::nullopt;
    return instant;
  }
  LocalDateTime clock;
  if (!read_time_of_day(t, clock)) return std::nullopt;
  const auto instant = local_time_on_day(today, clock.hour, clock.minute, clock.second).single();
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
    auto parsed = parse_local_datetime(*to_text, now);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    to = *parsed;
  }
  std::int64_t from = 0;
  if (from_text) {
    auto parsed = parse_local_datetime(*from_text, now);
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
    const std::int64_t today = local_day(now);
    auto today_start = local_midnight(today);
    if (!today_start) return std::unexpected(std::move(today_start.error()));
    if (s == "today") return TimeRange{*today_start, now};
    auto yesterday_start = local_midnight(today - 1);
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
    const std::string_view unit_text = utf8_first_chars(s.substr(i), 1);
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
      case 'w': unit = 604800; break;
      default:
        return std::unexpected(Error("Unknown period unit '" + std::string(unit_text) +
                                     "' in " + std::string(s)));
    }
    if (!add_term(static_cast<std::int64_t>(*number), unit)) {
      return std::unexpected(invalid_period(s).caused_by(TOO_LARGE));
    }
    digits = 0;
    i += unit_text.size();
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
  return parse_local_datetime(text, unix_now());
}

Result<std::int64_t> parse_local_datetime(std::string_view text, std::int64_t now) {
  const std::string t = trimmed(text);
  // "@" and a Unix time, as GNU date writes it: an instant, no local time.
  if (t.starts_with('@')) {
    if (const auto instant = parse_signed(std::string_view(t).substr(1))) return *instant;
  }
  if (auto clock_time = read_clock_time(t, now)) return std::move(*clock_time);
  const auto local = read_local_datetime(t);
  if (!local) {
    return std::unexpected(
        Error("Cannot parse datetime: " + t + ". Expected YYYY-MM-DD [HH:MM]"));
  }
  const auto instant = local_to_unix(*local).single();
  if (!instant) return std::unexpected(Error("Ambiguous local time"));
  return *instant;
}

}  // namespace kvostats
