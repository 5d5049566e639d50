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
// Its fingerprint, cut at 1 KiB with an ellipsis.
const std::string REPORT_FINGERPRINT = "select " + std::string(1014, 'r') + "\xe2\x80\xa6";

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
        "faults_error_bound": 0,
        "faults_exact": true,
        "from": 1700000000,
        "http": [
          {
            "count": 4,
            "domain": "blog.example",
            "key": "/wp-login.php",
            "path": "/wp-login.php"
          },
          {
            "count": 1,
            "domain": "blog.example",
            "key": "/wp-cron.php",
            "path": "/wp-cron.php"
          }
        ],
        "http_error_bound": 0,
        "http_exact": true,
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
        "processes_error_bound": 0,
        "processes_exact": true,
        "snapshots": 3,
        "sql": [
          {
            "count": 3,
            "fingerprint": "select option_name, option_value from wp_options where autoload = ?",
            "index": 0,
            "query": ")" + OPTIONS_QUERY + R"(",
            "timestamp": 1700000000
          },
          {
            "count": 2,
            "fingerprint": "select ?",
            "index": 1,
            "query": "SELECT 1",
            "timestamp": 1700000000
          }
        ],
        "sql_error_bound": 0,
        "sql_exact": true,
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
        "faults_error_bound": 0,
        "faults_exact": true,
        "from": 1700000030,
        "http": [],
        "http_error_bound": 0,
        "http_exact": true,
        "processes": [
          {
            "cmd": "rsync",
            "max_cpu": 12.0,
            "max_mem": 50.0,
            "snapshots": 1
          }
        ],
        "processes_error_bound": 0,
        "processes_exact": true,
        "snapshots": 1,
        "sql": [],
        "sql_error_bound": 0,
        "sql_exact": true,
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
        "faults_error_bound": 0,
        "faults_exact": true,
        "from": 1700003600,
        "http": [],
        "http_error_bound": 0,
        "http_exact": true,
        "processes": [],
        "processes_error_bound": 0,
        "processes_exact": true,
        "snapshots": 1,
        "sql": [
          {
            "count": 1,
            "fingerprint": ")" + REPORT_FINGERPRINT + R"(",
            "index": 0,
            "query": ")" + REPORT_QUERY + R"(",
            "timestamp": 1700003600
          }
        ],
        "sql_error_bound": 0,
        "sql_exact": true,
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

// Texts from the accounts may carry characters that reorder or break the
// lines around them: a right-to-left override in a command makes "exe.txt"
// read as "txt.exe", a right-to-left mark hides in a query, a line separator
// splits a path. The digest's text shows each of them as an escape; its JSON
// gives them as they are.
TEST(ReadSnapshotDigest, BidiControlsAndLineSeparatorsAreEscapedInText) {
  Fixture fx;
  fx.add_accounts({"\xe2\x80\xaemallory:x:2003:2003::/home/m:/bin/sh"});
  fx.write(snapshot_path(2003, T0), zlib_compress(R"({"uid": 2003, "dump_time": 1700000000,
    "incident_start_time": 1700000000, "snap_faults": {"ep": 2},
    "snap_proc": {"1": {"PID": "1", "CPU": "5", "MEM": "1", "CMD": "run \u202etxt.exe"}},
    "snap_sql": [["1", "wp", "SELECT 1\u200f"]],
    "snap_http": [["1", "a\u2029.example", "GET", "/x\u2028y", "HTTP/1.1", "1"]]})"));
  const ProcessResult text = fx.run(command({"--digest"}), {}, ENV);
  EXPECT_EQ(text.exit_code(), 0);
  EXPECT_EQ(text.out,
            "=== \\u202emallory (uid 2003) 2023-11-14 22:13 \xe2\x80\x94 2023-11-14 22:13 (1 snapshots, 0s duration) ===\n"
            "  Faults: 1 of 1 (snapshots hit, largest value, fault)\n"
            "         1       2  ep\n"
            "  Processes: 1 of 1 (highest CPU, highest MEM, snapshots, command)\n"
            "         5       1       1  run \\u202etxt.exe\n"
            "  SQL queries: 1 of 1 (count, first at --timestamp and --snap-sql-item, query)\n"
            "         1  1700000000 0  SELECT 1\\u200f\n"
            "  HTTP requests: 1 of 1 (count, domain, path)\n"
            "         1  a\\u2029.example  /x\\u2028y\n"
            "\n");
  const ProcessResult json = fx.run(command({"--digest", "--json"}), {}, ENV);
  EXPECT_EQ(json.exit_code(), 0);
  for (const std::string raw : {"run \xe2\x80\xaetxt.exe", "SELECT 1\xe2\x80\x8f", "/x\xe2\x80\xa8y"}) {
    EXPECT_NE(json.out.find(raw), std::string::npos) << raw;
  }
}

// A DBA counts the same query with other values as one query, and a web
// server's operator the same page asked with other parameters as one page:
// each pair lands in one account's snapshot, and the digest groups it or not.
TEST(ReadSnapshotDigest, RepeatedQueriesAndRequestsGroupAsTheyAreCounted) {
  struct Case {
    bool sql;  // else an HTTP path, on `domain` for the second
    std::string first, second;
    bool together;
    std::string domain = "shop.example";
  };
  const std::vector<Case> cases = {
      {true, "SELECT * FROM t WHERE id = 1", "SELECT * FROM t WHERE id = 42", true},
      {true, "SELECT * FROM t WHERE name = 'bob'", R"(select *  from T where NAME = "o'hara")", true},
      {true, "SELECT * FROM t WHERE id IN (1, 2, 3)", "SELECT * FROM t WHERE id in (7)", true},
      {true, "UPDATE t SET a = 0xFF, b = -1.5e3", "UPDATE t SET a = X'0A', b = 7", true},
      {true, "INSERT INTO t VALUES (1, 'a'), (2, 'b')", "INSERT INTO t VALUES (3, 'c')", true},
      {true, "SELECT 1 /* from cron */", "SELECT\n\t2 -- from php\n", true},
      {true, "SELECT * FROM t1", "SELECT * FROM t2", false},
      {true, "SELECT a FROM t", "SELECT b FROM t", false},
      {true, "SELECT * FROM `Users`", "SELECT * FROM `users`", false},
      {true, "SELECT * FROM t WHERE id = 1", "DELETE FROM t WHERE id = 1", false},
      {true, "SELECT * FROM t WHERE a IN (SELECT b FROM u)", "SELECT * FROM t WHERE a IN (1)", false},
      {true, "SELECT * FROM t WHERE a = 'x'", "SELECT * FROM t WHERE a = x", false},
      {false, "/search?q=shoes&page=2", "/search?q=hats&page=9", true},
      {false, "/a?x=1#top", "/a?x=2", true},
      {false, "/search?q=1", "/search?page=1", false},
      {false, "/wp-login.php", "/wp-admin.php", false},
      {false, "/a?x=1", "/a?x=1", false, "other.example"},
  };
  const auto quoted = [](const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
      if (c == '"' || c == '\\') out += '\\';
      if (c == '\n') { out += "\\n"; continue; }
      if (c == '\t') { out += "\\t"; continue; }
      out += c;
    }
    return out + "\"";
  };
  Fixture fx;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const auto uid = static_cast<std::uint32_t>(3000 + i);
    std::string doc = R"({"uid": )" + std::to_string(uid) + R"(, "dump_time": 1700000000, )";
    doc += c.sql ? R"("snap_sql": [["1", "db", )" + quoted(c.first) + R"(], ["2", "db", )" + quoted(c.second) + "]]}"
                 : R"("snap_http": [["1", "shop.example", "GET", )" + quoted(c.first) + R"(, "HTTP/1.1", "1"], )" +
                       R"(["2", ")" + c.domain + R"(", "GET", )" + quoted(c.second) + R"(, "HTTP/1.1", "1"]]})";
    fx.write(snapshot_path(uid, T0), doc);
  }
  const ProcessResult r = fx.run(command({"--digest", "--json", "--top", "0"}), {}, ENV);
  ASSERT_EQ(r.exit_code(), 0) << r.err;
  const auto digest = json::parse(r.out, {});
  ASSERT_TRUE(digest) << digest.error().one_line();
  const auto& incidents = digest->find("data")->find("incidents")->items();
  ASSERT_EQ(incidents.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.first + " / " + c.second);
    const json::Value& incident = incidents[i];
    ASSERT_EQ(incident.find("uid")->as_uint(), 3000 + i);
    const auto& groups = incident.find(c.sql ? "sql" : "http")->items();
    ASSERT_EQ(groups.size(), c.together ? 1u : 2u);
    EXPECT_EQ(groups[0].find("count")->as_uint(), c.together ? 2u : 1u);
    // The example is the first of the group, whole, where its coordinates say.
    EXPECT_EQ(groups[0].find(c.sql ? "query" : "path")->as_string(), c.first);
    if (c.sql) {
      EXPECT_EQ(groups[0].find("index")->as_uint(), 0u);
    }
  }
}

// One snapshot with 1100 commands of random names and as many faults, as a
// fork bomb or a hostile collector leaves them: each list keeps 1000
// counters, and the text and the JSON say that its counts are no longer
// exact, by the same bound, which every listed count stays within.
TEST(ReadSnapshotDigest, ListsBeyondTheirCountersSayTheyAreApproximate) {
  constexpr int ENTRIES = 1100;
  std::string faults, processes;
  for (int i = 0; i < ENTRIES; ++i) {
    const std::string n = std::to_string(i);
    faults += (i ? R"(, "f)" : R"("f)") + n + R"(": 1)";
    processes += (i ? R"(, ")" : R"(")") + n + R"(": {"PID": ")" + n + R"(", "CMD": "/tmp/.x/)" + n + R"("})";
  }
  Fixture fx;
  fx.write(snapshot_path(2001, T0), zlib_compress(R"({"uid": 2001, "dump_time": 1700000000,
    "incident_start_time": 1700000000, "snap_faults": {)" + faults + R"(}, "snap_proc": {)" + processes + "}}"));
  const ProcessResult json_run = fx.run(command({"--digest", "--json", "--top", "0"}), {}, ENV);
  ASSERT_EQ(json_run.exit_code(), 0) << json_run.err;
  const auto digest = json::parse(json_run.out, {});
  ASSERT_TRUE(digest) << digest.error().one_line();
  const auto incidents = digest->find("data")->find("incidents")->items();
  ASSERT_EQ(incidents.size(), 1u);
  const ProcessResult text = fx.run(command({"--digest", "--top", "1"}), {}, ENV);
  ASSERT_EQ(text.exit_code(), 0) << text.err;
  struct List {
    const char* member;
    const char* heading;
  };
  for (const List& list : {List{"faults", "  Faults: 1 of over 1000, counts up to "},
                           List{"processes", "  Processes: 1 of over 1000, counts up to "}}) {
    SCOPED_TRACE(list.member);
    const std::string name = list.member;
    EXPECT_FALSE(incidents[0].find(name + "_exact")->as_bool());
    const std::uint64_t bound = incidents[0].find(name + "_error_bound")->as_uint();
    EXPECT_GE(bound, 1u);
    const auto& entries = incidents[0].find(name)->items();
    EXPECT_EQ(entries.size(), 1000u);
    for (const json::Value& entry : entries) EXPECT_LE(entry.find("snapshots")->as_uint(), 1 + bound);
    EXPECT_NE(text.out.find(list.heading + std::to_string(bound) + " too high ("), std::string::npos) << text.out;
  }
}

// Forty files holding fifteen million queries, each a kind of its own, as a
// store of SQL with literal values looks once it is grouped, and one query
// that came back about 2000 times in each file with other values: digested
// with 1000 counters per list within 384 MiB of address space (the program's
// heap, the arenas and stacks of its threads, its mappings; it took about
// 2 GB before the counters), and the same with every counter listed. Takes
// a few minutes; its suite ends in "Long" so that quick runs can leave it
// out (ctest -E Long).
TEST(ReadSnapshotDigestLong, DistinctQueryStoreIsDigestedInBoundedMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
#endif
  constexpr std::int64_t FILES = 40, QUERIES = 375000, HOT_EVERY = 187;
  // Entries as short as the 8 MiB per-file cap needs: a table named by five
  // base-36 digits, unique over the store.
  const auto table = [](std::int64_t n) {
    std::string name = "t";
    for (int i = 0; i < 5; ++i, n /= 36) name += "0123456789abcdefghijklmnopqrstuvwxyz"[n % 36];
    return name;
  };
  std::uint64_t hot = 0;
  Fixture fx;
  std::string doc;
  for (std::int64_t f = 0; f < FILES; ++f) {
    doc = R"({"uid": 2001, "dump_time": )" + std::to_string(T0 + f) +
          R"(, "incident_start_time": 1700000000, "snap_sql": [)";
    for (std::int64_t q = 0; q < QUERIES; ++q) {
      doc += q == 0 ? "[0,0,\"SELECT " : ",[0,0,\"SELECT ";
      if (q % HOT_EVERY == 0) {
        doc += std::to_string(q);
        ++hot;
      } else {
        doc += table(f * QUERIES + q);
      }
      doc += "\"]";
    }
    doc += "]}";
    ASSERT_LE(doc.size(), 8388608u);
    fx.write(snapshot_path(2001, T0 + f), zlib_compress(doc));
  }
  const std::string limit = "ulimit -v 393216 && exec \"$@\"";
  const ProcessResult text = fx.run_shell(limit, command({"--digest", "--top", "1"}), ENV);
  EXPECT_EQ(text.exit_code(), 0);
  EXPECT_EQ(text.err, "");
  // The query asked in every file leads, its count at most the bound too high.
  const std::string head = "  SQL queries: 1 of over 1000, counts up to ";
  const std::size_t at = text.out.find(head);
  ASSERT_NE(at, std::string::npos) << text.out;
  const std::uint64_t bound = std::stoull(text.out.substr(at + head.size()));
  EXPECT_LT(bound, hot);
  const std::string line = text.out.substr(text.out.find('\n', at) + 1);
  EXPECT_NE(line.find("  SELECT 0\n"), std::string::npos) << line;
  const std::uint64_t count = std::stoull(line);
  EXPECT_GE(count, hot);
  EXPECT_LE(count, hot + bound);

  const ProcessResult all = fx.run_shell(limit, command({"--digest", "--top", "0", "--json"}), ENV);
  EXPECT_EQ(all.exit_code(), 0);
  EXPECT_EQ(all.err, "");
  const auto digest = json::parse(all.out, {});
  ASSERT_TRUE(digest) << digest.error().one_line();
  const auto incidents = digest->find("data")->find("incidents")->items();
  ASSERT_EQ(incidents.size(), 1u);
  const json::Value& incident = incidents[0];
  EXPECT_EQ(incident.find("sql")->items().size(), 1000u);
  EXPECT_FALSE(incident.find("sql_exact")->as_bool());
  EXPECT_EQ(incident.find("sql_error_bound")->as_uint(), bound);
  EXPECT_EQ(incident.find("snapshots")->as_uint(), std::uint64_t{FILES});
}

}  // namespace
}  // namespace kvostats::e2e
