/*
 * Checks the integer rule through snapshot_int_member on a table of dump_time members.
 */
#include "kvostats-cli/bin/kvo_read_snapshot/snapshot_int.h"

#include <gtest/gtest.h>

#include "kvostats-core/base/json_reader.h"

namespace kvostats {
namespace {

TEST(SnapshotInt, IntegerRule) {
  // The signed 64-bit bounds pass and 2^63 fails; floats fail even when whole; strings fail with a
  // space, a lone sign, a point or an exponent; booleans, null, arrays, a missing member and a
  // non-object document have no value.
  const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
      {R"({"dump_time": 1700000000})", 1700000000},
      {R"({"dump_time": "1700000000"})", 1700000000},
      {R"({"dump_time": "+5"})", 5},
      {R"({"dump_time": "-3"})", -3},
      {R"({"dump_time": -9223372036854775808})", INT64_MIN},
      {R"({"dump_time": 9223372036854775807})", INT64_MAX},
      {R"({"dump_time": 9223372036854775808})", std::nullopt},
      {R"({"dump_time": 18446744073709551615})", std::nullopt},
      {R"({"dump_time": 1.7e9})", std::nullopt},
      {R"({"dump_time": 5.0})", std::nullopt},
      {R"({"dump_time": " 1700000000"})", std::nullopt},
      {R"({"dump_time": ""})", std::nullopt},
      {R"({"dump_time": "+"})", std::nullopt},
      {R"({"dump_time": "5.0"})", std::nullopt},
      {R"({"dump_time": "1e3"})", std::nullopt},
      {R"({"dump_time": true})", std::nullopt},
      {R"({"dump_time": null})", std::nullopt},
      {R"({"dump_time": [1]})", std::nullopt},
      {R"({"other": 1})", std::nullopt},
      {R"([1, 2])", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    // Every text must parse, so each failure here belongs to the rule, not to the reader.
    const auto doc = json::parse(text, {127, json::Duplicates::LaterWins});
    ASSERT_TRUE(doc.has_value()) << text;
    EXPECT_EQ(snapshot_int_member(*doc, "dump_time"), expected) << text;
  }
}

}  // namespace
}  // namespace kvostats
