/*
 * Checks both uid readings on the same documents, so each row shows where the unsigned and signed
 * readings part.
 */
#include "kvostats-cli/bin/kvo_read_snapshot/snapshot_uid.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kvostats-cli/bin/kvo_read_snapshot/output_test_support.h"

namespace kvostats {
namespace {

TEST(SnapshotUidTest, UnsignedAndSignedReadings) {
  struct Case {
    std::string doc;
    std::uint64_t as_unsigned;
    std::int64_t as_signed;
  };
  // Negatives read as 0 unsigned but keep their sign; values from 2^63 up read unsigned but as 0
  // signed; a text, a fraction, null, a missing member or an array document give 0 either way; of
  // two uid members the later counts.
  const std::vector<Case> cases = {
      {R"({"uid": 1001})", 1001, 1001},
      {R"({"uid": 0})", 0, 0},
      {R"({"uid": -5})", 0, -5},
      {R"({"uid": -9223372036854775808})", 0, INT64_MIN},
      {R"({"uid": 9223372036854775807})", INT64_MAX, INT64_MAX},
      {R"({"uid": 9223372036854775808})", 9223372036854775808u, 0},
      {R"({"uid": 18446744073709551615})", UINT64_MAX, 0},
      {R"({"uid": "1001"})", 0, 0},
      {R"({"uid": 5.0})", 0, 0},
      {R"({"uid": null})", 0, 0},
      {R"({"uid": 5, "uid": 7})", 7, 7},
      {R"({})", 0, 0},
      {R"([{"uid": 3}])", 0, 0},
  };
  for (const auto& c : cases) {
    const json::Value doc = testing::snapshot_document(c.doc);
    EXPECT_EQ(snapshot_uid(doc), c.as_unsigned) << c.doc;
    EXPECT_EQ(snapshot_signed_uid(doc), c.as_signed) << c.doc;
  }
}

}  // namespace
}  // namespace kvostats
