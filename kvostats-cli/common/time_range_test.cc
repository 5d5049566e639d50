#include "kvostats-cli/common/time_range.h"

#include <gtest/gtest.h>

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
      {"2w", "Unknown period unit 'w' in 2w", {}},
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

TEST(ResolvePeriodTest, MidnightWithoutSingleInstantIsReported) {
  ZoneGuard zone(MIDNIGHT_CHANGES);
  // 2023-10-01 04:00 local: that day began at 01:00, its midnight was skipped.
  const std::int64_t gap_day = 1696129200 + 3 * 3600;
  const auto today = resolve_period("today", gap_day);
  ASSERT_FALSE(today);
  EXPECT_EQ(today.error().message, "Ambiguous local time");
  EXPECT_TRUE(today.error().causes.empty());
  // The next day's midnight exists once; "yesterday" needs the skipped one too.
  EXPECT_TRUE(resolve_period("today", gap_day + 86400));
  EXPECT_FALSE(resolve_period("yesterday", gap_day + 86400));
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
      {{}, "today", {}, "Cannot parse datetime: today. Expected YYYY-MM-DD [HH:MM]"},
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
      "024-03-05", "2024-03-05x", "", "today",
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

}  // namespace
}  // namespace kvostats
