/*
 * Pins the exact pretty text write_sql_item prints: each error envelope in the order its checks
 * run, and entries of any JSON kind or length returned whole under data.
 */
#include "kvostats-cli/bin/kvo_read_snapshot/sql_item.h"

#include <gtest/gtest.h>

#include "kvostats-cli/bin/kvo_read_snapshot/output_test_support.h"

namespace kvostats {
namespace {

using testing::captured_output;
using testing::snapshot_list;

// The expected pretty error envelope: two-space indent, error then success 0, and a trailing
// newline.
std::string error_document(const std::string& message) {
  return "{\n  \"error\": \"" + message + "\",\n  \"success\": 0\n}\n";
}

TEST(SqlItemTest, EntryOrErrorEnvelope) {
  const std::string long_query(300, 'q');
  struct Case {
    std::vector<std::string> docs;
    std::uint64_t index;
    std::string expected;
  };
  // Two snapshots fail before snap_sql is looked at; an object-valued snap_sql, a missing one and
  // an array document each give No SQL data; an empty array reports 0-0; UINT64_MAX is printed in
  // full in the message.
  const std::vector<Case> cases = {
      {{}, 0, error_document("No snapshot found for the specified timestamp")},
      {{R"({"snap_sql": [[1, 2, "a"]]})", R"({"snap_sql": [[1, 2, "b"]]})"}, 0,
       error_document("--snap-sql-item only works with --timestamp for single snapshots")},
      {{R"({"snap_sql": {"0": [1, 2, "a"]}})"}, 0, error_document("No SQL data in snapshot")},
      {{R"({"uid": 1})"}, 0, error_document("No SQL data in snapshot")},
      {{R"([[1, 2, "a"]])"}, 0, error_document("No SQL data in snapshot")},
      {{R"({"snap_sql": [["db", "user", "SELECT 1"], 5]})"}, 0,
       "{\n  \"data\": [\n    \"db\",\n    \"user\",\n    \"SELECT 1\"\n  ],\n  \"success\": 1\n}\n"},
      {{R"({"snap_sql": [["db", "user", "SELECT 1"], 5]})"}, 1,
       "{\n  \"data\": 5,\n  \"success\": 1\n}\n"},
      // Never shortened, whatever its length.
      {{R"({"snap_sql": [[0, 0, ")" + long_query + R"("]]})"}, 0,
       "{\n  \"data\": [\n    0,\n    0,\n    \"" + long_query + "\"\n  ],\n  \"success\": 1\n}\n"},
      {{R"({"snap_sql": [[1], [2]]})"}, 2,
       error_document("SQL item index 2 out of range. Available indices: 0-1")},
      {{R"({"snap_sql": []})"}, 0,
       error_document("SQL item index 0 out of range. Available indices: 0-0")},
      {{R"({"snap_sql": [[1]]})"}, UINT64_MAX,
       error_document("SQL item index 18446744073709551615 out of range. Available indices: 0-0")},
  };
  for (const auto& c : cases) {
    const SnapshotList list = snapshot_list(c.docs);
    EXPECT_EQ(captured_output([&](OutputSink& s) { return write_sql_item(list, c.index, s); }),
              c.expected);
  }
}

// The requirement error goes out as the same pretty error envelope as the other errors.
TEST(SqlItemTest, RequirementErrorDocument) {
  EXPECT_EQ(captured_output([](OutputSink& s) { return write_sql_item_requirement_error(s); }),
            "{\n  \"error\": \"--snap-sql-item requires --timestamp and --json\",\n  \"success\": 0\n}\n");
}

}  // namespace
}  // namespace kvostats
