/*
 * Checks the --stats outputs against fixed expected text: how snapshots group into incidents by
 * start then uid, each incident's span from its start to its latest dump_time, durations beyond 64
 * signed bits, and the empty list. Snapshots are built from JSON strings by snapshot_list, and
 * each output is taken through captured_output.
 */
#include "kvostats-cli/bin/kvo_read_snapshot/incident_stats.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include "kvostats-cli/bin/kvo_read_snapshot/output_test_support.h"

namespace kvostats {
namespace {

using testing::captured_output;
using testing::snapshot_list;

class IncidentStatsTest : public ::testing::Test {
 protected:
  // The text lines show times in local minutes, so the zone is pinned to UTC for the expected
  // strings to hold on any machine.
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
  }
  // The range only fills the outer from and to of the JSON document and does not filter the
  // snapshots, so the default {10, 20} shows up around snapshots far outside it.
  static std::string json(const std::vector<std::string>& docs, TimeRange range = {10, 20}) {
    const SnapshotList list = snapshot_list(docs);
    return captured_output(
        [&](OutputSink& s) { return write_incident_stats_json(list, range, s); });
  }
  static std::string text(const std::vector<std::string>& docs) {
    const SnapshotList list = snapshot_list(docs);
    return captured_output([&](OutputSink& s) { return write_incident_stats_text(list, s); });
  }
};

TEST_F(IncidentStatsTest, EmptyList) {
  // With no snapshots the JSON still carries the run's range, with an empty stats array.
  EXPECT_EQ(json({}, {1700000000, 1700003600}),
            "{\"data\":{\"from\":1700000000,\"stats\":[],\"to\":1700003600},\"success\":1}\n");
  EXPECT_EQ(text({}), "No snapshots found.\n");
}

TEST_F(IncidentStatsTest, OneIncidentOfTwoSnapshots) {
  const std::vector<std::string> docs = {
      R"({"uid": 1001, "incident_start_time": 1700000000, "dump_time": 1700000090})",
      R"({"uid": 1001, "incident_start_time": "1700000000", "dump_time": 1700000000})",
  };
  // The start is a number in one document and a string in the other, yet both join one incident;
  // its to is the larger dump_time though listed first, and 1700000090 − 1700000000 gives duration
  // 90.
  EXPECT_EQ(json(docs, {1699990000, 1700010000}),
            "{\"data\":{\"from\":1699990000,\"stats\":[{\"duration\":90,\"from\":1700000000,"
            "\"incidents\":1,\"snapshots\":2,\"to\":1700000090}],\"to\":1700010000},"
            "\"success\":1}\n");
  EXPECT_EQ(text(docs),
            "Snapshot statistics:\n"
            "  Total incidents: 1\n"
            "  Total snapshots: 2\n"
            "  Incident: 2023-11-14 22:13 \xe2\x80\x94 2023-11-14 22:14 (2 snapshots, 90s duration)\n");
}

TEST_F(IncidentStatsTest, GroupsByStartThenUid) {
  const std::vector<std::string> docs = {
      R"({"uid": 7, "incident_start_time": 600, "dump_time": 660})",
      R"({"uid": 3, "incident_start_time": 600, "dump_time": 900})",
      R"({"uid": 3, "incident_start_time": 600, "dump_time": 700})",
      R"({"uid": -5, "incident_start_time": 600, "dump_time": 540})",
      R"({"uid": 3, "dump_time": 120})",
      R"({"uid": "3", "incident_start_time": 60, "dump_time": "x"})",
      "[1, 2]",
  };
  // Seven documents give six incidents: a missing start counts as 0, a string uid as 0, a
  // non-numeric dump_time as 0, and the array [1, 2] as (0, 0) with time 0; uid −5 sorts before 3,
  // and times keep list order, hence {900, 700}.
  const auto incidents = group_incidents(snapshot_list(docs));
  ASSERT_EQ(incidents.size(), 6u);
  const std::vector<std::tuple<std::int64_t, std::int64_t, std::vector<std::int64_t>>> expected = {
      {0, 0, {0}},       {0, 3, {120}},          {60, 0, {0}},
      {600, -5, {540}},  {600, 3, {900, 700}},   {600, 7, {660}},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(incidents[i].start, std::get<0>(expected[i])) << i;
    EXPECT_EQ(incidents[i].uid, std::get<1>(expected[i])) << i;
    EXPECT_EQ(incidents[i].times, std::get<2>(expected[i])) << i;
  }
}

TEST_F(IncidentStatsTest, DurationsIncludingNegativeAndHuge) {
  const std::vector<std::string> docs = {
      R"({"uid": 1, "incident_start_time": 100, "dump_time": 40})",
      R"({"uid": 1, "dump_time": 7200})",
      R"({"uid": 2, "incident_start_time": "-9223372036854775808", "dump_time": 9223372036854775807})",
  };
  // The INT64_MIN start sorts first and its duration INT64_MAX − INT64_MIN is written exactly as
  // 18446744073709551615; a start after the dump_time gives −60, and a missing start gives from 0.
  EXPECT_EQ(json(docs),
            "{\"data\":{\"from\":10,\"stats\":["
            "{\"duration\":18446744073709551615,\"from\":-9223372036854775808,\"incidents\":1,"
            "\"snapshots\":1,\"to\":9223372036854775807},"
            "{\"duration\":7200,\"from\":0,\"incidents\":1,\"snapshots\":1,\"to\":7200},"
            "{\"duration\":-60,\"from\":100,\"incidents\":1,\"snapshots\":1,\"to\":40}"
            "],\"to\":20},\"success\":1}\n");
  // Times too extreme to format print as empty text, and 100 and 40 seconds show as minutes 00:01
  // and 00:00.
  EXPECT_EQ(text(docs),
            "Snapshot statistics:\n"
            "  Total incidents: 3\n"
            "  Total snapshots: 3\n"
            "  Incident:  \xe2\x80\x94  (1 snapshots, 18446744073709551615s duration)\n"
            "  Incident: 1970-01-01 00:00 \xe2\x80\x94 1970-01-01 02:00 (1 snapshots, 7200s duration)\n"
            "  Incident: 1970-01-01 00:01 \xe2\x80\x94 1970-01-01 00:00 (1 snapshots, -60s duration)\n");
}

}  // namespace
}  // namespace kvostats
