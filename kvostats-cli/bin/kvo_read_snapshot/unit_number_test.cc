/*
 * Tests unit_number on accepted and rejected texts, then checks that amounts written in different
 * units order by the quantity they stand for.
 */
#include "kvostats-cli/bin/kvo_read_snapshot/unit_number.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kvostats {
namespace {

TEST(UnitNumberTest, ReadsPlainPercentAndBinaryUnits) {
  // Binary units count in KiB, so "2M" is 2 × 1024 = 2048 and "1.5G" is 1.5 × 1024 × 1024 =
  // 1572864. A sign, exponent, blank, bare point, or unknown or repeated suffix yields nothing.
  const std::vector<std::pair<std::string, std::optional<double>>> cases = {
      {"12", 12},
      {"0.5", 0.5},
      {"007.25", 7.25},
      {"0", 0},
      {"12%", 12},
      {"97.5%", 97.5},
      {"2048K", 2048},
      {"2048k", 2048},
      {"2M", 2048},
      {"547M", 547 * 1024.0},
      {"547m", 547 * 1024.0},
      {"1.5G", 1.5 * 1024 * 1024},
      {"2MB", 2048},
      {"2MiB", 2048},
      {"1T", 1024.0 * 1024 * 1024},
      {"1P", 1024.0 * 1024 * 1024 * 1024},
      // Not figures: left for the caller to show as "?" and rank last.
      {"", std::nullopt},
      {"%", std::nullopt},
      {"M", std::nullopt},
      {"1.", std::nullopt},
      {".5", std::nullopt},
      {".5M", std::nullopt},
      {"1.2.3", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {"1e3", std::nullopt},
      {" 2", std::nullopt},
      {"2 ", std::nullopt},
      {"2 M", std::nullopt},
      {"inf", std::nullopt},
      {"0x10", std::nullopt},
      {"5X", std::nullopt},
      {"5KB%", std::nullopt},
      {"5Mb", std::nullopt},
      {"5%%", std::nullopt},
      {"5MM", std::nullopt},
      {"n/a", std::nullopt},
  };
  // Streaming the text makes a failing case name its input.
  for (const auto& [text, expected] : cases) EXPECT_EQ(unit_number(text), expected) << text;
}

// The ranking the digest makes: the same amount written in other units ranks
// equal, a larger amount higher, whatever the unit.
TEST(UnitNumberTest, RanksAmountsAcrossUnits) {
  // "1000" and "1000K" both read as 1000, which is why neighbours are compared with less-or-equal
  // rather than strictly less.
  const std::vector<std::string> ascending = {"1000", "1000K", "1M", "1.5M", "547M", "1G", "1.5G", "1T"};
  for (std::size_t i = 1; i < ascending.size(); ++i) {
    // Dereferencing relies on every text in the list parsing.
    EXPECT_LE(*unit_number(ascending[i - 1]), *unit_number(ascending[i])) << ascending[i];
  }
  EXPECT_EQ(unit_number("1024K"), unit_number("1M"));
  // A plain figure is already KiB, so 1024 equals one MiB.
  EXPECT_EQ(unit_number("1024"), unit_number("1MiB"));
}

}  // namespace
}  // namespace kvostats
