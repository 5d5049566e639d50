#include "kvostats-cli/common/time_range.h"

#include <time.h>

#include <chrono>
#include <string>
#include <vector>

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
// seconds 0 when not given. With `short_hour`, "H:MM" and "H:MM:SS" too.
bool read_time_of_day(std::string_view rest, LocalDateTime& out, bool short_hour = false) {
  const bool one_digit = short_hour && rest.size() > 1 && rest[1] == ':';
  if (!take_digits(rest, one_digit ? 1 : 2, out.hour) || !take_char(rest, ':') || !take_digits(rest, 2, out.minute)) {
    return false;
  }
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

Error ambiguous_local_time() { return Error("Ambiguous local time"); }

// Where a day begins: where a daylight-saving change skips midnight, at the
// first instant after the gap, so "today" works all day there too.
Result<std::int64_t> local_midnight(std::int64_t day) {
  const auto instant = local_day_begin(day);
  if (!instant) return std::unexpected(ambiguous_local_time());
  return *instant;
}

Result<std::int64_t> clock_time_on(std::int64_t day, const LocalDateTime& clock) {
  const auto instant = local_time_on_day(day, clock.hour, clock.minute, clock.second).single();
  if (!instant) return std::unexpected(ambiguous_local_time());
  return *instant;
}

// Days after today named by "yesterday", "today" or "tomorrow" (lower case).
std::optional<int> day_word(std::string_view word) {
  if (word == "yesterday") return -1;
  if (word == "today") return 0;
  if (word == "tomorrow") return 1;
  return std::nullopt;
}

// How a time read off the clock was written; a hint says more about some.
enum class ClockForm { Now, DayWord, BareClock, DayWordClock, Offset };

struct ClockTime {
  ClockForm form;
  Result<std::int64_t> instant;
};

// The times an administrator reads off the clock, as journalctl takes them:
// "now"; "today", "yesterday" and "tomorrow" as local midnight; "HH:MM" or
// "HH:MM:SS" today; one of those words, a blank and "H:MM", "HH:MM" or
// "HH:MM:SS" on that day; "-" or "+" and a duration from now. Nothing when `t`
// (trimmed, valid UTF-8) is none of these, so it stays the error it was.
std::optional<ClockTime> read_clock_form(const std::string& t, std::int64_t now) {
  tzset();
  const std::string word = unicode_lower(t);
  if (word == "now") return ClockTime{ClockForm::Now, now};
  const std::int64_t today = local_day(now);
  if (const auto days = day_word(word)) return ClockTime{ClockForm::DayWord, local_midnight(today + *days)};
  if (const std::size_t blank = word.find(' '); blank != std::string::npos) {
    const auto days = day_word(std::string_view(word).substr(0, blank));
    LocalDateTime clock;
    if (!days || !read_time_of_day(std::string_view(word).substr(blank + 1), clock, true)) return std::nullopt;
    return ClockTime{ClockForm::DayWordClock, clock_time_on(today + *days, clock)};
  }
  if (word.starts_with('-') || word.starts_with('+')) {
    const auto span = parse_duration(std::string_view(word).substr(1));
    if (!span) return std::nullopt;
    std::int64_t instant = 0;
    const bool overflow = word.front() == '-' ? __builtin_sub_overflow(now, *span, &instant)
                                              : __builtin_add_overflow(now, *span, &instant);
    if (overflow) return std::nullopt;
    return ClockTime{ClockForm::Offset, instant};
  }
  LocalDateTime clock;
  if (!read_time_of_day(t, clock)) return std::nullopt;
  return ClockTime{ClockForm::BareClock, clock_time_on(today, clock)};
}

// The two ends the --from and --to texts name (at least one given), before
// any check of their order. `to` first: with both texts bad, the error names --to.
Result<TimeRange> resolve_ends(std::optional<std::string_view> from_text, std::optional<std::string_view> to_text,
                               std::string_view default_period, std::int64_t now) {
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
  return TimeRange{from, to};
}

// The clock form `text` was written in, when it was one that names an instant.
std::optional<ClockForm> clock_form_of(std::optional<std::string_view> text, std::int64_t now) {
  if (!text) return std::nullopt;
  const auto clock_time = read_clock_form(trimmed(*text), now);
  if (!clock_time || !clock_time->instant) return std::nullopt;
  return clock_time->form;
}

// "today 2026-12-14 14:05:00": the local time of `t`, the day named when it
// is yesterday, today or tomorrow as seen at `now`.
std::string day_and_time(std::int64_t t, std::int64_t now) {
  static constexpr const char* NAMES[] = {"yesterday ", "today ", "tomorrow "};
  tzset();
  const std::int64_t days = local_day(t) - local_day(now);
  const std::string name = days >= -1 && days <= 1 ? NAMES[days + 1] : "";
  const std::string local = format_local_second(t);
  // Past the years a local time is written for, the instant as typed.
  return local.empty() ? "@" + std::to_string(t) : name + local;
}

// One end as typed, what it resolved to and, for a bare clock time still
// ahead, the same time yesterday, which is what a reader of the past day's
// incidents usually meant.
std::string typed_end_hint(std::string_view option, std::string_view text, std::optional<ClockForm> form,
                           std::int64_t t, std::int64_t now) {
  const std::string typed = trimmed(text);
  const auto quoted = [](const std::string& s) { return s.find(' ') == std::string::npos ? s : '"' + s + '"'; };
  std::string line = "Hint: " + std::string(option) + " " + quoted(typed) + " is " + day_and_time(t, now);
  if (t > now) line += " (in the future)";
  if (form == ClockForm::BareClock && t > now) {
    line += "; did you mean " + std::string(option) + " \"yesterday " + typed + "\"?";
  }
  return line;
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
  auto ends = resolve_ends(from_text, to_text, default_period, now);
  if (!ends) return ends;
  if (ends->from >= ends->to) {
    return std::unexpected(Error("--from (" + std::to_string(ends->from) + ") must be before --to (" +
                                 std::to_string(ends->to) + ")"));
  }
  return ends;
}

std::vector<std::string> time_range_hints(std::optional<std::string_view> from_text,
                                          std::optional<std::string_view> to_text,
                                          std::string_view default_period, std::int64_t now) {
  if (!from_text && !to_text) return {};
  const auto ends = resolve_ends(from_text, to_text, default_period, now);
  if (!ends) return {};
  const auto from_form = clock_form_of(from_text, now);
  const auto to_form = clock_form_of(to_text, now);
  if (!from_form && !to_form) return {};
  if (ends->from < ends->to && ends->from <= now) return {};
  const std::string from_line =
      from_text ? typed_end_hint("--from", *from_text, from_form, ends->from, now)
                : "Hint: --from is not given: it is " + std::string(default_period) + " before --to, " +
                      day_and_time(ends->from, now);
  const std::string to_line = to_text ? typed_end_hint("--to", *to_text, to_form, ends->to, now)
                                      : "Hint: --to is not given: it is now, " + day_and_time(ends->to, now);
  return {from_line, to_line};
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
  if (auto clock_time = read_clock_form(t, now)) return std::move(clock_time->instant);
  const auto local = read_local_datetime(t);
  if (!local) {
    return std::unexpected(
        Error("Cannot parse datetime: " + t + ". Expected YYYY-MM-DD [HH:MM]"));
  }
  const auto instant = local_to_unix(*local).single();
  if (!instant) return std::unexpected(ambiguous_local_time());
  return *instant;
}

}  // namespace kvostats
