/*
 * Checks which JSON values count as a fault hit and which number each gives, then checks that
 * FaultPeak keeps the largest hit exactly as it was written and that merging peaks gives the
 * largest of all parts. Each case is JSON text parsed through value_of, so a case that does not
 * parse fails on its own while the other checks still run.
 */
#include "kvostats-cli/bin/kvo_read_snapshot/fault_value.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "kvostats-core/base/json_reader.h"

namespace kvostats {
namespace {

// A parse failure is reported with its text and yields a default json::Value, so the case's
// remaining checks still run instead of dereferencing an empty result.
json::Value value_of(const std::string& text) {
  auto parsed = json::parse(text, {});
  EXPECT_TRUE(parsed) << text;
  return parsed ? std::move(*parsed) : json::Value();
}

TEST(FaultValueTest, OnlyNonZeroNumbersTrueAndNumericTextsAreHits) {
  struct Case {
    std::string json;
    bool hit;
    std::optional<double> number;
  };
  // A quoted 1 followed by FAULT_TEXT_CAP zeros has valid digits but is one character longer than
  // the cap, so it is expected to be no figure at all.
  const std::string long_number = "\"1" + std::string(FAULT_TEXT_CAP, '0') + "\"";
  // Zeros and false give the number 0 without being a hit; a text with spaces, a suffix, a hex
  // prefix or an out-of-range exponent gives no number.
  const std::vector<Case> cases = {
      // Not hit: the collector's zero figures and values that are no figure.
      {"0", false, 0},
      {"0.0", false, 0},
      {"-0.0", false, 0},
      {"\"0\"", false, 0},
      {"\"0.000\"", false, 0},
      {"\"-0\"", false, 0},
      {"\"0e5\"", false, 0},
      {"false", false, 0},
      {"null", false, std::nullopt},
      {"\"\"", false, std::nullopt},
      {"\"abc\"", false, std::nullopt},
      {"\" 3\"", false, std::nullopt},
      {"\"3 \"", false, std::nullopt},
      {"\"0x10\"", false, std::nullopt},
      {"\"inf\"", false, std::nullopt},
      {"\"nan\"", false, std::nullopt},
      {"\"1e999\"", false, std::nullopt},
      {"\"3M\"", false, std::nullopt},
      {"\"1.2.3\"", false, std::nullopt},
      {"\"-\"", false, std::nullopt},
      {"\".\"", false, std::nullopt},
      {"\"1e\"", false, std::nullopt},
      {"[1]", false, std::nullopt},
      {"{\"a\": 1}", false, std::nullopt},
      {long_number, false, std::nullopt},
      // Hit.
      {"3", true, 3},
      {"0.5", true, 0.5},
      {"-2", true, -2},
      {"18446744073709551615", true, 18446744073709551615.0},
      {"1e300", true, 1e300},
      {"true", true, 1},
      {"\"12\"", true, 12},
      {"\"+7\"", true, 7},
      {"\"-1.5\"", true, -1.5},
      {"\"1e3\"", true, 1000},
      {"\".5\"", true, 0.5},
      {"\"5.\"", true, 5},
      {"\"007\"", true, 7},
  };
  for (const auto& c : cases) {
    const json::Value value = value_of(c.json);
    EXPECT_EQ(fault_hit(value), c.hit) << c.json;
    EXPECT_EQ(fault_number(value), c.number) << c.json;
  }
}

// The largest value is the largest number, whether written as a number, a
// text or true; the value is kept as written, and of equal numbers the first.
TEST(FaultPeakTest, KeepsTheLargestHitAsWritten) {
  struct Case {
    std::vector<std::string> offered;
    std::string peak;  ///< JSON of the kept value, "" when none
  };
  // In these ties, of "9", 10 and "10" the number 10 comes first and stays; true counts as 1 and
  // beats 0; -1 beats -5, so negative hits compete by value.
  const std::vector<Case> cases = {
      {{}, ""},
      {{"0", "\"0\"", "false", "null", "\"x\""}, ""},
      {{"3", "\"12\"", "true"}, "\"12\""},
      {{"\"9\"", "10", "\"10\""}, "10"},
      {{"true", "0"}, "true"},
      {{"1", "true"}, "1"},
      {{"\"100\"", "99.5", "\"1e2\""}, "\"100\""},
      {{"-5", "-1"}, "-1"},
      {{"\"abc\"", "2", "\"2.0\""}, "2"},
  };
  for (const auto& c : cases) {
    FaultPeak peak;
    for (const auto& text : c.offered) peak.offer(value_of(text));
    if (c.peak.empty()) {
      EXPECT_TRUE(peak.empty());
      EXPECT_TRUE(peak.value().is_null());
      continue;
    }
    ASSERT_FALSE(peak.empty()) << c.peak;
    EXPECT_EQ(peak.value(), value_of(c.peak)) << c.peak;
    EXPECT_EQ(peak.number(), fault_number(value_of(c.peak))) << c.peak;
  }
}

TEST(FaultPeakTest, MergingPartsGivesTheLargestOfAll) {
  FaultPeak left, right, none;
  left.offer(value_of("4"));
  right.offer(value_of("\"40\""));
  FaultPeak merged = left;
  merged.merge(right);
  merged.merge(none);
  EXPECT_EQ(merged.value(), value_of("\"40\""));
  none.merge(left);
  EXPECT_EQ(none.value(), value_of("4"));
  // Merging is checked in both directions and with an empty peak on either side: the text "40"
  // wins over 4 whichever side holds it.
  right.merge(left);
  EXPECT_EQ(right.value(), value_of("\"40\""));
}

}  // namespace
}  // namespace kvostats
