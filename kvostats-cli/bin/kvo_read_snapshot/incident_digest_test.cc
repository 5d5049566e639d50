#include "kvostats-cli/bin/kvo_read_snapshot/incident_digest.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <map>

#include "kvostats-cli/bin/kvo_read_snapshot/digest_json.h"
#include "kvostats-cli/bin/kvo_read_snapshot/digest_text.h"
#include "kvostats-cli/bin/kvo_read_snapshot/output_test_support.h"
#include "kvostats-core/base/json_reader.h"
#include "kvostats-core/base/json_writer.h"

namespace kvostats {
namespace {

using testing::captured_output;
using testing::snapshot_document;

std::optional<std::string> names(std::int64_t uid) {
  if (uid == 1001) return "alice";
  return std::nullopt;
}

std::optional<json::Value> nothing_again(std::int64_t, std::int64_t) { return std::nullopt; }

class IncidentDigestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
  }
  static IncidentDigest digest_of(const std::vector<std::string>& docs) {
    IncidentDigest digest;
    for (const auto& text : docs) digest.add(snapshot_document(text));
    return digest;
  }
  static std::string text(const std::vector<std::string>& docs, std::size_t top = DIGEST_DEFAULT_TOP) {
    IncidentDigest digest = digest_of(docs);
    return captured_output([&](OutputSink& s) { return write_incident_digest_text(digest, top, names, s); });
  }
  static std::string json(const std::vector<std::string>& docs, std::size_t top = DIGEST_DEFAULT_TOP,
                          const SnapshotRefetch& refetch = nothing_again) {
    IncidentDigest digest = digest_of(docs);
    return captured_output(
        [&](OutputSink& s) { return write_incident_digest_json(digest, top, names, refetch, s); });
  }
};

// Two snapshots of one incident of alice: ep was checked and never hit, mem
// was hit in both (5 at most, written as a text), nproc in one; php ran hot in the first and idle in
// the second, one query came back, one URL was hammered.
const std::vector<std::string> ALICE = {
    R"({"uid": 1001, "incident_start_time": 1700000000, "dump_time": 1700000000,
        "snap_faults": {"ep": 0, "mem": 2, "nproc": 1},
        "snap_proc": {"a": {"CPU": "98.5", "MEM": "120", "CMD": "php"},
                      "b": {"CPU": "0.5", "MEM": "12", "CMD": "php"},
                      "c": {"CPU": "3", "MEM": "x", "CMD": "bash"}},
        "snap_sql": [["1", "db", "SELECT 1"], ["2", "db", "SELECT 2"]],
        "snap_http": [["1", "ex.org", "POST", "/wp-login.php", "HTTP/1.1", "1"]]})",
    R"({"uid": 1001, "incident_start_time": 1700000000, "dump_time": "1700000090",
        "snap_faults": {"mem": "5", "nproc": 0},
        "snap_proc": {"a": {"CPU": "0.0", "MEM": "100", "CMD": "php"}},
        "snap_sql": [["3", "db", "SELECT 2"], ["4", "db", "SELECT 2"]],
        "snap_http": [["1", "ex.org", "POST", "/wp-login.php", "HTTP/1.1", "1"],
                      ["2", "ex.org", "GET", "/", "HTTP/1.1", "1"]]})",
};

TEST_F(IncidentDigestTest, TextAndJsonOfOneIncident) {
  EXPECT_EQ(text(ALICE),
            "=== alice (uid 1001) 2023-11-14 22:13 \xe2\x80\x94 2023-11-14 22:14 (2 snapshots, 90s duration) ===\n"
            "  Faults: 2 of 2 (snapshots hit, largest value, fault)\n"
            "         2       5  mem\n"
            "         1       1  nproc\n"
            "  Processes: 2 of 2 (highest CPU, highest MEM, snapshots, command)\n"
            "      98.5     120       2  php\n"
            "         3       ?       1  bash\n"
            "  SQL queries: 1 of 1 (count, first at --timestamp and --snap-sql-item, query)\n"
            "         4  1700000000 0  SELECT 1\n"
            "  HTTP requests: 2 of 2 (count, domain, path)\n"
            "         2  ex.org  /wp-login.php\n"
            "         1  ex.org  /\n"
            "\n");
  EXPECT_EQ(json(ALICE, 1), R"({
  "data": {
    "incidents": [
      {
        "duration": 90,
        "faults": [
          {
            "largest": "5",
            "name": "mem",
            "snapshots": 2
          }
        ],
        "faults_error_bound": 0,
        "faults_exact": true,
        "from": 1700000000,
        "http": [
          {
            "count": 2,
            "domain": "ex.org",
            "key": "/wp-login.php",
            "path": "/wp-login.php"
          }
        ],
        "http_error_bound": 0,
        "http_exact": true,
        "processes": [
          {
            "cmd": "php",
            "max_cpu": 98.5,
            "max_mem": 120.0,
            "snapshots": 2
          }
        ],
        "processes_error_bound": 0,
        "processes_exact": true,
        "snapshots": 2,
        "sql": [
          {
            "count": 4,
            "fingerprint": "select ?",
            "index": 0,
            "query": "SELECT 1",
            "timestamp": 1700000000
          }
        ],
        "sql_error_bound": 0,
        "sql_exact": true,
        "to": 1700000090,
        "uid": 1001,
        "user": "alice"
      }
    ]
  },
  "success": 1
}
)");
}

// What a snapshot holds of the wrong type counts for nothing; the incident
// still counts the snapshot.
TEST_F(IncidentDigestTest, FallbacksForMissingAndMistypedContent) {
  struct Case {
    const char* name;
    std::string doc;
    std::string block;  // after the header line
  };
  const std::string at0 =
      "=== 0 (uid 0) 1970-01-01 00:00 \xe2\x80\x94 1970-01-01 00:00 (1 snapshots, 0s duration) ===\n";
  const std::vector<Case> cases = {
      {"not an object", "[1, 2]", at0 + "\n"},
      {"empty object", "{}", at0 + "\n"},
      {"sections of other types",
       R"({"snap_faults": [1], "snap_proc": ["x"], "snap_sql": {"a": 1}, "snap_http": "GET /"})", at0 + "\n"},
      {"entries of other types",
       R"({"snap_proc": {"a": 5, "b": {"CMD": 7, "CPU": "9"}, "c": {"CPU": "9"}},
           "snap_sql": [5, ["1", "db"], ["1", "db", 3]],
           "snap_http": [5, ["1", "d"], ["1", "d", "GET", 4]]})",
       at0 + "\n"},
      {"CPU and MEM texts that are not figures; those that are shown as written",
       R"({"snap_proc": {"a": {"CMD": "a", "CPU": "1e3", "MEM": "-1"}, "b": {"CMD": "b", "CPU": "", "MEM": "5%"},
                          "c": {"CMD": "c", "CPU": "1.", "MEM": ".5"}, "d": {"CMD": "d", "CPU": " 2", "MEM": "inf"},
                          "e": {"CMD": "e", "CPU": 50, "MEM": "0x10"},
                          "f": {"CMD": "f", "CPU": "007.25", "MEM": "3"}}})",
       at0 +
           "  Processes: 5 of 6 (highest CPU, highest MEM, snapshots, command)\n"
           "    007.25       3       1  f\n"
           "         ?       ?       1  a\n"
           "         ?      5%       1  b\n"
           "         ?       ?       1  c\n"
           "         ?       ?       1  d\n"
           "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(text({c.doc}), c.block);
  }
}

// Incidents are those of --stats: by start, then uid (a negative uid apart
// from 0), with start 0 for a snapshot without one.
TEST_F(IncidentDigestTest, IncidentsAreGroupedAndOrderedAsTheStatistics) {
  const std::string out = text({
      R"({"uid": 7, "incident_start_time": 600, "dump_time": 660})",
      R"({"uid": 3, "incident_start_time": 600, "dump_time": 900})",
      R"({"uid": -5, "incident_start_time": 600, "dump_time": 540})",
      R"({"uid": 3, "dump_time": 120})",
      R"({"uid": 3, "incident_start_time": "600", "dump_time": 700})",
  });
  EXPECT_EQ(out,
            "=== 3 (uid 3) 1970-01-01 00:00 \xe2\x80\x94 1970-01-01 00:02 (1 snapshots, 120s duration) ===\n\n"
            "=== -5 (uid -5) 1970-01-01 00:10 \xe2\x80\x94 1970-01-01 00:09 (1 snapshots, -60s duration) ===\n\n"
            "=== 3 (uid 3) 1970-01-01 00:10 \xe2\x80\x94 1970-01-01 00:15 (2 snapshots, 300s duration) ===\n\n"
            "=== 7 (uid 7) 1970-01-01 00:10 \xe2\x80\x94 1970-01-01 00:11 (1 snapshots, 60s duration) ===\n\n");
}

// Ties: faults by name, commands without a CPU figure last and then by
// snapshots and command, queries and URLs by where they were first seen.
TEST_F(IncidentDigestTest, ListsAreRankedWithTheirTieBreaks) {
  const std::vector<std::string> docs = {
      R"({"dump_time": 20, "snap_faults": {"b": 1, "a": 1},
          "snap_proc": {"1": {"CMD": "y"}, "2": {"CMD": "x"}, "3": {"CMD": "w", "CPU": "0"}, "4": {"CMD": "z"}},
          "snap_sql": [[0, 0, "SELECT late"], [0, 0, "SELECT early"]],
          "snap_http": [[0, "b.org", 0, "/"], [0, "a.org", 0, "/z"], [0, "a.org", 0, "/a"]]})",
      R"({"dump_time": 10, "snap_proc": {"1": {"CMD": "z"}, "2": {"CMD": "z"}},
          "snap_sql": [[0, 0, "SELECT x"], [0, 0, "SELECT early"], [0, 0, "SELECT late"]]})",
  };
  EXPECT_EQ(text(docs, 0),
            "=== 0 (uid 0) 1970-01-01 00:00 \xe2\x80\x94 1970-01-01 00:00 (2 snapshots, 20s duration) ===\n"
            "  Faults: 2 of 2 (snapshots hit, largest value, fault)\n"
            "         1       1  a\n"
            "         1       1  b\n"
            "  Processes: 4 of 4 (highest CPU, highest MEM, snapshots, command)\n"
            "         0       ?       1  w\n"
            "         ?       ?       2  z\n"
            "         ?       ?       1  x\n"
            "         ?       ?       1  y\n"
            "  SQL queries: 3 of 3 (count, first at --timestamp and --snap-sql-item, query)\n"
            "         2  10 1  SELECT early\n"
            "         2  10 2  SELECT late\n"
            "         1  10 0  SELECT x\n"
            "  HTTP requests: 3 of 3 (count, domain, path)\n"
            "         1  b.org  /\n"
            "         1  a.org  /z\n"
            "         1  a.org  /a\n"
            "\n");
  EXPECT_EQ(text(docs, 1),
            "=== 0 (uid 0) 1970-01-01 00:00 \xe2\x80\x94 1970-01-01 00:00 (2 snapshots, 20s duration) ===\n"
            "  Faults: 1 of 2 (snapshots hit, largest value, fault)\n"
            "         1       1  a\n"
            "  Processes: 1 of 4 (highest CPU, highest MEM, snapshots, command)\n"
            "         0       ?       1  w\n"
            "  SQL queries: 1 of 3 (count, first at --timestamp and --snap-sql-item, query)\n"
            "         2  10 1  SELECT early\n"
            "  HTTP requests: 1 of 3 (count, domain, path)\n"
            "         1  b.org  /\n"
            "\n");
}

// Texts from snapshots reach the terminal escaped, a query cut at 100
// characters and a command at 60, each with an ellipsis when cut.
TEST_F(IncidentDigestTest, TextsAreEscapedAndCutForTheTerminal) {
  const std::string query = "SELECT \xc3\xa9" + std::string(150, 'q');
  const std::string cmd = std::string(59, 'c') + "\xc3\xa9" + "tail";
  const std::string doc = R"({"uid": 1001, "snap_faults": {"\u001b[2J": 1},
      "snap_proc": {"a": {"CMD": ")" + cmd + R"("}, "b": {"CMD": "ok\u0085"}},
      "snap_sql": [[0, 0, ")" + query + R"("]],
      "snap_http": [[0, "e\nx", 0, "/\u001b"]]})";
  EXPECT_EQ(text({doc}),
            "=== alice (uid 1001) 1970-01-01 00:00 \xe2\x80\x94 1970-01-01 00:00 (1 snapshots, 0s duration) ===\n"
            "  Faults: 1 of 1 (snapshots hit, largest value, fault)\n"
            "         1       1  \\x1b[2J\n"
            "  Processes: 2 of 2 (highest CPU, highest MEM, snapshots, command)\n"
            "         ?       ?       1  " + std::string(59, 'c') + "\xc3\xa9\xe2\x80\xa6\n"
            "         ?       ?       1  ok\\x85\n"
            "  SQL queries: 1 of 1 (count, first at --timestamp and --snap-sql-item, query)\n"
            "         1  0 0  " + query.substr(0, 101) + "\xe2\x80\xa6\n"
            "  HTTP requests: 1 of 1 (count, domain, path)\n"
            "         1  e\\nx  /\\x1b\n"
            "\n");
}

// The collector writes a figure for every fault it checks: only a value that
// says "hit" counts the snapshot, and the largest one is kept as written.
TEST_F(IncidentDigestTest, FaultCountsOnlyTheSnapshotsInWhichItWasHit) {
  struct Case {
    const char* value;
    bool hit;
    const char* largest;  // as the JSON output writes it
  };
  const Case cases[] = {
      {"0", false, ""},        {"0.0", false, ""},     {R"("0")", false, ""},  {"false", false, ""},
      {"null", false, ""},     {R"("")", false, ""},   {R"("abc")", false, ""}, {"[1]", false, ""},
      {"3", true, "3"},        {R"("12")", true, R"("12")"}, {"true", true, "true"}, {"-2.5", true, "-2.5"},
  };
  for (const Case& c : cases) {
    IncidentDigest digest =
        digest_of({std::string(R"({"dump_time": 1, "snap_faults": {"ep": )") + c.value + "}}",
                   R"({"dump_time": 2, "snap_faults": {"ep": 0}})"});
    const std::vector<RankedIncident> incidents = digest.ranked(0);
    ASSERT_EQ(incidents.size(), 1u) << c.value;
    ASSERT_EQ(incidents[0].faults.size(), c.hit ? 1u : 0u) << c.value;
    EXPECT_EQ(incidents[0].fault_total, c.hit ? 1u : 0u) << c.value;
    if (!c.hit) continue;
    EXPECT_EQ(incidents[0].faults[0]->second.snapshots, 1u) << c.value;
    std::string largest;
    json::write(largest, incidents[0].faults[0]->second.largest.value(), json::Layout::Compact);
    EXPECT_EQ(largest, c.largest) << c.value;
  }
}

// A fault hit with several values shows the largest by number, as written;
// the section is left out when nothing was hit.
TEST_F(IncidentDigestTest, FaultShowsItsLargestValueAsWritten) {
  EXPECT_EQ(text({R"({"dump_time": 1, "snap_faults": {"ep": 29, "mem": true, "io": 0}})",
                  R"({"dump_time": 2, "snap_faults": {"ep": "30", "mem": 0, "io": "0"}})",
                  R"({"dump_time": 3, "snap_faults": {"ep": 4.5, "mem": 1}})"}),
            "=== 0 (uid 0) 1970-01-01 00:00 \xe2\x80\x94 1970-01-01 00:00 (3 snapshots, 3s duration) ===\n"
            "  Faults: 2 of 2 (snapshots hit, largest value, fault)\n"
            "         3      30  ep\n"
            "         2    true  mem\n"
            "\n");
  EXPECT_EQ(text({R"({"dump_time": 1, "snap_faults": {"cpu": 0, "ep": 0, "io": 0, "iops": 0, "mem": 0}})"}),
            "=== 0 (uid 0) 1970-01-01 00:00 \xe2\x80\x94 1970-01-01 00:00 (1 snapshots, 1s duration) ===\n"
            "\n");
}

// CPU and MEM with a unit are read as figures for ranking (a plain MEM figure
// is KiB) and shown as written; of equal figures written two ways, the same
// text stays whatever the order of the snapshots.
TEST_F(IncidentDigestTest, FiguresWithUnitsRankByValueAndShowAsWritten) {
  const std::vector<std::string> docs = {
      R"({"dump_time": 1, "snap_proc": {"a": {"CMD": "php", "CPU": "12%", "MEM": "547M"},
                                        "b": {"CMD": "mysqld", "CPU": "9.5", "MEM": "600000"},
                                        "c": {"CMD": "bash", "CPU": "1.5G%", "MEM": "2048K"}}})",
      R"({"dump_time": 2, "snap_proc": {"a": {"CMD": "php", "CPU": "3", "MEM": "1.5G"},
                                        "c": {"CMD": "bash", "MEM": "2M"}}})",
  };
  const std::string expected =
      "=== 0 (uid 0) 1970-01-01 00:00 \xe2\x80\x94 1970-01-01 00:00 (2 snapshots, 2s duration) ===\n"
      "  Processes: 3 of 3 (highest CPU, highest MEM, snapshots, command)\n"
      "       12%    1.5G       2  php\n"
      "       9.5  600000       1  mysqld\n"
      "         ?   2048K       2  bash\n"
      "\n";
  EXPECT_EQ(text(docs), expected);
  EXPECT_EQ(text({docs[1], docs[0]}), expected);
  const std::string out = json(docs);
  EXPECT_NE(out.find("\"cmd\": \"php\",\n            \"max_cpu\": 12.0,\n            \"max_mem\": 1572864.0,\n"),
            std::string::npos)
      << out;
}

// A command found in several processes of one snapshot counts that snapshot once.
TEST_F(IncidentDigestTest, CommandCountsSnapshotsNotProcesses) {
  const std::string out = json({
      R"({"dump_time": 1, "snap_proc": {"a": {"CMD": "php"}, "b": {"CMD": "php"}, "c": {"CMD": "php", "MEM": "7"}}})",
      R"({"dump_time": 2, "snap_proc": {"a": {"CMD": "php", "MEM": "5"}}})",
  });
  EXPECT_NE(out.find("\"cmd\": \"php\",\n            \"max_cpu\": null,\n            \"max_mem\": 7.0,\n"
                     "            \"snapshots\": 2\n"),
            std::string::npos)
      << out;
}

// Snapshots are counted each on its own and merged as they come, in whatever
// order the files were read: highest figures, first occurrences and counts
// come out the same for every order.
TEST_F(IncidentDigestTest, MergedCountsDoNotDependOnTheOrderOfSnapshots) {
  std::vector<std::string> docs = ALICE;
  docs.push_back(R"({"uid": 1001, "incident_start_time": 1700000000, "dump_time": 1699999990,
        "snap_faults": {"nproc": 1},
        "snap_proc": {"z": {"CPU": "7", "MEM": "130", "CMD": "bash"}, "y": {"CPU": "1", "CMD": "php"}},
        "snap_sql": [["9", "db", "SELECT 1"], ["8", "db", "SELECT 3"]],
        "snap_http": [["1", "ex.org", "GET", "/", "HTTP/1.1", "1"]]})");
  const std::vector<std::vector<std::size_t>> orders = {{0, 1, 2}, {2, 1, 0}, {1, 2, 0}, {2, 0, 1}};
  std::string first_json, first_text;
  for (const auto& order : orders) {
    std::vector<std::string> ordered;
    for (const std::size_t i : order) ordered.push_back(docs[i]);
    const std::string out = json(ordered, 0);
    if (first_json.empty()) {
      first_json = out;
      first_text = text(ordered, 0);
      // The group's example is the query first seen in the earliest snapshot.
      EXPECT_NE(first_json.find("\"count\": 6,\n            \"fingerprint\": \"select ?\",\n            \"index\": 0,\n"
                                "            \"query\": \"SELECT 1\",\n            \"timestamp\": 1699999990"),
                std::string::npos)
          << first_json;
      continue;
    }
    EXPECT_EQ(out, first_json) << order[0] << order[1] << order[2];
    EXPECT_EQ(text(ordered, 0), first_text) << order[0] << order[1] << order[2];
  }
}

// Queries longer than a group keeps of its example: shown cut in the text
// form; given whole in JSON when the snapshot of the example still holds it,
// otherwise as far as it was kept.
TEST_F(IncidentDigestTest, LongExamplesComeBackWhole) {
  const std::string tail(HEAVY_HITTER_EXAMPLE_CAP, 'h');
  const auto query = [&](char column, std::string_view end) {
    return std::string("SELECT ") + column + " FROM t WHERE x = '" + tail + std::string(end) + "'";
  };
  const std::string long_a = query('a', "1"), long_a2 = query('a', "2"), long_b = query('b', "1");
  const auto snapshot = [&](std::int64_t time, const std::vector<std::string>& queries) {
    std::string doc = R"({"uid": 1001, "dump_time": )" + std::to_string(time) + R"(, "snap_sql": [)";
    for (std::size_t i = 0; i < queries.size(); ++i) {
      doc += (i ? "," : "") + std::string(R"([0, 0, ")") + queries[i] + "\"]";
    }
    return doc + "]}";
  };
  const std::vector<std::string> docs = {snapshot(1, {long_b, long_a}), snapshot(2, {long_a2, long_a, long_a})};
  IncidentDigest digest = digest_of(docs);
  const auto ranked = digest.ranked(0);
  ASSERT_EQ(ranked.size(), 1u);
  ASSERT_EQ(ranked[0].queries.size(), 2u);
  EXPECT_EQ(ranked[0].queries[0]->count, 4u);
  EXPECT_EQ(ranked[0].queries[0]->key, "select a from t where x = ?");
  EXPECT_TRUE(ranked[0].queries[0]->example_cut);

  std::map<std::int64_t, json::Value> store = {{1, snapshot_document(docs[0])}, {2, snapshot_document(docs[1])}};
  std::vector<std::pair<std::int64_t, std::int64_t>> asked;
  const SnapshotRefetch refetch = [&](std::int64_t uid, std::int64_t time) -> std::optional<json::Value> {
    asked.emplace_back(uid, time);
    if (!store.contains(time)) return std::nullopt;
    return store[time];
  };
  const std::string whole = json(docs, 0, refetch);
  for (const std::string& q : {long_a, long_b}) EXPECT_NE(whole.find('"' + q + '"'), std::string::npos);
  EXPECT_EQ(whole.find('"' + long_a2 + '"'), std::string::npos);
  EXPECT_EQ(asked, (std::vector<std::pair<std::int64_t, std::int64_t>>{{1001, 1}}));

  // The example's snapshot now holds another text there: the kept bytes are given.
  store[1] = snapshot_document(snapshot(1, {long_b, "SELECT 1"}));
  const std::string changed = json(docs, 0, refetch);
  EXPECT_EQ(changed.find('"' + long_a + '"'), std::string::npos);
  EXPECT_NE(changed.find("\"query\": \"" + long_a.substr(0, HEAVY_HITTER_EXAMPLE_CAP) + "\""), std::string::npos);
  EXPECT_NE(changed.find('"' + long_b + '"'), std::string::npos);

  EXPECT_NE(text(docs).find("         4  1 1  " + long_a.substr(0, 100) + "\xe2\x80\xa6\n"), std::string::npos);
}

// Commands longer than their grouping key and alike in its bytes (a JVM's
// class path) count apart by their length and hash, and each together with
// itself over the snapshots; the JSON gives each whole, read again from the
// snapshot it was first seen in.
TEST_F(IncidentDigestTest, LongCommandsAlikeInTheirFirstBytesCountApart) {
  const std::string class_path = "java -cp " + std::string(DIGEST_KEY_CAP, 'j');
  const std::string worker = class_path + " a.Worker", mailer = class_path + " b.Worker", bare = class_path;
  const auto snapshot = [](std::int64_t time, const std::string& first, const std::string& second) {
    return R"({"uid": 1001, "dump_time": )" + std::to_string(time) + R"(, "snap_proc": {"1": {"CMD": ")" + first +
           R"("}, "2": {"CMD": ")" + second + R"("}}})";
  };
  const std::vector<std::string> docs = {snapshot(1, worker, mailer), snapshot(2, bare, worker)};
  std::map<std::int64_t, json::Value> store = {{1, snapshot_document(docs[0])}, {2, snapshot_document(docs[1])}};
  const SnapshotRefetch refetch = [&store](std::int64_t, std::int64_t time) -> std::optional<json::Value> {
    return store.at(time);
  };
  const auto out = json::parse(json(docs, 0, refetch), {});
  ASSERT_TRUE(out) << out.error().one_line();
  const auto& processes = out->find("data")->find("incidents")->items()[0].find("processes")->items();
  // No CPU figure: by snapshots, then by key (the shorter text first).
  const std::vector<std::pair<std::string, std::uint64_t>> expected = {{worker, 2}, {bare, 1}, {mailer, 1}};
  ASSERT_EQ(processes.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(processes[i].find("cmd")->as_string(), expected[i].first) << i;
    EXPECT_EQ(processes[i].find("snapshots")->as_uint(), expected[i].second) << i;
  }
}

// Past DIGEST_COUNTERS kinds of queries in an incident the counts are no
// longer exact: the heading and the JSON say so and by how much at most,
// and a query that came back far more often than any other still leads
// with a count no lower than its true one.
TEST_F(IncidentDigestTest, SectionBeyondItsCountersSaysItIsApproximate) {
  constexpr std::size_t HEAVY = 50;
  std::string doc = R"({"uid": 1001, "dump_time": 5, "snap_sql": [)";
  for (std::size_t i = 0; i < HEAVY; ++i) doc += R"([0, 0, "SELECT * FROM hot WHERE id = )" + std::to_string(i) + "\"],";
  for (std::size_t i = 0; i < 2 * DIGEST_COUNTERS; ++i) {
    doc += (i ? "," : "") + std::string(R"([0, 0, "SELECT c FROM t)") + std::to_string(i) + "\"]";
  }
  const std::string exact_doc = R"({"uid": 1001, "dump_time": 5, "snap_sql": [[0, 0, "SELECT 1"]]})";
  const std::vector<std::string> docs = {doc + "]}"};
  IncidentDigest digest = digest_of(docs);
  const auto ranked = digest.ranked(1);
  ASSERT_EQ(ranked.size(), 1u);
  EXPECT_FALSE(ranked[0].query_bound.exact);
  EXPECT_GE(ranked[0].query_bound.error, 1u);
  EXPECT_LT(ranked[0].query_bound.error, HEAVY);
  EXPECT_EQ(ranked[0].query_total, DIGEST_COUNTERS);
  ASSERT_EQ(ranked[0].queries.size(), 1u);
  EXPECT_EQ(ranked[0].queries[0]->key, "select * from hot where id = ?");
  EXPECT_GE(ranked[0].queries[0]->count, HEAVY);
  EXPECT_LE(ranked[0].queries[0]->count, HEAVY + ranked[0].query_bound.error);

  const std::string bound = std::to_string(ranked[0].query_bound.error);
  EXPECT_NE(text(docs, 1).find("  SQL queries: 1 of over 1000, counts up to " + bound +
                               " too high (count, first at --timestamp and --snap-sql-item, query)\n"),
            std::string::npos);
  const std::string out = json(docs, 1);
  EXPECT_NE(out.find("\"sql_error_bound\": " + bound + ",\n        \"sql_exact\": false,"), std::string::npos) << out;
  EXPECT_NE(json({exact_doc}).find("\"sql_error_bound\": 0,\n        \"sql_exact\": true,"), std::string::npos);
}

// Past DIGEST_COUNTERS faults or commands in an incident, as a fork bomb of
// random names leaves them, their counts are no longer exact: the headings
// and the JSON say so and by how much at most, and the fault and the command
// found in every snapshot still lead, with their figures.
TEST_F(IncidentDigestTest, FaultsAndCommandsBeyondTheirCountersSayTheyAreApproximate) {
  constexpr std::size_t SNAPSHOTS = 5, ONE_OFFS = 400, HOT_AT = 7;
  const std::string cpu[SNAPSHOTS] = {"12", "97.5", "3", "40", "8"};
  const std::string mem[SNAPSHOTS] = {"100", "300", "200", "50", "10"};
  const std::string fault[SNAPSHOTS] = {"3", R"("12")", "7", "2", "1"};
  std::vector<std::string> docs;
  for (std::size_t s = 0; s < SNAPSHOTS; ++s) {
    std::string faults = R"("mem": )" + fault[s], processes;
    for (std::size_t i = 0; i <= ONE_OFFS; ++i) {
      const std::string n = std::to_string(s * (ONE_OFFS + 1) + i);
      faults += R"(, "f)" + n + R"(": 1)";
      // Zero-padded keys: the hot process is at HOT_AT in any key order.
      std::string key = std::to_string(i);
      key.insert(0, 4 - key.size(), '0');
      processes += (i ? ", \"" : "\"") + key + "\": ";
      processes += i == HOT_AT ? R"({"CMD": "php-fpm: pool hot", "CPU": ")" + cpu[s] + R"(", "MEM": ")" + mem[s] + "\"}"
                               : R"({"CMD": "/tmp/.x/)" + n + "\"}";
    }
    docs.push_back(R"({"uid": 1001, "dump_time": )" + std::to_string(100 * (s + 1)) + R"(, "snap_faults": {)" + faults +
                   R"(}, "snap_proc": {)" + processes + "}}");
  }
  IncidentDigest digest = digest_of(docs);
  const auto ranked = digest.ranked(1);
  ASSERT_EQ(ranked.size(), 1u);
  const RankedIncident& incident = ranked[0];
  for (const CountBound& bound : {incident.fault_bound, incident.command_bound}) {
    EXPECT_FALSE(bound.exact);
    EXPECT_GE(bound.error, 1u);
    EXPECT_LT(bound.error, SNAPSHOTS);
  }
  EXPECT_EQ(incident.fault_total, DIGEST_COUNTERS);
  EXPECT_EQ(incident.command_total, DIGEST_COUNTERS);

  ASSERT_EQ(incident.faults.size(), 1u);
  const auto& [fault_name, hot_fault] = *incident.faults[0];
  EXPECT_EQ(fault_name.head, "mem");
  EXPECT_GE(hot_fault.snapshots, SNAPSHOTS);
  EXPECT_LE(hot_fault.snapshots, SNAPSHOTS + incident.fault_bound.error);
  std::string largest;
  json::write(largest, hot_fault.largest.value(), json::Layout::Compact);
  EXPECT_EQ(largest, R"("12")");

  ASSERT_EQ(incident.commands.size(), 1u);
  const auto& [command, hot] = *incident.commands[0];
  EXPECT_EQ(command.head, "php-fpm: pool hot");
  EXPECT_GE(hot.snapshots, SNAPSHOTS);
  EXPECT_LE(hot.snapshots, SNAPSHOTS + incident.command_bound.error);
  EXPECT_EQ(hot.figures.max_cpu.text, "97.5");
  EXPECT_EQ(hot.figures.max_mem.text, "300");
  EXPECT_EQ(hot.figures.first, (FirstSeen{100, HOT_AT}));

  const std::string fault_bound = std::to_string(incident.fault_bound.error);
  const std::string command_bound = std::to_string(incident.command_bound.error);
  const std::string out = text(docs, 1);
  EXPECT_NE(out.find("  Faults: 1 of over 1000, counts up to " + fault_bound +
                     " too high (snapshots hit, largest value, fault)\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("  Processes: 1 of over 1000, counts up to " + command_bound +
                     " too high (highest CPU, highest MEM, snapshots, command)\n"),
            std::string::npos)
      << out;
  const std::string as_json = json(docs, 1);
  EXPECT_NE(as_json.find("\"faults_error_bound\": " + fault_bound + ",\n        \"faults_exact\": false,"),
            std::string::npos)
      << as_json;
  EXPECT_NE(as_json.find("\"processes_error_bound\": " + command_bound + ",\n        \"processes_exact\": false,"),
            std::string::npos)
      << as_json;
}

// The incidents are set out in runs by two threads at once, each reading its
// whole texts again; the budget for them still runs in output order, and a
// run that needed more than the output before it left is set out again with
// the rest. Budgets end within and at the edges of the runs of several turns.
TEST_F(IncidentDigestTest, WholeTextsTakeTheBudgetInOutputOrder) {
  constexpr std::size_t RUN = DIGEST_JSON_RUN;
  constexpr std::size_t INCIDENTS = 4 * RUN + 3;
  const std::string head = "SELECT '" + std::string(HEAVY_HITTER_EXAMPLE_CAP, 'q');
  const auto query = [&](std::size_t i) { return head + "-tail-" + std::to_string(i) + "'"; };
  const std::uint64_t length = query(0).size();  // the shortest
  std::vector<std::string> docs;
  std::map<std::int64_t, json::Value> store;
  for (std::size_t i = 0; i < INCIDENTS; ++i) {
    const std::string time = std::to_string(1700000000 + 100 * i);
    docs.push_back(R"({"uid": 1001, "incident_start_time": )" + time + R"(, "dump_time": )" + time +
                   R"(, "snap_sql": [[0, 0, ")" + query(i) + R"("]]})");
    store.emplace(1700000000 + 100 * i, snapshot_document(docs.back()));
  }
  IncidentDigest digest = digest_of(docs);
  const SnapshotRefetch refetch = [&store](std::int64_t, std::int64_t time) -> std::optional<json::Value> {
    const auto it = store.find(time);
    if (it == store.end()) return std::nullopt;
    return it->second;
  };
  // The incidents whose query was given whole: only a whole text holds its tail.
  const auto given_whole = [](const std::string& out) {
    std::vector<std::size_t> whole;
    for (std::size_t at = out.find("-tail-"); at != std::string::npos; at = out.find("-tail-", at + 1)) {
      whole.push_back(std::stoul(out.substr(at + 6, 8)));
    }
    return whole;
  };
  for (const std::size_t whole : {std::size_t{0}, std::size_t{1}, RUN - 1, RUN, RUN + 1, 2 * RUN - 1, 2 * RUN,
                                  2 * RUN + 5, 3 * RUN, 4 * RUN + 1, INCIDENTS}) {
    // The budget counts bytes: a longer number makes a longer text.
    std::uint64_t bytes = 0;
    std::vector<std::size_t> expected;
    for (std::size_t i = 0; i < whole; ++i) {
      bytes += query(i).size();
      expected.push_back(i);
    }
    for (const std::uint64_t spare : {std::uint64_t{0}, length - 1}) {
      const std::string out = captured_output([&](OutputSink& s) {
        return write_incident_digest_json(digest, DIGEST_DEFAULT_TOP, names, refetch, s, bytes + spare);
      });
      EXPECT_EQ(given_whole(out), expected) << "budget for " << whole << " texts and " << spare << " bytes";
    }
  }
}

TEST_F(IncidentDigestTest, NoIncidents) {
  EXPECT_EQ(text({}), "No snapshots found.\n");
  EXPECT_EQ(json({}), "{\n  \"data\": {\n    \"incidents\": []\n  },\n  \"success\": 1\n}\n");
}

}  // namespace
}  // namespace kvostats
