/*
 * Runs both list writers over the same raw snapshot documents and compares their exact JSON and
 * text output. The time zone is fixed to UTC so the local-minute renderings are predictable.
 */
#include "kvostats-cli/bin/kvo_read_snapshot/timestamp_list.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include "kvostats-cli/bin/kvo_read_snapshot/output_test_support.h"

namespace kvostats {
namespace {

using testing::captured_output;
using testing::snapshot_list;

TEST(TimestampListTest, DistinctSortedTimesInBothForms) {
  // With UTC, -120 renders as 1969-12-31 23:58 whatever the host's zone is.
  setenv("TZ", "UTC", 1);
  tzset();
  struct Case {
    std::vector<std::string> docs;
    std::string json;
    std::string text;
  };
  // The third case shows which dump_time forms count. Integers and signed decimal strings such as
  // "-120" and "+1700000000" are kept. A blank-padded string, a fraction, a value past int64 and a
  // top-level array are dropped. The repeated 1700000060 appears once.
  const std::vector<Case> cases = {
      {{}, "{\"data\":[],\"success\":1}\n", "Available snapshots (0 timestamps):\n"},
      {{R"({"dump_time": 5})", R"({"dump_time": "5"})", "{}"},
       "{\"data\":[5],\"success\":1}\n",
       "Available snapshots (1 timestamps):\n  5 (1970-01-01 00:00)\n"},
      {{R"({"dump_time": 1700000060})", R"({"dump_time": "-120"})", R"([{"dump_time": 1}])",
        R"({"dump_time": 1.5})", R"({"dump_time": 18446744073709551615})",
        R"({"dump_time": " 7"})", R"({"dump_time": "+1700000000"})", R"({"dump_time": 1700000060})"},
       "{\"data\":[-120,1700000000,1700000060],\"success\":1}\n",
       "Available snapshots (3 timestamps):\n"
       "  -120 (1969-12-31 23:58)\n"
       "  1700000000 (2023-11-14 22:13)\n"
       "  1700000060 (2023-11-14 22:14)\n"},
  };
  for (const auto& c : cases) {
    const SnapshotList list = snapshot_list(c.docs);
    EXPECT_EQ(captured_output([&](OutputSink& s) { return write_timestamp_list_json(list, s); }),
              c.json);
    EXPECT_EQ(captured_output([&](OutputSink& s) { return write_timestamp_list_text(list, s); }),
              c.text);
  }
}

}  // namespace
}  // namespace kvostats
