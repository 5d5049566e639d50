// kvo-read-snapshot --digest run as an administrator runs it: a store of two
// accounts and three incidents laid over /var, an account database over /etc,
// the digest read as text and as JSON, and each query it points at fetched
// again with --snap-sql-item.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kvostats-core/base/json_reader.h"
#include "kvostats-core/testing/test_support.h"
#include "tests/e2e/e2e_support.h"

namespace kvostats::e2e {
namespace {

using testing::ProcessResult;
using testing::zlib_compress;

constexpr std::int64_t T0 = 1700000000;  // 2023-11-14 22:13:20 UTC
const std::map<std::string, std::string> ENV = {{"TZ", "UTC"}, {"KVO_LOG", ""}, {"NO_COLOR", "1"}};
const std::vector<std::string> DAY = {"--from", "2023-11-14 00:00", "--to", "2023-11-15 00:00"};

std::vector<std::string> command(std::vector<std::string> args) {
  args.insert(args.begin(), PROGRAM);
  return concat(std::move(args), DAY);
}

const std::string OPTIONS_QUERY = "SELECT option_name, option_value FROM wp_options WHERE autoload = 'yes'";
// Longer than the digest's 1 KiB grouping key: read again whole for JSON.
const std::string REPORT_QUERY = "SELECT /* report */ " + std::string(1100, 'r');

// alice (uid 2001) has two incidents: in the first, php-fpm runs hot in one
// snapshot and idle in the next, cpu and nproc are written as 0 (checked,
// not hit) in the second snapshot, the options query comes back in every
// snapshot and wp-login.php is hammered; uid 2002 has no account name.
void write_store(const Fixture& fx) {
  fx.add_accounts({"alice:x:2001:2001::/home/alice:/bin/sh"});
  fx.write(snapshot_path(2001, T0), zlib_compress(R"({"uid": 2001, "dump_time": 1700000000,
    "incident_start_time": 1700000000, "snap_faults": {"mem": 3, "nproc": 1},
    "snap_proc": {"1": {"PID": "11", "CPU": "97.5", "MEM": "210", "CMD": "php-fpm: pool alice"},
                  "2": {"PID": "12", "CPU": "0.0", "MEM": "4", "CMD": "bash"}},
    "snap_sql": [["1", "wp", ")" + OPTIONS_QUERY + R"("], ["2", "wp", "SELECT 1"]],
    "snap_http": [["11", "blog.example", "POST", "/wp-login.php", "HTTP/1.1", "2"],
                  ["11", "blog.example", "POST", "/wp-login.php", "HTTP/1.1", "2"]]})"));
  fx.write(snapshot_path(2001, T0 + 60), zlib_compress(R"({"uid": 2001, "dump_time": 1700000060,
    "incident_start_time": 1700000000, "snap_faults": {"cpu": 0, "mem": 1, "nproc": "0"},
    "snap_proc": {"1": {"PID": "11", "CPU": "0.3", "MEM": "200", "CMD": "php-fpm: pool alice"},
                  "3": {"PID": "13", "CPU": "n/a", "MEM": "1", "CMD": "wp-cron\u001b[2J"}},
    "snap_sql": [["3", "wp", "SELECT 1"], ["4", "wp", ")" + OPTIONS_QUERY + R"("]],
    "snap_http": [["11", "blog.example", "GET", "/wp-cron.php", "HTTP/1.1", "9"],
                  ["12", "blog.example", "POST", "/wp-login.php", "HTTP/1.1", "1"]]})"));
  // Plain text with its times as strings, and no process section.
  fx.write(snapshot_path(2001, T0 + 120), R"({"uid": 2001, "dump_time": "1700000120",
    "incident_start_time": "1700000000", "snap_faults": {"mem": 2},
    "snap_sql": [["5", "wp", ")" + OPTIONS_QUERY + R"("]],
    "snap_http": [["13", "blog.example", "POST", "/wp-login.php", "HTTP/1.1", "1"]]})");
  fx.write(snapshot_path(2001, T0 + 3600), zlib_compress(R"({"uid": 2001, "dump_time": 1700003600,
    "incident_start_time": 1700003600, "snap_faults": {"cpu": 1},
    "snap_sql": [["6", "wp", ")" + REPORT_QUERY + R"("]]})"));
  fx.write(snapshot_path(2002, T0 + 30), zlib_compress(R"({"uid": 2002, "dump_time": 1700000030,
    "incident_start_time": 1700000030, "snap_faults": {"io": 1},
    "snap_proc": {"9": {"PID": "9", "CPU": "12", "MEM": "50", "CMD": "rsync"}}})"));
}

// The block of alice's second incident, which no list length changes.
const std::string REPORT_INCIDENT =
    "=== alice (uid 2001) 2023-11-14 23:13 \xe2\x80\x94 2023-11-14 23:13 (1 snapshots, 0s duration) ===\n"
    "  Faults: 1 of 1 (snapshots hit, largest value, fault)\n"
    "         1       1  cpu\n"
    "  SQL queries: 1 of 1 (count, first at --timestamp and --snap-sql-item, query)\n"
    "         1  1700003600 0  " + REPORT_QUERY.substr(0, 100) + "\xe2\x80\xa6\n"
    "\n";

const std::string TEXT =
    "=== alice (uid 2001) 2023-11-14 22:13 \xe2\x80\x94 2023-11-14 22:15 (3 snapshots, 120s duration) ===\n"
    "  Faults: 2 of 2 (snapshots hit, largest value, fault)\n"
    "         3       3  mem\n"
    "         1       1  nproc\n"
    "  Processes: 3 of 3 (highest CPU, highest MEM, snapshots, command)\n"
    "      97.5     210       2  php-fpm: pool alice\n"
    "       0.0       4       1  bash\n"
    "         ?       1       1  wp-cron\\x1b[2J\n"
    "  SQL queries: 2 of 2 (count, first at --timestamp and --snap-sql-item, query)\n"
    "         3  1700000000 0  " + OPTIONS_QUERY + "\n"
    "         2  1700000000 1  SELECT 1\n"
    "  HTTP requests: 2 of 2 (count, domain, path)\n"
    "         4  blog.example  /wp-login.php\n"
    "         1  blog.example  /wp-cron.php\n"
    "\n"
    "=== 2002 (uid 2002) 2023-11-14 22:13 \xe2\x80\x94 2023-11-14 22:13 (1 snapshots, 0s duration) ===\n"
    "  Faults: 1 of 1 (snapshots hit, largest value, fault)\n"
    "         1       1  io\n"
    "  Processes: 1 of 1 (highest CPU, highest MEM, snapshots, command)\n"
    "        12      50       1  rsync\n"
    "\n" +
    REPORT_INCIDENT;

const std::string JSON = R"({
  "data": {
    "incidents": [
      {
        "duration": 120,
        "faults": [
          {
            "largest": 3,
            "name": "mem",
            "snapshots": 3
          },
          {
            "largest": 1,
            "name": "nproc",
            "snapshots": 1
          }
        ],
        "from": 1700000000,
        "http": [
          {
            "count": 4,
            "domain": "blog.example",
            "path": "/wp-login.php"
          },
          {
            "count": 1,
            "domain": "blog.example",
            "path": "/wp-cron.php"
          }
        ],
        "processes": [
          {
            "cmd": "php-fpm: pool alice",
            "max_cpu": 97.5,
            "max_mem": 210.0,
            "snapshots": 2
          },
          {
            "cmd": "bash",
            "max_cpu": 0.0,
            "max_mem": 4.0,
            "snapshots": 1
          },
          {
            "cmd": "wp-cron\u001b[2J",
            "max_cpu": null,
            "max_mem": 1.0,
            "snapshots": 1
          }
        ],
        "snapshots": 3,
        "sql": [
          {
            "count": 3,
            "index": 0,
            "query": ")" + OPTIONS_QUERY + R"(",
            "timestamp": 1700000000
          },
          {
            "count": 2,
            "index": 1,
            "query": "SELECT 1",
            "timestamp": 1700000000
          }
        ],
        "to": 1700000120,
        "uid": 2001,
        "user": "alice"
      },
      {
        "duration": 0,
        "faults": [
          {
            "largest": 1,
            "name": "io",
            "snapshots": 1
          }
        ],
        "from": 1700000030,
        "http": [],
        "processes": [
          {
            "cmd": "rsync",
            "max_cpu": 12.0,
            "max_mem": 50.0,
            "snapshots": 1
          }
        ],
        "snapshots": 1,
        "sql": [],
        "to": 1700000030,
        "uid": 2002,
        "user": null
      },
      {
        "duration": 0,
        "faults": [
          {
            "largest": 1,
            "name": "cpu",
            "snapshots": 1
          }
        ],
        "from": 1700003600,
        "http": [],
        "processes": [],
        "snapshots": 1,
        "sql": [
          {
            "count": 1,
            "index": 0,
            "query": ")" + REPORT_QUERY + R"(",
            "timestamp": 1700003600
          }
        ],
        "to": 1700003600,
        "uid": 2001,
        "user": "alice"
      }
    ]
  },
  "success": 1
}
)";

TEST(ReadSnapshotDigest, TextAndJsonTellTheSameIncidents) {
  Fixture fx;
  write_store(fx);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"text", {"--digest"}, TEXT},
      {"JSON", {"--digest", "--json"}, JSON},
      {"--top 0 lists all, as many as there are", {"--digest", "--top", "0"}, TEXT},
      {"--compact changes nothing", {"--digest", "-j", "--compact"}, JSON},
      {"nothing in range", {"--digest", "--id", "2003"}, "No snapshots found.\n"},
      {"nothing in range, JSON", {"--digest", "--id", "2003", "-j"},
       "{\n  \"data\": {\n    \"incidents\": []\n  },\n  \"success\": 1\n}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProcessResult r = fx.run(command(c.args), {}, ENV);
    EXPECT_EQ(r.exit_code(), 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c.out);
  }
}

TEST(ReadSnapshotDigest, TopUserAndOutputApply) {
  Fixture fx;
  write_store(fx);
  const ProcessResult top = fx.run(command({"--digest", "--top", "1", "--user", "alice"}), {}, ENV);
  EXPECT_EQ(top.exit_code(), 0);
  EXPECT_EQ(top.out,
            "=== alice (uid 2001) 2023-11-14 22:13 \xe2\x80\x94 2023-11-14 22:15 (3 snapshots, 120s duration) ===\n"
            "  Faults: 1 of 2 (snapshots hit, largest value, fault)\n"
            "         3       3  mem\n"
            "  Processes: 1 of 3 (highest CPU, highest MEM, snapshots, command)\n"
            "      97.5     210       2  php-fpm: pool alice\n"
            "  SQL queries: 1 of 2 (count, first at --timestamp and --snap-sql-item, query)\n"
            "         3  1700000000 0  " + OPTIONS_QUERY + "\n"
            "  HTTP requests: 1 of 2 (count, domain, path)\n"
            "         4  blog.example  /wp-login.php\n"
            "\n" +
                REPORT_INCIDENT);
  const ProcessResult to_file = fx.run(command({"--digest", "-j", "-o", "/var/digest.json"}), {}, ENV);
  EXPECT_EQ(to_file.exit_code(), 0);
  EXPECT_EQ(to_file.out, "");
  EXPECT_EQ(testing::read_file(fx.written("/var/digest.json")), JSON);
}

// The options that name other outputs win over --digest, and its outputs stay as they were.
TEST(ReadSnapshotDigest, OtherOutputsWinOverIt) {
  Fixture fx;
  write_store(fx);
  const std::vector<std::vector<std::string>> winners = {
      {"--list"}, {"--list", "--json"}, {"--stats"}, {"--stats", "--json"}, {"--summary"}, {"--summary", "--json"},
      {"--timestamp", "1700000000", "--id", "2001", "--snap-sql-item", "0", "--json"},
      {"--snap-sql-item", "0"}};
  for (const auto& args : winners) {
    SCOPED_TRACE(args.front());
    const ProcessResult alone = fx.run(command(args), {}, ENV);
    const ProcessResult with_digest = fx.run(command(concat(args, {"--digest", "--top", "1"})), {}, ENV);
    EXPECT_EQ(with_digest.exit_code(), alone.exit_code());
    EXPECT_EQ(with_digest.out, alone.out);
    EXPECT_EQ(with_digest.err, alone.err);
  }
}

// Every query the digest lists is where it says: --timestamp and
// --snap-sql-item fetch exactly its text, the long one included.
TEST(ReadSnapshotDigest, ListedQueriesAreFetchedByTheirCoordinates) {
  Fixture fx;
  write_store(fx);
  const ProcessResult r = fx.run(command({"--digest", "--json", "--top", "0"}), {}, ENV);
  ASSERT_EQ(r.exit_code(), 0) << r.err;
  const auto digest = json::parse(r.out, {});
  ASSERT_TRUE(digest) << digest.error().one_line();
  std::size_t fetched = 0;
  for (const json::Value& incident : digest->find("data")->find("incidents")->items()) {
    const std::string uid = std::to_string(incident.find("uid")->as_uint());
    for (const json::Value& query : incident.find("sql")->items()) {
      const std::string t = std::to_string(query.find("timestamp")->as_uint());
      const std::string n = std::to_string(query.find("index")->as_uint());
      const ProcessResult item = fx.run({PROGRAM, "--timestamp", t, "--id", uid, "--snap-sql-item", n, "--json"}, {}, ENV);
      ASSERT_EQ(item.exit_code(), 0) << item.err;
      const auto entry = json::parse(item.out, {});
      ASSERT_TRUE(entry) << entry.error().one_line();
      const json::Value* data = entry->find("data");
      ASSERT_NE(data, nullptr) << item.out;
      ASSERT_TRUE(data->is_array() && data->items().size() == 3) << item.out;
      EXPECT_EQ(data->items()[2].as_string(), query.find("query")->as_string());
      ++fetched;
    }
  }
  EXPECT_EQ(fetched, 3u);
}

// Documents that are not objects, sections that are missing or of another
// type, MEM texts that are not figures: counted for what they hold (a CPU
// of "50%" is one). A
// document without a uid falls to uid 0, whose account is root.
TEST(ReadSnapshotDigest, FallbacksCountForNothing) {
  Fixture fx;
  fx.write(snapshot_path(2001, T0), "[1, 2]");
  fx.write(snapshot_path(2002, T0), R"({"uid": 2002, "dump_time": 1700000000, "snap_faults": [],
    "snap_proc": {"a": {"CMD": "x", "CPU": "50%", "MEM": "1e3"}, "b": 7}, "snap_sql": "SELECT 1",
    "snap_http": [["1", "only.domain"]]})");
  const ProcessResult r = fx.run(command({"--digest"}), {}, ENV);
  EXPECT_EQ(r.exit_code(), 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "=== root (uid 0) 1970-01-01 00:00 \xe2\x80\x94 1970-01-01 00:00 (1 snapshots, 0s duration) ===\n"
            "\n"
            "=== 2002 (uid 2002) 1970-01-01 00:00 \xe2\x80\x94 2023-11-14 22:13 (1 snapshots, 1700000000s duration) ===\n"
            "  Processes: 1 of 1 (highest CPU, highest MEM, snapshots, command)\n"
            "       50%       ?       1  x\n"
            "\n");
}

// A range whose documents the retained-heap cap would refuse (2.6 GB
// estimated, 1.3 GB held as values) is digested whole within 1 GiB of address
// space: each snapshot is folded in and released as it is read.
TEST(ReadSnapshotDigest, DocumentsBeyondTheRetainedHeapCapAreDigestedInBoundedMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
#endif
  constexpr std::int64_t FILES = 24, QUERIES = 100000, ZEROS = 3000000;
  std::string doc = R"({"uid": 2001, "dump_time": 1700000000, "incident_start_time": 1700000000, "snap_sql": [)";
  for (std::int64_t i = 0; i < QUERIES; ++i) doc += i == 0 ? R"(["1","d","SELECT 1"])" : R"(,["1","d","SELECT 1"])";
  doc += R"(], "padding": [)";
  for (std::int64_t i = 0; i < ZEROS; ++i) doc += i == 0 ? "0" : ",0";
  doc += "]}";
  ASSERT_LE(doc.size(), 8388608u);
  Fixture fx;
  const std::string compressed = zlib_compress(doc);
  for (std::int64_t i = 0; i < FILES; ++i) fx.write(snapshot_path(2001, T0 + i), compressed);
  const ProcessResult r = fx.run_shell("ulimit -v 1048576 && exec \"$@\"", command({"--digest", "--id", "2001"}), ENV);
  EXPECT_EQ(r.exit_code(), 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "=== 2001 (uid 2001) 2023-11-14 22:13 \xe2\x80\x94 2023-11-14 22:13 (24 snapshots, 0s duration) ===\n"
                   "  SQL queries: 1 of 1 (count, first at --timestamp and --snap-sql-item, query)\n"
                   "    2400000  1700000000 0  SELECT 1\n"
                   "\n");
}

}  // namespace
}  // namespace kvostats::e2e
