#include "kvostats-cli/common/local_time.h"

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

TEST(LocalToUnixTest, FindsNoneOneOrTwoInstants) {
  ZoneGuard zone(BERLIN);
  const auto gap = local_to_unix({2024, 3, 31, 2, 30, 0});
  EXPECT_EQ(gap.count, 0);
  const auto repeated = local_to_unix({2024, 10, 27, 2, 30, 0});
  EXPECT_EQ(repeated.count, 2);
  EXPECT_EQ(repeated.earliest, 1729989000);  // 00:30 UTC, still summer time
  EXPECT_EQ(repeated.latest, 1729989000 + 3600);
  const auto plain = local_to_unix({2024, 7, 1, 0, 0, 0});
  EXPECT_EQ(plain.count, 1);
  EXPECT_EQ(plain.single(), 1719784800);
}

// A day begins at its midnight, or at the first instant after a gap that
// skips midnight; a midnight that comes twice gives nothing.
TEST(LocalDayBeginTest, MidnightOrTheEndOfTheGapOverIt) {
  struct Case {
    const char* zone;
    std::int64_t day;
    std::optional<std::int64_t> begin;
  };
  // Clocks jump from 00:00 to 01:00 on the first Sunday of October and fall
  // back from 01:00 to 00:00 on the third Sunday of February.
  const char* midnight_changes = "XST3XDT,M10.1.0/0,M2.3.0/1";
  const std::vector<Case> cases = {
      {BERLIN, 19905, 1719784800},                     // 2024-07-01, an ordinary day
      {BERLIN, 19813, 1711839600},                     // 2024-03-31, the gap is at 02:00
      {midnight_changes, 19631, 1696129200},           // 2023-10-01 01:00 XDT
      {midnight_changes, 19771, std::nullopt},         // 2024-02-18, midnight twice
      {"Africa/Cairo", 20567, 1776981600},             // 2026-04-24 01:00 EEST
      {"America/Santiago", 20702, 1788667200},         // 2026-09-06 01:00 -03
      {"Africa/Cairo", 20566, 1776895200},             // the day before, 00:00 EET
  };
  for (const auto& c : cases) {
    ZoneGuard zone(c.zone);
    EXPECT_EQ(local_day_begin(c.day), c.begin) << c.zone << " " << c.day;
  }
}

TEST(FormatLocalMinuteTest, RendersLocalTimeAndRangeLimits) {
  struct Case {
    const char* zone;
    std::int64_t t;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"UTC", 0, "1970-01-01 00:00"},
      {"UTC", 59, "1970-01-01 00:00"},
      {"UTC", -1, "1969-12-31 23:59"},
      {"UTC", 1700000000, "2023-11-14 22:13"},
      {BERLIN, 1700000000, "2023-11-14 23:13"},
      {BERLIN, 1719784800, "2024-07-01 00:00"},
      {"UTC", -62167219200, "0000-01-01 00:00"},
      {"UTC", -62167219200 - 60, "-0001-12-31 23:59"},
      {"UTC", 253402300800, "+10000-01-01 00:00"},
      {"UTC", 8210266876799, "+262142-12-31 23:59"},
      {"UTC", 8210266876800, ""},
      {"UTC", -8334601228800, "-262143-01-01 00:00"},
      {"UTC", -8334601228801, ""},
      {"UTC", INT64_MAX, ""},
      {"UTC", INT64_MIN, ""},
  };
  for (const auto& c : cases) {
    ZoneGuard zone(c.zone);
    EXPECT_EQ(format_local_minute(c.t), c.text) << c.zone << " " << c.t;
  }
}

TEST(FormatLocalSecondTest, AddsTheSecondOfTheSameReading) {
  struct Case {
    const char* zone;
    std::int64_t t;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"UTC", 59, "1970-01-01 00:00:59"},
      {"UTC", -1, "1969-12-31 23:59:59"},
      {BERLIN, 1700000005, "2023-11-14 23:13:25"},
      {"UTC", 8210266876800, ""},
  };
  for (const auto& c : cases) {
    ZoneGuard zone(c.zone);
    EXPECT_EQ(format_local_second(c.t), c.text) << c.zone << " " << c.t;
  }
}

}  // namespace
}  // namespace kvostats
