#include "kvostats-cli/common/time_range.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kvostats-cli/common/zone_test_support.h"

namespace kvostats {
namespace {

using testing::BERLIN;
using testing::ZoneGuard;

// Clocks jump from 00:00 to 01:00 on the first Sunday of October, and fall
// back from 01:00 to 00:00 on the third Sunday of February.
constexpr const char* MIDNIGHT_CHANGES = "XST3XDT,M10.1.0/0,M2.3.0/1";

constexpr std::int64_t MARCH_5_2024 = 1709596800;  // 2024-03-05 00:00 UTC

// The outcome of a failing call, in the form the run flow would print it.
struct Failure {
  std::string message;
  std::vector<std::string> causes;
};

template <typename T>
std::optional<Failure> failure_of(const Result<T>& r) {
  if (r) return std::nullopt;
  return Failure{r.error().message, r.error().causes};
}

TEST(ParseDurationTest, AcceptsTermsAndTrailingMinutes) {
  const std::vector<std::pair<std::string, std::int64_t>> cases = {
      {"5m", 300},      {"4h", 14400},   {"2d", 172800}, {"1h30m", 5400},
      {"90", 5400},     {"1h30", 5400},  {"30s", 30},    {"1d1d", 172800},
      {"005m", 300},    {"0h5m", 300},   {"1d2h3m4s", 93784},
      {"9223372036854775807s", INT64_MAX},
      {"2w", 1209600},  {"1w1d", 691200},
  };
  for (const auto& [text, seconds] : cases) {
    const auto r = parse_duration(text);
    ASSERT_TRUE(r) << text << ": " << r.error().message;
    EXPECT_EQ(*r, seconds) << text;
  }
}

TEST(ParseDurationTest, RejectsWithMessageAndCause) {
  const std::string empty_cause = "cannot parse integer from empty string";
  const std::string too_large = "number too large to fit in target type";
  struct Case {
    std::string text;
    std::string message;
    std::vector<std::string> causes;
  };
  const std::vector<Case> cases = {
      {"0", "Invalid period: 0", {}},
      {"0h", "Invalid period: 0h", {}},
      {"0d0m", "Invalid period: 0d0m", {}},
      {"", "Invalid period: ", {}},
      {"h", "Invalid period: h", {empty_cause}},
      {"-1h", "Invalid period: -1h", {empty_cause}},
      {"1h 30m", "Invalid period: 1h 30m", {empty_cause}},
      {"5x", "Unknown period unit 'x' in 5x", {}},
      {"1.5h", "Unknown period unit '.' in 1.5h", {}},
      {"2y", "Unknown period unit 'y' in 2y", {}},
      {"5\xc3\xa9", "Unknown period unit '\xc3\xa9' in 5\xc3\xa9", {}},
      {"9223372036854775808h", "Invalid period: 9223372036854775808h", {too_large}},
      // A trailing group of minutes too large for 64 bits reports the bare reason.
      {"9223372036854775808", too_large, {}},
      // Fits in 64 bits, but not once multiplied by its unit or added up.
      {"999999999999999999d", "Invalid period: 999999999999999999d", {too_large}},
      {"9223372036854775807s1s", "Invalid period: 9223372036854775807s1s", {too_large}},
      {"153722867280912931", "Invalid period: 153722867280912931", {too_large}},
  };
  for (const auto& c : cases) {
    const auto failure = failure_of(parse_duration(c.text));
    ASSERT_TRUE(failure) << c.text;
    EXPECT_EQ(failure->message, c.message) << c.text;
    EXPECT_EQ(failure->causes, c.causes) << c.text;
  }
}

TEST(ResolvePeriodTest, DurationsEndAtNow) {
  ZoneGuard zone("UTC");
  const std::int64_t now = 1700000000;
  const std::vector<std::pair<std::string, std::int64_t>> cases = {
      {"1h", 3600}, {"2d", 172800}, {" 2D ", 172800}, {"\xe2\x80\x83" "90\t", 5400}, {"1H30M", 5400},
  };
  for (const auto& [text, seconds] : cases) {
    const auto r = resolve_period(text, now);
    ASSERT_TRUE(r) << text;
    EXPECT_EQ(*r, (TimeRange{now - seconds, now})) << text;
  }
  // Messages carry the trimmed, lower-cased text.
  const auto bad = resolve_period("  0M ", now);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "Invalid period: 0m");
  const auto unit = resolve_period("5X", now);
  ASSERT_FALSE(unit);
  EXPECT_EQ(unit.error().message, "Unknown period unit 'x' in 5x");
}

TEST(ResolvePeriodTest, TodayAndYesterdayStartAtLocalMidnight) {
  struct Case {
    const char* zone;
    std::int64_t now;
    TimeRange today;
    TimeRange yesterday;
  };
  const std::int64_t noon = MARCH_5_2024 + 43200;
  // 2024-04-01 12:00 CEST; the day before was 23 hours long.
  const std::int64_t after_spring = 1711965600;
  // 2024-10-28 12:00 CET; the day before was 25 hours long.
  const std::int64_t after_autumn = 1730113200;
  const std::vector<Case> cases = {
      {"UTC", noon, {MARCH_5_2024, noon}, {MARCH_5_2024 - 86400, MARCH_5_2024}},
      {BERLIN, noon, {MARCH_5_2024 - 3600, noon}, {MARCH_5_2024 - 90000, MARCH_5_2024 - 3600}},
      {BERLIN, after_spring, {1711922400, after_spring}, {1711839600, 1711922400}},
      {BERLIN, after_autumn, {1730070000, after_autumn}, {1729980000, 1730070000}},
  };
  for (const auto& c : cases) {
    ZoneGuard zone(c.zone);
    const auto today = resolve_period("Today", c.now);
    const auto yesterday = resolve_period(" yesterday ", c.now);
    ASSERT_TRUE(today && yesterday) << c.zone << " " << c.now;
    EXPECT_EQ(*today, c.today) << c.zone << " " << c.now;
    EXPECT_EQ(*yesterday, c.yesterday) << c.zone << " " << c.now;
  }
}

// Where the clocks jump over midnight the day begins at the first instant
// after the gap; where they turn back across it, midnight comes twice and
// stays ambiguous.
TEST(ResolvePeriodTest, MidnightInAGapBeginsTheDayAfterIt) {
  ZoneGuard zone(MIDNIGHT_CHANGES);
  // 2023-10-01 04:00 local: that day began at 01:00 (03:00 UTC).
  const std::int64_t gap_day_start = 1696129200;
  const std::int64_t gap_day = gap_day_start + 3 * 3600;
  const auto today = resolve_period("today", gap_day);
  ASSERT_TRUE(today) << today.error().message;
  EXPECT_EQ(*today, (TimeRange{gap_day_start, gap_day}));
  const auto yesterday = resolve_period("yesterday", gap_day + 86400);
  ASSERT_TRUE(yesterday) << yesterday.error().message;
  EXPECT_EQ(*yesterday, (TimeRange{gap_day_start, gap_day_start + 23 * 3600}));
  // 2024-02-18 12:00 local: 00:00-01:00 of that day came twice.
  const std::int64_t repeated_day = 1708268400;
  const auto twice = resolve_period("today", repeated_day);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().message, "Ambiguous local time");
  EXPECT_TRUE(twice.error().causes.empty());
  EXPECT_FALSE(resolve_period("yesterday", repeated_day + 86400));
}

// Real zones whose clocks jump from 00:00 to 01:00: Cairo on 2026-04-24,
// Santiago on 2026-09-06. Each day word names the start of that day, and
// --period gives the 23-hour day.
TEST(ResolvePeriodTest, DayWordsInRealZonesWithAMidnightGap) {
  for (const char* file : {"/usr/share/zoneinfo/Africa/Cairo", "/usr/share/zoneinfo/America/Santiago"}) {
    ASSERT_EQ(access(file, R_OK), 0) << file << " is missing: scripts/setup installs tzdata";
  }
  struct Case {
    const char* zone;
    std::int64_t day_start;  ///< 01:00 local on the day of the gap
    std::int64_t noon;       ///< 12:00 local that day
    std::int64_t next_day;   ///< midnight after it
    const char* date;        ///< the day of the gap, written out
  };
  const std::vector<Case> cases = {
      {"Africa/Cairo", 1776981600, 1777021200, 1777064400, "2026-04-24"},
      {"America/Santiago", 1788667200, 1788706800, 1788750000, "2026-09-06"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.zone);
    ZoneGuard zone(c.zone);
    const std::int64_t day_before_noon = c.noon - 86400 + 3600;  // an hour behind before the change
    const std::vector<std::pair<std::string, std::int64_t>> words = {
        {"today", c.noon}, {"yesterday", c.noon + 86400}, {"tomorrow", day_before_noon}};
    for (const auto& [word, now] : words) {
      const auto r = parse_local_datetime(word, now);
      ASSERT_TRUE(r) << word << ": " << r.error().message;
      EXPECT_EQ(*r, c.day_start) << word;
    }
    EXPECT_EQ(resolve_period("today", c.noon), (TimeRange{c.day_start, c.noon}));
    EXPECT_EQ(resolve_period("yesterday", c.noon + 86400), (TimeRange{c.day_start, c.next_day}));
    const auto range = resolve_time_range(std::nullopt, "today", std::nullopt, DEFAULT_PERIOD, c.noon);
    EXPECT_EQ(range, (TimeRange{c.day_start, c.noon}));
    // A clock time in the gap names no instant, as before.
    const auto skipped = parse_local_datetime("today 00:30", c.noon);
    ASSERT_FALSE(skipped);
    EXPECT_EQ(skipped.error().message, "Ambiguous local time");
    // A date typed out keeps its meaning: its midnight does not exist.
    EXPECT_FALSE(parse_local_datetime(c.date, c.noon));
  }
}

TEST(ResolveTimeRangeTest, CombinesBoundsAndDefaults) {
  ZoneGuard zone("UTC");
  const std::int64_t now = 1710000000;  // 2024-03-09 16:00 UTC
  const std::int64_t noon = MARCH_5_2024 + 43200;
  using Opt = std::optional<std::string_view>;
  struct Case {
    Opt period, from, to;
    TimeRange expected;
  };
  const std::vector<Case> cases = {
      {{}, {}, {}, {now - 3600, now}},
      {"2d", {}, {}, {now - 172800, now}},
      {"today", {}, {}, {MARCH_5_2024 + 4 * 86400, now}},
      {{}, {}, "2024-03-05 12:00", {noon - 3600, noon}},
      {{}, "2024-03-05", {}, {MARCH_5_2024, now}},
      {{}, "2024-03-05", "2024-03-05 12:00", {MARCH_5_2024, noon}},
      // With a bound given, the period is not read at all.
      {"garbage", {}, "2024-03-05 12:00", {noon - 3600, noon}},
      {"2d", "2024-03-05", {}, {MARCH_5_2024, now}},
      // A time that --list prints, pasted in, and the ISO 8601 form.
      {{}, "@1709596800", "2024-03-05T12:00", {MARCH_5_2024, noon}},
      // Times read off the clock, with the same now for both ends.
      {{}, "-2h", {}, {now - 7200, now}},
      {{}, "today", {}, {MARCH_5_2024 + 4 * 86400, now}},
      {{}, "yesterday", "today", {MARCH_5_2024 + 3 * 86400, MARCH_5_2024 + 4 * 86400}},
      {{}, "-1d12h", "+30m", {now - 129600, now + 1800}},
      {{}, "09:30", "now", {MARCH_5_2024 + 4 * 86400 + 34200, now}},
      {{}, {}, "15:00", {now - 7200, now - 3600}},
  };
  for (const auto& c : cases) {
    const auto r = resolve_time_range(c.period, c.from, c.to, DEFAULT_PERIOD, now);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, c.expected);
  }
}

TEST(ResolveTimeRangeTest, TakesTheOptionTextsAsParsed) {
  ZoneGuard zone("UTC");
  const std::optional<std::string> period = "2d";
  const std::optional<std::string> none;
  const auto r = resolve_time_range(period, none, none, DEFAULT_PERIOD, 1700000000);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (TimeRange{1700000000 - 172800, 1700000000}));
}

TEST(ResolveTimeRangeTest, ReportsTheFirstFailure) {
  ZoneGuard zone("UTC");
  const std::int64_t now = 1710000000;  // 2024-03-09 16:00 UTC
  using Opt = std::optional<std::string_view>;
  struct Case {
    Opt period, from, to;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"5x", {}, {}, "Unknown period unit 'x' in 5x"},
      {{}, "bad-from", "bad-to", "Cannot parse datetime: bad-to. Expected YYYY-MM-DD [HH:MM]"},
      {{}, "noon", {}, "Cannot parse datetime: noon. Expected YYYY-MM-DD [HH:MM]"},
      {{}, "-2h", "-5x", "Cannot parse datetime: -5x. Expected YYYY-MM-DD [HH:MM]"},
      {{}, "tomorrow", {}, "--from (1710028800) must be before --to (1710000000)"},
      {{}, "2024-03-05", "2024-03-05",
       "--from (1709596800) must be before --to (1709596800)"},
      {{}, "2024-03-06", "2024-03-05",
       "--from (1709683200) must be before --to (1709596800)"},
      {{}, "2030-01-01", {}, "--from (1893456000) must be before --to (1710000000)"},
  };
  for (const auto& c : cases) {
    const auto r = resolve_time_range(c.period, c.from, c.to, DEFAULT_PERIOD, now);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().message, c.message);
    EXPECT_TRUE(r.error().causes.empty());
  }
}

TEST(ResolveTimeRangeTest, ClockVersionEndsNearNow) {
  const auto before = unix_now();
  const auto r = resolve_time_range(std::nullopt, std::nullopt, std::nullopt, DEFAULT_PERIOD);
  const auto after = unix_now();
  ASSERT_TRUE(r);
  EXPECT_GE(r->to, before);
  EXPECT_LE(r->to, after);
  EXPECT_EQ(r->to - r->from, 3600);
}

TEST(ParseLocalDatetimeTest, ReadsEveryFormOfBothFamilies) {
  ZoneGuard zone("UTC");
  const std::vector<std::pair<std::string, std::int64_t>> cases = {
      {"2024-03-05", MARCH_5_2024},
      {"2024-03-05 12:00", MARCH_5_2024 + 43200},
      {"2024-03-05 12:00:30", MARCH_5_2024 + 43230},
      {"24-03-05", MARCH_5_2024},
      {"24-03-05 12:00", MARCH_5_2024 + 43200},
      {"24-03-05 23:59:59", MARCH_5_2024 + 86399},
      {"75-03-05", 163209600},
      {"69-12-31", 3155673600},
      {"70-01-01", 0},
      {"  2024-03-05 12:00 \n", MARCH_5_2024 + 43200},
      {"2024-02-29", 1709164800},
      {"0000-01-01", -62167219200},
      // ISO 8601, with "T" between date and time.
      {"2024-03-05T12:00", MARCH_5_2024 + 43200},
      {"2024-03-05T12:00:30", MARCH_5_2024 + 43230},
      {"24-03-05T23:59:59", MARCH_5_2024 + 86399},
      {" 2024-03-05T12:00\t", MARCH_5_2024 + 43200},
      // "@" and a Unix time, as GNU date takes it.
      {"@1709596800", MARCH_5_2024},
      {"@0", 0},
      {"@-1", -1},
      {"@+5", 5},
      {" @1797052392 ", 1797052392},
      {"@9223372036854775807", INT64_MAX},
  };
  for (const auto& [text, expected] : cases) {
    const auto r = parse_local_datetime(text);
    ASSERT_TRUE(r) << text << ": " << r.error().message;
    EXPECT_EQ(*r, expected) << text;
  }
}

TEST(ParseLocalDatetimeTest, RejectsOtherTextAndImpossibleDates) {
  ZoneGuard zone("UTC");
  const std::vector<std::string> cases = {
      "2024/03/05", "2024-02-30", "2023-02-29", "2024-13-01", "2024-00-10", "2024-03-00",
      "2024-03-05 24:00", "2024-03-05 12:60", "2024-03-05 12:00:60", "2024-03-05t12:00",
      "2024-03-05T", "2024-03-05T12", "2024-03-05 T12:00", "2024-03-05T24:00", "@", "@now", "@1.5",
      "@ 5", "@@5", "@9223372036854775808", "1709596800",
      "2024-3-5", "2024-03-05 12", "2024-03-05 12:00:", "2024-03-05  12:00", "12024-03-05",
      "024-03-05", "2024-03-05x", "",
      // The first dash at position 2 picks two-digit years.
      "20-24-03",
  };
  for (const auto& text : cases) {
    const auto r = parse_local_datetime(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().message, "Cannot parse datetime: " + text + ". Expected YYYY-MM-DD [HH:MM]");
    EXPECT_TRUE(r.error().causes.empty());
  }
  const auto trimmed = parse_local_datetime(" 2024/03/05 ");
  ASSERT_FALSE(trimmed);
  EXPECT_EQ(trimmed.error().message, "Cannot parse datetime: 2024/03/05. Expected YYYY-MM-DD [HH:MM]");
}

TEST(ParseLocalDatetimeTest, SkippedAndRepeatedTimesAreAmbiguous) {
  ZoneGuard zone(BERLIN);
  const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
      {"2024-03-05 12:00", MARCH_5_2024 + 39600},
      {"2024-03-31 01:59:59", 1711846799},
      {"2024-03-31 02:00", std::nullopt},
      {"2024-03-31 02:30", std::nullopt},
      {"2024-03-31 03:00", 1711846800},
      {"2024-10-27 02:30", std::nullopt},
      {"2024-10-27 03:00", 1729994400},
      {"2024-03-31T02:30", std::nullopt},
      {"2024-03-31T03:00:00", 1711846800},
      {"2024-10-27T02:30", std::nullopt},
      // An instant needs no local reading, even one inside the repeated hour.
      {"@1729989000", 1729989000},
  };
  for (const auto& [text, expected] : cases) {
    const auto r = parse_local_datetime(text);
    if (expected) {
      ASSERT_TRUE(r) << text << ": " << r.error().message;
      EXPECT_EQ(*r, *expected) << text;
    } else {
      ASSERT_FALSE(r) << text;
      EXPECT_EQ(r.error().message, "Ambiguous local time") << text;
    }
  }
}

// The forms read off the clock, each with the now it is read against.
TEST(ParseLocalDatetimeTest, ReadsTimesOffTheClock) {
  struct Case {
    const char* zone;
    std::string text;
    std::int64_t now;
    std::int64_t expected;
  };
  const std::int64_t noon = MARCH_5_2024 + 43200;  // 2024-03-05 12:00 UTC
  // 2024-03-31 12:00 CEST: that day has 23 hours.
  const std::int64_t spring = 1711879200;
  const std::vector<Case> cases = {
      {"UTC", "now", noon, noon},
      {"UTC", " NOW ", noon, noon},
      {"UTC", "today", noon, MARCH_5_2024},
      {"UTC", "Today", MARCH_5_2024, MARCH_5_2024},
      {"UTC", "yesterday", noon, MARCH_5_2024 - 86400},
      {"UTC", "TOMORROW", noon, MARCH_5_2024 + 86400},
      {"UTC", "tomorrow", MARCH_5_2024 + 86399, MARCH_5_2024 + 86400},
      {"UTC", "14:05", noon, MARCH_5_2024 + 50700},
      {"UTC", "14:05:30", noon, MARCH_5_2024 + 50730},
      {"UTC", "00:00", noon, MARCH_5_2024},
      {"UTC", "23:59:59", noon, MARCH_5_2024 + 86399},
      {"UTC", "-2h", noon, noon - 7200},
      {"UTC", "-1d12h", noon, noon - 129600},
      {"UTC", "-90m", noon, noon - 5400},
      {"UTC", "-90", noon, noon - 5400},
      {"UTC", "+30M", noon, noon + 1800},
      {"UTC", "-1w", noon, noon - 604800},
      {"UTC", "\t-2h ", noon, noon - 7200},
      // A day word, one blank and a clock time on that day.
      {"UTC", "yesterday 14:05", noon, MARCH_5_2024 - 86400 + 50700},
      {"UTC", "today 9:00", noon, MARCH_5_2024 + 32400},
      {"UTC", "today 09:00", noon, MARCH_5_2024 + 32400},
      {"UTC", "tomorrow 08:30:15", noon, MARCH_5_2024 + 86400 + 30615},
      {"UTC", " Yesterday 0:00 ", noon, MARCH_5_2024 - 86400},
      {"UTC", "TODAY 23:59:59", noon, MARCH_5_2024 + 86399},
      {BERLIN, "yesterday 14:05", spring + 86400, 1711886700},
      // Local midnight and clock times in a zone an hour east, on either
      // side of the spring change.
      {BERLIN, "today", noon, MARCH_5_2024 - 3600},
      {BERLIN, "14:05", noon, MARCH_5_2024 + 47100},
      {BERLIN, "today", spring, 1711839600},
      {BERLIN, "tomorrow", spring, 1711922400},
      {BERLIN, "03:00", spring, 1711846800},
      {BERLIN, "01:59:59", spring, 1711846799},
      {BERLIN, "-2h", spring, spring - 7200},
  };
  for (const auto& c : cases) {
    ZoneGuard zone(c.zone);
    const auto r = parse_local_datetime(c.text, c.now);
    ASSERT_TRUE(r) << c.zone << " " << c.text << ": " << r.error().message;
    EXPECT_EQ(*r, c.expected) << c.zone << " " << c.text;
  }
}

TEST(ParseLocalDatetimeTest, ClockTimesInADaylightSavingGapAreAmbiguous) {
  struct Case {
    const char* zone;
    std::string text;
    std::int64_t now;
  };
  const std::vector<Case> cases = {
      {BERLIN, "02:30", 1711879200},         // 2024-03-31, clocks skip 02:00-03:00
      {BERLIN, "02:00:00", 1711879200},
      {BERLIN, "02:30", 1729994400 + 3600},  // 2024-10-27, 02:00-03:00 comes twice
      {BERLIN, "today 2:30", 1711879200},
      {BERLIN, "yesterday 02:30", 1711879200 + 86400},
      // 2024-02-18 12:00 local: its midnight came twice.
      {MIDNIGHT_CHANGES, "today", 1708268400},
      {MIDNIGHT_CHANGES, "yesterday", 1708268400 + 86400},
      {MIDNIGHT_CHANGES, "tomorrow", 1708268400 - 86400},
  };
  for (const auto& c : cases) {
    ZoneGuard zone(c.zone);
    const auto r = parse_local_datetime(c.text, c.now);
    ASSERT_FALSE(r) << c.zone << " " << c.text;
    EXPECT_EQ(r.error().message, "Ambiguous local time") << c.zone << " " << c.text;
    EXPECT_TRUE(r.error().causes.empty());
  }
}

// Near misses of the clock forms stay the error every unknown text gives.
TEST(ParseLocalDatetimeTest, TextsNearTheClockFormsStayErrors) {
  ZoneGuard zone("UTC");
  const std::int64_t now = MARCH_5_2024 + 43200;
  const std::vector<std::string> cases = {
      "noon", "todays", "to day", "tomorow", "now!", "@now", "-", "+", "--2h", "-+2h", "- 2h", "-2 h",
      "-2x", "-0h", "-0", "-1.5h", "2h", "1:05", "14:5", "14:05:6", "24:00", "14:60", "14:05:60",
      "14:05:", "14-05", "14.05", "T14:05", "-999999999999999999d", "-153722867280912930w",
      "+9223372036854775807s",
      // Near misses of a day word with a clock time.
      "today  9:00", "today\t9:00", "today9:00", "yesterday 9", "today 9:0", "today 24:00", "today 123:00",
      "today 09:00:0", "today 9:00 x", "now 9:00", "noon 9:00", "todays 9:00", "today -2h", "today today",
      "9:00 today", "today 2024-03-05",
  };
  for (const auto& text : cases) {
    const auto r = parse_local_datetime(text, now);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().message, "Cannot parse datetime: " + text + ". Expected YYYY-MM-DD [HH:MM]");
    EXPECT_TRUE(r.error().causes.empty()) << text;
  }
}

// When --from or --to was read off the clock and the range is wrong or lies
// wholly ahead, each end is said in local time; a bare clock time still
// ahead gets the same time yesterday as a suggestion.
TEST(TimeRangeHintsTest, SayWhatEachEndResolvedTo) {
  ZoneGuard zone("UTC");
  const std::int64_t now = 1797213260;  // 2026-12-14 01:54:20
  using Opt = std::optional<std::string_view>;
  struct Case {
    Opt from, to;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"14:05", "14:10",
       {"Hint: --from 14:05 is today 2026-12-14 14:05:00 (in the future); did you mean --from \"yesterday 14:05\"?",
        "Hint: --to 14:10 is today 2026-12-14 14:10:00 (in the future); did you mean --to \"yesterday 14:10\"?"}},
      {" 14:05 ", {},
       {"Hint: --from 14:05 is today 2026-12-14 14:05:00 (in the future); did you mean --from \"yesterday 14:05\"?",
        "Hint: --to is not given: it is now, today 2026-12-14 01:54:20"}},
      {{}, "14:10:30",
       {"Hint: --from is not given: it is 1h before --to, today 2026-12-14 13:10:30",
        "Hint: --to 14:10:30 is today 2026-12-14 14:10:30 (in the future); did you mean --to \"yesterday 14:10:30\"?"}},
      {"Tomorrow", {},
       {"Hint: --from Tomorrow is tomorrow 2026-12-15 00:00:00 (in the future)",
        "Hint: --to is not given: it is now, today 2026-12-14 01:54:20"}},
      {"today 9:00", "today 8:00",
       {"Hint: --from \"today 9:00\" is today 2026-12-14 09:00:00 (in the future)",
        "Hint: --to \"today 8:00\" is today 2026-12-14 08:00:00 (in the future)"}},
      {"-2h", "-3h",
       {"Hint: --from -2h is yesterday 2026-12-13 23:54:20", "Hint: --to -3h is yesterday 2026-12-13 22:54:20"}},
      // One end read off the clock is enough; the other is said too.
      {"2026-12-20", "now",
       {"Hint: --from 2026-12-20 is 2026-12-20 00:00:00 (in the future)",
        "Hint: --to now is today 2026-12-14 01:54:20"}},
      {"@1797300000", "+1h",
       {"Hint: --from @1797300000 is tomorrow 2026-12-15 02:00:00 (in the future)",
        "Hint: --to +1h is today 2026-12-14 02:54:20 (in the future)"}},
      {"@9000000000000000", "now",
       {"Hint: --from @9000000000000000 is @9000000000000000 (in the future)",
        "Hint: --to now is today 2026-12-14 01:54:20"}},
      // A range that is right and not wholly ahead needs no hint.
      {"yesterday 14:05", "14:10", {}},
      {"00:30", "tomorrow", {}},
      {"00:30", {}, {}},
      {"-2h", {}, {}},
      // Nothing read off the clock: the error says it all.
      {"2030-01-01", {}, {}},
      {"2026-12-15", "2026-12-16", {}},
      // A text that does not resolve gets its error only.
      {"14:05", "bad", {}},
      {"today 00:30", "14:61", {}},
      {{}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.from.value_or("-")) + " / " + std::string(c.to.value_or("-")));
    EXPECT_EQ(time_range_hints(c.from, c.to, DEFAULT_PERIOD, now), c.lines);
  }
}

TEST(TimeRangeHintsTest, SpeakInLocalTime) {
  ZoneGuard zone(BERLIN);
  const std::int64_t now = 1797213260;  // 2026-12-14 02:54:20 CET
  const std::vector<std::string> expected = {
      "Hint: --from 23:00 is today 2026-12-14 23:00:00 (in the future); did you mean --from \"yesterday 23:00\"?",
      "Hint: --to is not given: it is now, today 2026-12-14 02:54:20"};
  EXPECT_EQ(time_range_hints("23:00", std::nullopt, DEFAULT_PERIOD, now), expected);
  // The error printed above the hints keeps its text.
  const auto r = resolve_time_range(std::nullopt, "23:00", std::nullopt, DEFAULT_PERIOD, now);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "--from (1797285600) must be before --to (1797213260)");
}

// The clock of the run: the same forms without a given now, checked against
// today's date as the test reads it (either side of a midnight in between).
TEST(ParseLocalDatetimeTest, ClockFormsReadTheSystemClock) {
  ZoneGuard zone("UTC");
  struct Case {
    std::string text;
    std::int64_t from_midnight;  ///< seconds after today's midnight, or
    std::int64_t from_now;       ///< seconds after now when `from_midnight` is -1
  };
  const std::vector<Case> cases = {
      {"now", -1, 0},       {"-2h", -1, -7200},      {"+1d", -1, 86400},
      {"today", 0, 0},      {"yesterday", -86400, 0}, {"tomorrow", 86400, 0},
      {"14:05", 50700, 0},  {"00:00:01", 1, 0},
  };
  for (const auto& c : cases) {
    const std::int64_t before = unix_now();
    const auto r = parse_local_datetime(c.text);
    const std::int64_t after = unix_now();
    ASSERT_TRUE(r) << c.text << ": " << r.error().message;
    if (c.from_midnight == -1) {
      EXPECT_GE(*r, before + c.from_now) << c.text;
      EXPECT_LE(*r, after + c.from_now) << c.text;
    } else {
      const std::int64_t first = before - before % 86400 + c.from_midnight;
      const std::int64_t second = after - after % 86400 + c.from_midnight;
      EXPECT_TRUE(*r == first || *r == second) << c.text << " gave " << *r << ", not " << first;
    }
  }
}

}  // namespace
}  // namespace kvostats
