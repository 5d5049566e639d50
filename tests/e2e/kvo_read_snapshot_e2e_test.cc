// kvo-read-snapshot run as an administrator runs it: a snapshot store and an
// account database laid over /var and /etc of a private mount namespace, the
// built program started with real arguments, its streams, exit status and
// output file checked as the user sees them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kvostats-core/base/unique_fd.h"
#include "kvostats-core/testing/test_support.h"
#include "tests/e2e/e2e_support.h"

namespace kvostats::e2e {
namespace {

using testing::ProcessResult;
using testing::zlib_compress;
using Env = std::map<std::string, std::string>;

// Every snapshot name and expected time below is T0 plus an offset, so T0 + 60 is the 1700000060
// that the listings print for uid 1002.
constexpr std::int64_t T0 = 1700000000;  // 2023-11-14 22:13:20 UTC
// The program's whole standard error when a write meets ENOSPC (os error 28), as on /dev/full;
// each full-device case compares against it exactly.
constexpr std::string_view NO_SPACE = "Error: No space left on device (os error 28)\n";

// Every run: local time UTC, the default diagnostics filter, plain lines;
// `extra` adds or (with an empty value) removes variables.
Env env_with(const Env& extra = {}) {
  Env env = {{"TZ", "UTC"}, {"KVO_LOG", ""}, {"NO_COLOR", "1"}};
  // Later entries overwrite the base, so {"KVO_LOG", "debug"} replaces the empty filter rather
  // than adding a second variable.
  for (const auto& [name, value] : extra) env[name] = value;
  return env;
}

// Only the program path is prepended; unlike the digest tests, no range is added, so each case
// names its own range or --timestamp.
std::vector<std::string> command(std::vector<std::string> args) {
  args.insert(args.begin(), PROGRAM);
  return args;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text (at + to.size()), so a replacement that contains
  // `from` is not rescanned; it is only used to put LONG_QUERY or its cut form in place of
  // "@QUERY@".
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string spaces(std::size_t n) { return std::string(n, ' '); }

// Checks that every line of `err` is a plain diagnostics line
// ("2024-03-05T14:07:09.123456Z  WARN text") and returns them as
// "WARN text", sorted (the store's listing order is the file system's).
std::vector<std::string> diagnostics(const std::string& err) {
  // The level is padded to five characters, so " INFO" and " WARN" carry a leading blank; the time
  // must have exactly six fractional digits and end in Z.
  static const std::regex LINE(
      R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{6}Z (TRACE|DEBUG| INFO| WARN|ERROR) (.*))");
  std::vector<std::string> events;
  // A last line without a newline is flagged but still parsed, because the loop below treats the
  // end of the text as a line end.
  if (!err.empty() && err.back() != '\n') ADD_FAILURE() << "unterminated diagnostics: " << err;
  std::size_t start = 0;
  while (start < err.size()) {
    // find returns npos on an unterminated last line; the min clamps it to the text's end so
    // substr takes the rest.
    const std::size_t end = std::min(err.find('\n', start), err.size());
    const std::string line = err.substr(start, end - start);
    std::smatch m;
    if (std::regex_match(line, m, LINE)) {
      std::string level = m[1];
      // Drops the padding blank so " WARN" and "ERROR" both compare as bare level words.
      level.erase(0, level.find_first_not_of(' '));
      events.push_back(level + " " + m[2].str());
    } else {
      ADD_FAILURE() << "not a diagnostics line: " << line;
      // A line that fails the pattern is kept as it is, so the final comparison still shows it.
      events.push_back(line);
    }
    start = end + 1;
  }
  // Files are visited in directory-listing order, which differs between file systems, so events
  // are compared as a sorted set.
  std::sort(events.begin(), events.end());
  return events;
}

// The expected debug line once its timestamp is stripped and its level unpadded by diagnostics().
std::string debug_unreadable(const std::string& path, const std::string& message) {
  return "DEBUG Failed to read snapshot " + path + ": " + message;
}

// The warning text must match the program's byte for byte, cap figure included.
std::string warn_over_cap(const std::string& path) {
  return "WARN snapshot " + path +
         " exceeds the per-file 8388608-byte decompressed-size cap; skipped (detail omitted from this result)";
}

// --- The small store most cases read -------------------------------------
//
// Three snapshots of two accounts between 22:13 and 22:20 UTC (two of uid
// 1001 in one incident, one of uid 1002), plus accounts 5, 1003 and 1004
// later in the hour for the filters and the single-query cases.

const std::string LONG_QUERY = "SELECT " + std::string(243, 'q');  // 250 characters

// Holds T0, T0 + 60 and T0 + 90 but not the later accounts at T0 + 1000 and T0 + 2000; its ends
// resolve to 1699999980 and 1700000400, the from and to of STATS_JSON.
const std::vector<std::string> RANGE = {"--from", "2023-11-14 22:13", "--to", "2023-11-14 22:20"};
// Ends before T0, so every output form is seen with nothing found.
const std::vector<std::string> EMPTY_RANGE = {"--from", "2023-11-14 21:00", "--to", "2023-11-14 21:10"};
// Wide enough to hold uid 5's snapshots at T0 + 2000 and T0 + 2001, which RANGE leaves out.
const std::vector<std::string> HOUR = {"--from", "2023-11-14 22:00", "--to", "2023-11-14 23:00"};

// Mixes zlib-compressed and plain files, and well-formed sections with odd ones, so one store
// exercises every renderer.
void write_small_store(const Fixture& fx) {
  fx.write(snapshot_path(1001, T0), zlib_compress(R"({"uid": 1001, "dump_time": 1700000000,
    "incident_start_time": 1700000000, "snap_faults": {"b": 1, "a": "x"},
    "snap_proc": {"p1": {"PID": "4242", "CPU": "1.5", "MEM": "20", "CMD": "php"}},
    "snap_sql": [["1", "db", "SELECT 1"]],
    "snap_http": [["77", "example.com", "GET", "/index.php", "HTTP/1.1", "3"]]})"));
  // PID is a JSON number and CPU and MEM are absent, so the text shows "?" for each. The two-field
  // HTTP row leaves four columns as "?", and the ESC byte in CMD is shown as \x1b.
  fx.write(snapshot_path(1002, T0 + 60), zlib_compress(R"({"uid": 1002, "dump_time": 1700000060,
    "incident_start_time": 1700000060, "snap_faults": {},
    "snap_proc": {"x": {"PID": 7, "CMD": "php\u001b[31m"}}, "snap_sql": [],
    "snap_http": [["1", "d"]]})"));
  // Plain text, integers given as strings, a member the reader does not know.
  fx.write(snapshot_path(1001, T0 + 90),
           R"({"z_extra": {"z": 1, "a": [true, null, 0.5, -3]}, "uid": 1001, "dump_time": "1700000090",
    "incident_start_time": "1700000000", "snap_sql": [["2", "db", ")" + LONG_QUERY + R"("]]})");
  // Two snapshots of uid 5 one second apart, so --timestamp can be seen to take exactly one of
  // them.
  fx.write(snapshot_path(5, T0 + 2000), zlib_compress(R"({"uid": 5, "dump_time": 1700002000})"));
  fx.write(snapshot_path(5, T0 + 2001), zlib_compress(R"({"uid": 5, "dump_time": 1700002001})"));
  // snap_sql is an object, not an array, which the single-query cases expect as "No SQL data in
  // snapshot".
  fx.write(snapshot_path(1003, T0 + 1000), zlib_compress(R"({"uid": 1003, "dump_time": 1700001000,
    "snap_sql": {"a": 1}})"));
  // Shares the second 1700001000 with uid 1003, so --snap-sql-item without --id finds two
  // accounts; with --id 1004, index +1 picks "SELECT 10".
  fx.write(snapshot_path(1004, T0 + 1000), zlib_compress(R"({"uid": 1004, "dump_time": 1700001000,
    "snap_sql": [["9", "db", "SELECT 9"], ["10", "db", "SELECT 10"]]})"));
}

// Columns are joined by two blanks: Pid right-aligned in 10, Domain left-aligned in 30, type 10,
// Path 40, version 10, and Time right-aligned in 6 ("Time" plus two blanks of padding).
const std::string HTTP_HEADER = "       Pid  Domain" + spaces(24) + "  Http type   Path" + spaces(36) +
                                "  Http ver      Time\n";

// Faults are printed in key order (a before b), and a string value is quoted. Uid 1002's empty
// faults object still prints "Faults:", but its empty query list prints no SQL line. The third
// snapshot has only queries, and its 250-character query is never cut in text.
const std::string TEXT_REPORT =
    "=== UID 1001 at 1700000000 (2023-11-14 22:13) ===\n"
    "  Faults: a=\"x\" b=1\n"
    "  Processes: 1\n"
    "    PID 4242 CPU=1.5 MEM=20 php\n"
    "  SQL queries: 1\n"
    "    SELECT 1\n"
    "  HTTP requests: 1\n" +
    HTTP_HEADER + "        77  example.com" + spaces(19) + "  GET" + spaces(7) + "  /index.php" + spaces(30) +
    "  HTTP/1.1" + spaces(2) + "  " + spaces(5) + "3\n"
    "\n"
    "=== UID 1002 at 1700000060 (2023-11-14 22:14) ===\n"
    "  Faults:\n"
    "  Processes: 1\n"
    "    PID ? CPU=? MEM=? php\\x1b[31m\n"
    "  HTTP requests: 1\n" +
    HTTP_HEADER + "         1  d" + spaces(29) + "  ?" + spaces(9) + "  ?" + spaces(39) + "  ?" + spaces(9) + "  " +
    spaces(5) + "?\n"
    "\n"
    "=== UID 1001 at 1700000090 (2023-11-14 22:14) ===\n"
    "  SQL queries: 1\n"
    "    " + LONG_QUERY + "\n"
    "\n";

// Keys are sorted at every level, including the unknown z_extra; values keep their JSON types, so
// the string dump_time and the numeric PID 7 pass through unchanged.
const std::string JSON_TEMPLATE = R"({
  "data": {
    "snapshots": [
      {
        "dump_time": 1700000000,
        "incident_start_time": 1700000000,
        "snap_faults": {
          "a": "x",
          "b": 1
        },
        "snap_http": [
          [
            "77",
            "example.com",
            "GET",
            "/index.php",
            "HTTP/1.1",
            "3"
          ]
        ],
        "snap_proc": {
          "p1": {
            "CMD": "php",
            "CPU": "1.5",
            "MEM": "20",
            "PID": "4242"
          }
        },
        "snap_sql": [
          [
            "1",
            "db",
            "SELECT 1"
          ]
        ],
        "uid": 1001
      },
      {
        "dump_time": 1700000060,
        "incident_start_time": 1700000060,
        "snap_faults": {},
        "snap_http": [
          [
            "1",
            "d"
          ]
        ],
        "snap_proc": {
          "x": {
            "CMD": "php\u001b[31m",
            "PID": 7
          }
        },
        "snap_sql": [],
        "uid": 1002
      },
      {
        "dump_time": "1700000090",
        "incident_start_time": "1700000000",
        "snap_sql": [
          [
            "2",
            "db",
            "@QUERY@"
          ]
        ],
        "uid": 1001,
        "z_extra": {
          "a": [
            true,
            null,
            0.5,
            -3
          ],
          "z": 1
        }
      }
    ]
  },
  "success": 1
}
)";

// The query is substituted only after the raw string, since it cannot be concatenated into the
// middle of the template literal.
const std::string JSON_DOCUMENT = replace_all(JSON_TEMPLATE, "@QUERY@", LONG_QUERY);
// --compact cuts a query to its first 200 characters plus "...", so the 250-character query loses
// 50.
const std::string COMPACT_JSON_DOCUMENT =
    replace_all(JSON_TEMPLATE, "@QUERY@", LONG_QUERY.substr(0, 200) + "...");

const std::string LIST_TEXT =
    "Available snapshots (3 timestamps):\n"
    "  1700000000 (2023-11-14 22:13)\n"
    "  1700000060 (2023-11-14 22:14)\n"
    "  1700000090 (2023-11-14 22:14)\n";
// The list document is a single compact line, unlike the pretty snapshot document.
const std::string LIST_JSON = "{\"data\":[1700000000,1700000060,1700000090],\"success\":1}\n";

// Snapshots are grouped by account and incident_start_time: uid 1001's T0 and T0 + 90 share
// 1700000000 (given as a string in the plain file), making one incident of 90 s; uid 1002 forms
// its own incident of 0 s.
const std::string STATS_TEXT =
    "Snapshot statistics:\n"
    "  Total incidents: 2\n"
    "  Total snapshots: 3\n"
    "  Incident: 2023-11-14 22:13 \u2014 2023-11-14 22:14 (2 snapshots, 90s duration)\n"
    "  Incident: 2023-11-14 22:14 \u2014 2023-11-14 22:14 (1 snapshots, 0s duration)\n";
// The outer from and to are the range's ends, while each entry's from and to are its first and
// last dump times.
const std::string STATS_JSON =
    R"({"data":{"from":1699999980,"stats":[)"
    R"({"duration":90,"from":1700000000,"incidents":1,"snapshots":2,"to":1700000090},)"
    R"({"duration":0,"from":1700000060,"incidents":1,"snapshots":1,"to":1700000060}],)"
    R"("to":1700000400},"success":1})"
    "\n";

// Pretty-printed with two-space indents even under --compact, as the "empty --json" case passes
// it.
const std::string EMPTY_JSON_DOCUMENT = "{\n  \"data\": {\n    \"snapshots\": []\n  },\n  \"success\": 1\n}\n";

// The message is inserted without escaping, so it must hold no quote or backslash.
std::string error_envelope(const std::string& message) {
  return "{\n  \"error\": \"" + message + "\",\n  \"success\": 0\n}\n";
}

const std::string REQUIRES_DOCUMENT = error_envelope("--snap-sql-item requires --timestamp and --json");

struct OutputCase {
  std::string name;
  std::vector<std::string> args;
  std::string out;
};

TEST(ReadSnapshotOutputs, EachFormPrintsTheSmallStoreExactly) {
  Fixture fx;
  write_small_store(fx);
  // "-jl" shows that short flags combine, and when both --list and --stats are given the list is
  // printed.
  const std::vector<OutputCase> cases = {
      {"text report", RANGE, TEXT_REPORT},
      {"--compact leaves the text report alone", concat(RANGE, {"--compact"}), TEXT_REPORT},
      {"--json", concat(RANGE, {"--json"}), JSON_DOCUMENT},
      {"--json --compact cuts long queries", concat(RANGE, {"--json", "--compact"}), COMPACT_JSON_DOCUMENT},
      {"--list", concat(RANGE, {"--list"}), LIST_TEXT},
      {"--list --compact", concat(RANGE, {"-l", "--compact"}), LIST_TEXT},
      {"--list --json", concat(RANGE, {"--list", "--json"}), LIST_JSON},
      {"combined flag letters", concat(RANGE, {"-jl"}), LIST_JSON},
      {"--stats", concat(RANGE, {"--stats"}), STATS_TEXT},
      {"--stats --compact", concat(RANGE, {"--stats", "--compact"}), STATS_TEXT},
      {"--stats --json", concat(RANGE, {"--stats", "--json"}), STATS_JSON},
      {"--list wins over --stats", concat(RANGE, {"--stats", "--list", "--json"}), LIST_JSON},
      {"one account by --id", concat(RANGE, {"--id=1002", "-j", "-l"}), "{\"data\":[1700000060],\"success\":1}\n"},
      {"empty text report", EMPTY_RANGE, "No snapshots found.\n"},
      {"empty --json", concat(EMPTY_RANGE, {"--json", "--compact"}), EMPTY_JSON_DOCUMENT},
      {"empty --list", concat(EMPTY_RANGE, {"--list"}), "Available snapshots (0 timestamps):\n"},
      {"empty --list --json", concat(EMPTY_RANGE, {"--list", "--json"}), "{\"data\":[],\"success\":1}\n"},
      {"empty --stats", concat(EMPTY_RANGE, {"--stats"}), "No snapshots found.\n"},
      {"empty --stats --json", concat(EMPTY_RANGE, {"--stats", "--json"}),
       "{\"data\":{\"from\":1699995600,\"stats\":[],\"to\":1699996200},\"success\":1}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ProcessResult r = fx.run(command(c.args), {}, env_with());
    EXPECT_EQ(r.exit_code(), 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
}

// Every case here exits 0, including the error documents; "+1" is accepted as index 1, and
// --compact does not cut the returned query.
TEST(ReadSnapshotOutputs, SingleSqlQueryDocuments) {
  Fixture fx;
  write_small_store(fx);
  const std::string ts = std::to_string(T0);
  const std::vector<OutputCase> cases = {
      {"the query entry", {"--timestamp", ts, "--json", "--snap-sql-item", "0"},
       "{\n  \"data\": [\n    \"1\",\n    \"db\",\n    \"SELECT 1\"\n  ],\n  \"success\": 1\n}\n"},
      {"the second entry of one account, --compact ignored",
       {"--timestamp=1700001000", "--id", "1004", "-j", "--compact", "--snap-sql-item", "+1"},
       "{\n  \"data\": [\n    \"10\",\n    \"db\",\n    \"SELECT 10\"\n  ],\n  \"success\": 1\n}\n"},
      {"a long query is not cut", {"--timestamp", "1700000090", "--json", "--compact", "--snap-sql-item", "0"},
       "{\n  \"data\": [\n    \"2\",\n    \"db\",\n    \"" + LONG_QUERY + "\"\n  ],\n  \"success\": 1\n}\n"},
      {"index past the end", {"--timestamp", ts, "--json", "--snap-sql-item", "1"},
       error_envelope("SQL item index 1 out of range. Available indices: 0-0")},
      {"empty query list", {"--timestamp", "1700000060", "--json", "--snap-sql-item", "0"},
       error_envelope("SQL item index 0 out of range. Available indices: 0-0")},
      {"no snapshot that second", {"--timestamp", "1700000001", "--json", "--snap-sql-item", "0"},
       error_envelope("No snapshot found for the specified timestamp")},
      {"two accounts that second", {"--timestamp", "1700001000", "--json", "--snap-sql-item", "0"},
       error_envelope("--snap-sql-item only works with --timestamp for single snapshots")},
      {"queries not an array", {"--timestamp", "1700001000", "--id", "1003", "--json", "--snap-sql-item", "0"},
       error_envelope("No SQL data in snapshot")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ProcessResult r = fx.run(command(c.args), {}, env_with());
    EXPECT_EQ(r.exit_code(), 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
}

// The combination error is the one case that fails with status 1 yet writes its JSON document to
// standard output, even when --json is absent.
TEST(ReadSnapshotOutputs, SqlItemWithoutTimestampOrJsonWritesTheErrorDocumentAndFails) {
  Fixture fx;
  write_small_store(fx);
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--snap-sql-item", "0", "--json"},
           {"--snap-sql-item", "0", "--timestamp", std::to_string(T0), "--compact"},
       }) {
    // args[2] is "--json" in one case and "--timestamp" in the other, enough to tell the traces
    // apart.
    SCOPED_TRACE(args[2]);
    const ProcessResult to_stdout = fx.run(command(args), {}, env_with());
    EXPECT_EQ(to_stdout.exit_code(), 1);
    EXPECT_EQ(to_stdout.out, REQUIRES_DOCUMENT);
    EXPECT_EQ(to_stdout.err, "");

    // With -o the error document goes to the file and standard output stays empty.
    const ProcessResult to_file = fx.run(command(concat(args, {"-o", "/var/report.json"})), {}, env_with());
    EXPECT_EQ(to_file.exit_code(), 1);
    EXPECT_EQ(to_file.out, "");
    EXPECT_EQ(to_file.err, "");
    EXPECT_EQ(testing::read_file(fx.written("/var/report.json")), REQUIRES_DOCUMENT);
  }
}

// --- Selection: account and time ---------------------------------------

TEST(ReadSnapshotSelection, UserReplacesIdAndTimestampSelectsItsSecond) {
  Fixture fx;
  write_small_store(fx);
  // Gives uid 1001 an account name so that --user can resolve it.
  fx.add_accounts({"alice:x:1001:1001::/home/alice:/bin/sh"});
  // --timestamp makes the range options unparsed, so "garbage", "x" and the bad period raise
  // nothing; two accounts at 1700001000 still list that second once.
  const std::vector<OutputCase> cases = {
      {"--user wins over --id", concat(HOUR, {"--user", "alice", "--id", "5", "-lj"}),
       "{\"data\":[1700000000,1700000090],\"success\":1}\n"},
      {"-u short form", concat(HOUR, {"-u", "alice", "-lj"}), "{\"data\":[1700000000,1700000090],\"success\":1}\n"},
      {"--id alone", concat(HOUR, {"--id", "5", "-lj"}), "{\"data\":[1700002000,1700002001],\"success\":1}\n"},
      {"--timestamp takes exactly its second", {"--id", "5", "--timestamp", "1700002000", "-lj"},
       "{\"data\":[1700002000],\"success\":1}\n"},
      {"--timestamp ignores the range options",
       {"--id", "5", "--timestamp", "1700002001", "--from", "garbage", "--to", "x", "-p", "h", "-lj"},
       "{\"data\":[1700002001],\"success\":1}\n"},
      {"all accounts at one second", {"--timestamp", "1700001000", "-lj"}, "{\"data\":[1700001000],\"success\":1}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ProcessResult r = fx.run(command(c.args), {}, env_with());
    EXPECT_EQ(r.exit_code(), 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
}

// The POSIX rule "IST-5:30" puts local time 5:30 ahead of UTC, so local 03:43 is 22:13 UTC.
TEST(ReadSnapshotSelection, RangeAndRenderingFollowTheLocalZone) {
  Fixture fx;
  write_small_store(fx);
  // Five and a half hours east of UTC, given as a rule so no zone files are needed.
  const ProcessResult r = fx.run(command({"--from", "2023-11-15 03:43", "--to", "2023-11-15 03:44:59", "--list"}), {},
                                 env_with({{"TZ", "IST-5:30"}}));
  EXPECT_EQ(r.exit_code(), 0);
  EXPECT_EQ(r.out,
            "Available snapshots (3 timestamps):\n"
            "  1700000000 (2023-11-15 03:43)\n"
            "  1700000060 (2023-11-15 03:44)\n"
            "  1700000090 (2023-11-15 03:44)\n");
  EXPECT_EQ(r.err, "");

  // A time that --list printed, pasted back with "@", and the ISO 8601 form.
  const ProcessResult pasted = fx.run(command({"--from", "@1700000060", "--to", "2023-11-15T03:44:59", "--list"}),
                                      {}, env_with({{"TZ", "IST-5:30"}}));
  EXPECT_EQ(pasted.exit_code(), 0);
  EXPECT_EQ(pasted.out,
            "Available snapshots (2 timestamps):\n"
            "  1700000060 (2023-11-15 03:44)\n"
            "  1700000090 (2023-11-15 03:44)\n");
  EXPECT_EQ(pasted.err, "");
}

// --- How a run ends ------------------------------------------------------

struct EndCase {
  std::string name;
  std::vector<std::string> args;
  int status;
  std::string err;
};

TEST(ReadSnapshotRunEnd, FailuresPrintTheErrorReportAndExitWithOne) {
  Fixture fx;
  write_small_store(fx);
  // Exit 1 with an "Error:" line; a cause chain follows after a blank line. The order cases show
  // the user is checked before the period, --snap-sql-item and -o, and the range before the
  // --snap-sql-item combination. " 5X " is trimmed and lowercased to "5x", and equal ends fail
  // because --from must be strictly earlier.
  const std::vector<EndCase> cases = {
      {"unknown user", {"--user", "nosuch"}, 1, "Error: User 'nosuch' not found\n"},
      {"the user is checked before everything else",
       {"-u", "nosuch", "--period", "h", "--snap-sql-item", "0", "-o", "/nonexistent/dir/f"}, 1,
       "Error: User 'nosuch' not found\n"},
      {"bad period", {"--period", "h"}, 1,
       "Error: Invalid period: h\n\nCaused by:\n    cannot parse integer from empty string\n"},
      {"unknown unit", {"-p", " 5X "}, 1, "Error: Unknown period unit 'x' in 5x\n"},
      {"--from not before --to", {"--from", "2024-03-05 12:00", "--to", "2024-03-05 12:00"}, 1,
       "Error: --from (1709640000) must be before --to (1709640000)\n"},
      {"--from after --to", {"--from", "2024-03-05 12:00:01", "--to", "2024-03-05 12:00"}, 1,
       "Error: --from (1709640001) must be before --to (1709640000)\n"},
      {"bad date", {"--from", "2024/03/05"}, 1,
       "Error: Cannot parse datetime: 2024/03/05. Expected YYYY-MM-DD [HH:MM]\n"},
      {"the range is checked before the --snap-sql-item combination",
       {"--snap-sql-item", "0", "--json", "--from", "garbage"}, 1,
       "Error: Cannot parse datetime: garbage. Expected YYYY-MM-DD [HH:MM]\n"},
      {"output file in a missing directory", concat(RANGE, {"-o", "/nonexistent/dir/f"}), 1,
       "Error: Failed to open output file: /nonexistent/dir/f\n\nCaused by:\n"
       "    No such file or directory (os error 2)\n"},
      {"output file is a directory", concat(RANGE, {"--output", "/var"}), 1,
       "Error: Failed to open output file: /var\n\nCaused by:\n    Is a directory (os error 21)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ProcessResult r = fx.run(command(c.args), {}, env_with());
    EXPECT_EQ(r.exit_code(), c.status);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

// A range written from the clock that is wrong or lies ahead gets lines on
// standard error saying what each end resolved to: under the error, or with
// "No snapshots found." on standard output. --since and --until are --from
// and --to. Dates written out get no hint (see the cases above).
TEST(ReadSnapshotRunEnd, RangesFromTheClockThatAreWrongOrAheadGetHints) {
  Fixture fx;
  write_small_store(fx);
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err_start;
  };
  const std::vector<Case> cases = {
      {{"--from", "+1h", "--to", "+2h"}, 0, "No snapshots found.\n", "Hint: "},
      {{"--since", "+1h", "--until", "+2h"}, 0, "No snapshots found.\n", "Hint: "},
      {{"--from", "+1h"}, 1, "", "Error: --from ("},
      {{"--since", "now", "--until", "-1h"}, 1, "", "Error: --from ("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    const ProcessResult r = fx.run(command(c.args), {}, env_with());
    EXPECT_EQ(r.exit_code(), c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_TRUE(r.err.starts_with(c.err_start)) << r.err;
    ASSERT_TRUE(r.err.ends_with("\n")) << r.err;
    // Every line after the error, if any, is a hint, and there is one.
    std::size_t hints = 0;
    // After a failure the first line is the error, so hint counting starts on the next line.
    std::size_t at = c.status == 0 ? 0 : r.err.find('\n') + 1;
    // The ASSERT above ensures the text ends in a newline, so find never returns npos here; npos +
    // 1 would wrap to 0 and restart the loop.
    for (; at < r.err.size(); at = r.err.find('\n', at) + 1) {
      EXPECT_EQ(r.err.compare(at, 6, "Hint: "), 0) << r.err;
      ++hints;
    }
    EXPECT_GE(hints, 1u) << r.err;
  }
}

// Command-line mistakes exit 2 rather than 1, with one problem line and the usage pointer, and
// nothing on standard output.
TEST(ReadSnapshotRunEnd, ParserRejectsMalformedCommandLinesWithTwo) {
  Fixture fx;
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--id", "4294967296"}, "--id takes a whole number from 0 to 4294967295, not '4294967296'"},
      {{"--id", "-1"}, "--id takes a whole number from 0 to 4294967295, not '-1'"},
      {{"--snap-sql-item", "-1"}, "--snap-sql-item takes a whole number from 0 to 18446744073709551615, not '-1'"},
      {{"--timestamp", "1.5"}, "--timestamp takes a Unix time in seconds, not '1.5'"},
      {{"--timestamp", "now"}, "--timestamp takes a Unix time in seconds, not 'now'"},
      {{"--timestamp"}, "option '--timestamp' requires an argument"},
      {{"--no-such-option"}, "unrecognized option '--no-such-option'"},
      {{"--perod", "1h"}, "unrecognized option '--perod'; did you mean '--period'?"},
      {{"-json"}, "unrecognized option '-json'; did you mean '--json'?"},
      {{"--json", "--json"}, "option '--json' given more than once"},
      {{"positional"}, "unexpected argument 'positional'"},
      // A flag takes no value, not even one that reads as off.
      {{"--list=no"}, "option '--list' doesn't allow an argument"},
      {{"--json=false"}, "option '--json' doesn't allow an argument"},
      {{"--stats=0", "--list"}, "option '--stats' doesn't allow an argument"},
      {{"--compact="}, "option '--compact' doesn't allow an argument"},
  };
  for (const auto& [args, problem] : cases) {
    SCOPED_TRACE(args[0]);
    const ProcessResult r = fx.run(command(args), {}, env_with());
    EXPECT_EQ(r.exit_code(), 2);
    EXPECT_EQ(r.out, "");
    // The prefix is the program's name as the parser prints it, not the path in PROGRAM.
    EXPECT_EQ(r.err, "kvo-read-snapshot: " + problem + "\nTry 'kvo-read-snapshot --help' for more information.\n");
  }
}

TEST(ReadSnapshotRunEnd, HelpAndVersionGoToStandardOutput) {
  Fixture fx;
  for (const auto& flag : {"--version", "-V"}) {
    const ProcessResult r = fx.run(command({flag}), {}, env_with());
    EXPECT_EQ(r.exit_code(), 0);
    EXPECT_EQ(r.out, "kvo-read-snapshot 3.0.0\n");
    EXPECT_EQ(r.err, "");
  }
  for (const auto& flag : {"--help", "-h"}) {
    const ProcessResult r = fx.run(command({flag}), {}, env_with());
    EXPECT_EQ(r.exit_code(), 0);
    EXPECT_EQ(r.err, "");
    for (const auto& text : {"Read KVO snapshots", "--snap-sql-item", "SNAP_SQL_ITEM",
                             "Return a single SQL query by index (requires --timestamp and --json)",
                             "Time period to display (e.g. 5m, 4h, 2d, today, yesterday)"}) {
      EXPECT_NE(r.out.find(text), std::string::npos) << text;
    }
  }
}

// --- Hostile store entries and diagnostics --------------------------------

TEST(ReadSnapshotHostileStore, EntriesThatAreNotSnapshotsAreSkippedWithADebugLine) {
  Fixture fx;
  const std::string good = R"({"uid": 1000, "dump_time": 1700000000})";
  fx.write(snapshot_path(1000, T0), zlib_compress(good));
  // A link to a perfectly good snapshot is still not followed.
  fx.write("/var/kvo/elsewhere.json", good);
  // Named like a snapshot but a symbolic link: opening it fails and it is reported with "Failed to
  // open", not read through.
  std::filesystem::create_symlink("/var/kvo/elsewhere.json", fx.at(snapshot_path(1000, T0 + 1)));
  // A FIFO, which a plain open and read could block on; it is reported as non-regular instead.
  ASSERT_EQ(::mkfifo(fx.at(snapshot_path(1000, T0 + 2)).c_str(), 0644), 0);
  std::filesystem::create_directory(fx.at(snapshot_path(1000, T0 + 3)));
  // A valid zlib header followed by bytes that are not deflate data.
  fx.write(snapshot_path(1000, T0 + 4), std::string("\x78\x9c", 2) + "this is no deflate data");
  const std::string compressed = zlib_compress(good);
  // A zlib stream cut in half, so decompression ends early.
  fx.write(snapshot_path(1000, T0 + 5), compressed.substr(0, compressed.size() / 2));
  // A gzip header over a truncated body, which is reported as invalid like the zlib failures.
  fx.write(snapshot_path(1000, T0 + 6), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10) + "gz");
  fx.write(snapshot_path(1000, T0 + 7), "");
  // A name outside the snapshot pattern gets no line at all, which is why the expected lines stop
  // at k = 7.
  fx.write("/var/kvo/snapshots/1000/1700000008.snapshot.tmp", good);

  std::vector<std::string> expected;
  for (std::int64_t k = 1; k <= 7; ++k) {
    const std::string path = snapshot_path(1000, T0 + k);
    // k = 1 is the link, k = 2 and 3 the FIFO and the directory, and k = 4 to 7 the bad contents.
    const std::string message = k == 1             ? "Failed to open " + path
                                : k == 2 || k == 3 ? "Refusing to read non-regular snapshot file " + path
                                                   : "Invalid snapshot " + path;
    expected.push_back(debug_unreadable(path, message));
  }
  std::sort(expected.begin(), expected.end());

  // A FIFO must not stall the run: a limit turns a hang into a failure.
  const std::string script = "exec /usr/bin/timeout 60 \"$@\"";
  const auto args = command(concat(RANGE, {"-lj"}));
  const ProcessResult quiet = fx.run_shell(script, args, env_with());
  EXPECT_EQ(quiet.exit_code(), 0);
  EXPECT_EQ(quiet.out, "{\"data\":[1700000000],\"success\":1}\n");
  // Under the default filter the debug lines for skipped entries do not appear.
  EXPECT_EQ(quiet.err, "");

  const ProcessResult debug = fx.run_shell(script, args, env_with({{"KVO_LOG", "debug"}}));
  EXPECT_EQ(debug.exit_code(), 0);
  EXPECT_EQ(debug.out, "{\"data\":[1700000000],\"success\":1}\n");
  EXPECT_EQ(diagnostics(debug.err), expected);
}

// Account 1000 holds a good snapshot, a link named like one and a snapshot
// whose decoded text is over the per-file cap.
void write_store_with_warning(const Fixture& fx) {
  // Only this plain file counts; the link is skipped with a debug line, and the third file decodes
  // to 8388612 bytes (the cap, two quotes and two brackets), four over the cap, which draws the
  // warning.
  fx.write(snapshot_path(1000, T0), R"({"uid": 1000, "dump_time": 1700000000})");
  fx.write("/var/kvo/elsewhere.json", "{}");
  std::filesystem::create_symlink("/var/kvo/elsewhere.json", fx.at(snapshot_path(1000, T0 + 1)));
  fx.write(snapshot_path(1000, T0 + 2), zlib_compress("[\"" + std::string(8388608, 'x') + "\"]"));
}

TEST(ReadSnapshotDiagnostics, FilterFromKvoLogDecidesWhichLinesAppear) {
  Fixture fx;
  write_store_with_warning(fx);
  const std::string warn = warn_over_cap(snapshot_path(1000, T0 + 2));
  const std::string debug = debug_unreadable(snapshot_path(1000, T0 + 1),
                                             "Failed to open " + snapshot_path(1000, T0 + 1));
  struct Case {
    std::string filter;
    std::vector<std::string> lines;
  };
  // An empty filter behaves as "warn"; "error" and "off" hide the warning; a directive with an
  // unknown level gives the same lines as the default.
  const std::vector<Case> cases = {
      {"", {warn}},
      {"warn", {warn}},
      {"debug", {debug, warn}},
      {"kvo_read_snapshot=debug", {debug, warn}},
      {"error", {}},
      {"off", {}},
      {"debug,kvo_read_snapshot=loud", {warn}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("KVO_LOG=" + c.filter);
    const ProcessResult r = fx.run(command(concat(RANGE, {"-lj"})), {}, env_with({{"KVO_LOG", c.filter}}));
    EXPECT_EQ(r.exit_code(), 0);
    EXPECT_EQ(r.out, "{\"data\":[1700000000],\"success\":1}\n");
    EXPECT_EQ(diagnostics(r.err), c.lines);
  }

  // Diagnostics stay out of the output file.
  const ProcessResult to_file = fx.run(command(concat(RANGE, {"-lj", "-o", "/var/report.json"})), {},
                                       env_with({{"KVO_LOG", "debug"}}));
  EXPECT_EQ(to_file.exit_code(), 0);
  EXPECT_EQ(to_file.out, "");
  // Diagnostics still go to standard error while the result goes to the file.
  EXPECT_EQ(diagnostics(to_file.err), (std::vector<std::string>{debug, warn}));
  EXPECT_EQ(testing::read_file(fx.written("/var/report.json")), "{\"data\":[1700000000],\"success\":1}\n");
}

TEST(ReadSnapshotDiagnostics, LinesAreColouredUnlessNoColorHoldsText) {
  Fixture fx;
  write_store_with_warning(fx);
  const std::string plain_warning = warn_over_cap(snapshot_path(1000, T0 + 2));
  const auto args = command(concat(RANGE, {"-lj"}));
  // NO_COLOR is dropped from the environment in the first run, and exported as an empty string by
  // the shell in the second; both runs still colour their lines.
  const ProcessResult unset = fx.run(args, {}, env_with({{"NO_COLOR", ""}}));
  const ProcessResult empty = fx.run_shell("export NO_COLOR=; exec \"$@\"", args, env_with({{"NO_COLOR", ""}}));
  for (const ProcessResult* r : {&unset, &empty}) {
    EXPECT_EQ(r->exit_code(), 0);
    EXPECT_EQ(r->out, "{\"data\":[1700000000],\"success\":1}\n");
    EXPECT_NE(r->err.find("\x1b["), std::string::npos) << r->err;
    // Without its escapes the line is the plain one.
    const std::string stripped = std::regex_replace(r->err, std::regex("\x1b\\[[0-9;]*m"), "");
    EXPECT_EQ(diagnostics(stripped), std::vector<std::string>{plain_warning});
  }
}

// --- Caps at their boundaries ---------------------------------------------

// A JSON document of exactly `size` bytes naming its dump time.
std::string document_of_size(std::int64_t t, std::size_t size) {
  // The head for T0 is 31 bytes and the closing quote and brace are 2, so 8388608 bytes leave
  // 8388575 bytes of padding; `size` must be at least head.size() + 2.
  const std::string head = R"({"dump_time":)" + std::to_string(t) + R"(,"pad":")";
  return head + std::string(size - head.size() - 2, 'x') + "\"}";
}

TEST(ReadSnapshotCaps, PerFileCapCountsDecodedBytes) {
  Fixture fx;
  struct Case {
    std::string name;
    std::size_t size;
    bool compressed;
    std::string after;  // bytes after the value, beyond the cap
    bool accepted;
  };
  // The cap is 8388608 decoded bytes (8 MiB), whether the file is plain or zlib. Bytes after a
  // complete value do not push it over, but one byte more in the value itself does.
  const std::vector<Case> cases = {
      {"exactly the cap, plain", 8388608, false, "", true},
      {"exactly the cap, zlib", 8388608, true, "", true},
      {"a whole value followed by bytes past the cap", 8388608, false, "!garbage", true},
      {"one byte more, plain", 8388609, false, "", false},
      {"one byte more, zlib", 8388609, true, "", false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Each case gets its own second, so --timestamp reads exactly one file per run.
    const std::string text = document_of_size(T0 + static_cast<std::int64_t>(i), cases[i].size) + cases[i].after;
    fx.write(snapshot_path(1000, T0 + static_cast<std::int64_t>(i)),
             cases[i].compressed ? zlib_compress(text) : text);
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::int64_t t = T0 + static_cast<std::int64_t>(i);
    const ProcessResult r = fx.run(command({"--id", "1000", "--timestamp", std::to_string(t), "-lj"}), {}, env_with());
    EXPECT_EQ(r.exit_code(), 0);
    if (c.accepted) {
      EXPECT_EQ(r.out, "{\"data\":[" + std::to_string(t) + "],\"success\":1}\n");
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(r.out, "{\"data\":[],\"success\":1}\n");
      EXPECT_EQ(diagnostics(r.err), std::vector<std::string>{warn_over_cap(snapshot_path(1000, t))});
    }
  }
}

// The bytes of `files` documents, each an array nested `depth` deep around
// `zeros` zeros, in the pretty snapshot document: each document stands at
// nesting 3, and every line carries two blanks per level.
std::uint64_t nested_zeros_output_size(std::uint64_t files, std::uint64_t depth, std::uint64_t zeros) {
  // The documents sit inside data.snapshots at nesting 3, so a line at nesting n is indented by 2n
  // blanks.
  constexpr std::uint64_t AT = 3;
  std::uint64_t doc = depth;                                              // the opening brackets
  for (std::uint64_t j = 1; j < depth; ++j) doc += 1 + 2 * (AT + j);       // a line per inner array
  doc += zeros * (1 + 2 * (AT + depth) + 1) + (zeros - 1);                // a line per zero, commas
  for (std::uint64_t j = 0; j < depth; ++j) doc += 1 + 2 * (AT + j) + 1;   // a line per closing bracket
  const std::string head = "{\n  \"data\": {\n    \"snapshots\": [";
  const std::string tail = "\n    ]\n  },\n  \"success\": 1\n}\n";
  // Each document adds a newline and six blanks before its first bracket, and documents are joined
  // by commas. Worked with depth 1 and two zeros: "[", then two "\n" + 8 blanks + "0" lines with
  // one comma, then "\n" + 6 blanks + "]" gives 1 + 20 + 1 + 8 = 30.
  return head.size() + files * (1 + 2 * AT + doc) + (files - 1) + tail.size();
}

// Four files that every cap accepts, whose pretty text is 4.4 GB: the output is
// never held whole, so the run fits in the documents' estimate and 1 GiB
// (address space also counts the threads' malloc arenas and stacks).
TEST(ReadSnapshotCaps, OutputOfAcceptedDocumentsIsNotHeldWhole) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
#endif
  Fixture fx;
  // The text is 126 + (2 × 4194177 − 1) + 126 = 8388605 bytes, three under the per-file cap.
  constexpr std::uint64_t FILES = 4, DEPTH = 126, ZEROS = 4194177;
  std::string text(DEPTH, '[');
  for (std::uint64_t i = 0; i < ZEROS; ++i) text += i == 0 ? "0" : ",0";
  text.append(DEPTH, ']');
  ASSERT_LE(text.size(), 8388608u);
  const std::string compressed = zlib_compress(text);
  for (std::uint64_t i = 0; i < FILES; ++i) {
    fx.write(snapshot_path(static_cast<std::uint32_t>(1000 + i), T0 + static_cast<std::int64_t>(i)), compressed);
  }
  // 32 bytes per value over 4 × 4194303 values gives 536870784, just under 512 MiB (536870912).
  const std::uint64_t estimate = 32 * FILES * (DEPTH + ZEROS);
  ASSERT_LE(estimate, 536870912u);
  // 536870784 plus 1 GiB is 1610612608 bytes, which is 1572863 KiB after rounding down.
  const std::uint64_t limit_kib = (estimate + (std::uint64_t{1} << 30)) / 1024;
  // Only the byte count is kept; PIPESTATUS[0] makes the shell exit with the program's status
  // rather than wc's.
  const ProcessResult r = fx.run_shell(
      "(ulimit -v " + std::to_string(limit_kib) + " && exec \"$@\") | /usr/bin/wc -c; exit \"${PIPESTATUS[0]}\"",
      command({"--from", "2023-11-14 22:00", "--to", "2023-11-14 23:00", "--json"}), env_with());
  EXPECT_EQ(r.exit_code(), 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, std::to_string(nested_zeros_output_size(FILES, DEPTH, ZEROS)) + "\n");
}

// One account holding 65537 small plain snapshots, one per second from T0;
// built once for the suite, each case a run over part or all of it. The files
// are hard links to two copies of one document (a file system caps the links
// of one inode): the scan opens each name on its own, and the suite neither
// writes nor frees 65537 data blocks, which on a real disk costs more than all
// the runs together.
class ReadSnapshotEntryCap : public ::testing::Test {
 protected:
  // One more than the 65536-entry cap.
  static constexpr std::int64_t FILES = 65537;
  // Built once in SetUpTestSuite and shared by the suite's cases; none of them writes to the
  // snapshot directory.
  static inline std::unique_ptr<Fixture> store;

  static void SetUpTestSuite() {
    store = std::make_unique<Fixture>();
    const std::string doc = R"({"dump_time":1700000000,"incident_start_time":1700000000,"uid":1000})";
    const std::string copies[] = {(store->scratch() / "doc-0").string(), (store->scratch() / "doc-1").string()};
    for (const auto& copy : copies) testing::write_file(copy, doc);
    const auto dir = store->at("/var/kvo/snapshots/1000");
    std::filesystem::create_directories(dir);
    // Links are made relative to a descriptor of the account directory, so each linkat resolves
    // only the new name.
    const UniqueFd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(dir_fd);
    for (std::int64_t t = T0; t < T0 + FILES; ++t) {
      const std::string name = std::to_string(t) + ".snapshot";
      // Even seconds link the first copy and odd seconds the second, splitting 65537 names across
      // two inodes.
      ASSERT_EQ(::linkat(AT_FDCWD, copies[t % 2].c_str(), dir_fd.get(), name.c_str(), 0), 0) << name;
    }
  }
  static void TearDownTestSuite() { store.reset(); }

  // 2023-11-14 22:13:20 to 2023-11-15 16:25:35 holds 65536 of them; to 16:25:36 all.
  static std::vector<std::string> range_of(std::int64_t files) {
    // The first range holds T0 to T0 + 65535, which is 65536 files, so --to includes its own
    // second; the second range adds T0 + 65536.
    return {"--from", "2023-11-14 22:13:20", "--to", files == 65536 ? "2023-11-15 16:25:35" : "2023-11-15 16:25:36"};
  }

  // Statistics of one incident of `count` snapshots over the range ending at `to`.
  static std::string stats_of(std::int64_t count, std::int64_t to) {
    // Every copy says dump_time and incident_start_time 1700000000, whatever its name, so all the
    // counted files make one incident of 0 s whose from and to are both that time.
    return R"({"data":{"from":1700000000,"stats":[{"duration":0,"from":1700000000,"incidents":1,"snapshots":)" +
           std::to_string(count) + R"(,"to":1700000000}],"to":)" + std::to_string(to) + "},\"success\":1}\n";
  }
};

// For one account, reaching the cap is allowed but one file more fails the whole run.
TEST_F(ReadSnapshotEntryCap, OneAccountTakesTheCapAndRefusesOneFileMore) {
  const ProcessResult at_cap =
      store->run(command(concat(range_of(65536), {"--id", "1000", "--stats", "--json"})), {}, env_with());
  EXPECT_EQ(at_cap.exit_code(), 0);
  EXPECT_EQ(at_cap.out, stats_of(65536, T0 + 65535));
  EXPECT_EQ(at_cap.err, "");

  // The failed scan creates no output file.
  const ProcessResult over = store->run(
      command(concat(range_of(65537), {"--id", "1000", "--stats", "--json", "-o", "/var/report.json"})), {},
      env_with());
  EXPECT_EQ(over.exit_code(), 1);
  EXPECT_EQ(over.out, "");
  EXPECT_EQ(over.err, "Error: snapshot set exceeds the 65536-entry cap; narrow the time range\n");
  EXPECT_FALSE(std::filesystem::exists(store->written("/var/report.json")));
}

// Without --id the scan stops at the cap and still reports, with one warning; the outer to is the
// range's end, T0 + 65536.
TEST_F(ReadSnapshotEntryCap, AllAccountsReturnAPartialResultWithOneWarning) {
  const ProcessResult r = store->run(command(concat(range_of(65537), {"--stats", "--json"})), {}, env_with());
  EXPECT_EQ(r.exit_code(), 0);
  EXPECT_EQ(r.out, stats_of(65536, T0 + 65536));
  EXPECT_EQ(diagnostics(r.err),
            std::vector<std::string>{"WARN all-user snapshot scan hit the 65536-entry examined cap; returning "
                                     "partial results (narrow the time range for a complete view)"});
}

// --- The store root and permissions -----------------------------------------

TEST(ReadSnapshotStore, MissingOrNonDirectoryRoot) {
  struct Case {
    std::string name;
    void (*prepare)(const Fixture&);
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  };
  const std::string root_error =
      "Error: Failed to read /var/kvo/snapshots\n\nCaused by:\n    Not a directory (os error 20)\n";
  // With /var/kvo hidden, a missing store reads as empty for all accounts and for one.
  const auto no_root = [](const Fixture& fx) { fx.hide("/var/kvo"); };
  const auto root_file = [](const Fixture& fx) { fx.write("/var/kvo/snapshots", "not a directory"); };
  const auto account_file = [](const Fixture& fx) {
    fx.write("/var/kvo/snapshots/1000", R"({"uid": 1000, "dump_time": 1700000000})");
  };
  // A root that is a file fails the all-account scan, while a single-account read sees only a
  // missing account directory.
  const std::vector<Case> cases = {
      {"no store, all accounts", no_root, {"-lj"}, 0, "{\"data\":[],\"success\":1}\n", ""},
      {"no store, one account", no_root, {"--id", "1000"}, 0, "No snapshots found.\n", ""},
      {"root is a file, all accounts", root_file, {"-lj"}, 1, "", root_error},
      {"root is a file, one account", root_file, {"--id", "1000"}, 0, "No snapshots found.\n", ""},
      {"account is a file", account_file, {"--id", "1000", "--timestamp", "1700000000"}, 0, "No snapshots found.\n",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture fx;
    c.prepare(fx);
    const ProcessResult r = fx.run(command(c.args), {}, env_with({{"KVO_LOG", "debug"}}));
    EXPECT_EQ(r.exit_code(), c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(ReadSnapshotStore, PlainUserReadsWhatIsOpenToThemAndSkipsClosedAccounts) {
  Fixture fx;
  fx.write(snapshot_path(1000, T0 + 10), R"({"uid": 1000, "dump_time": 1700000010})");
  ::chmod(fx.at("/var/kvo/snapshots/1000").c_str(), 0700);
  fx.write(snapshot_path(1001, T0), zlib_compress(R"({"uid": 1001, "dump_time": 1700000000, "snap_sql": []})"));
  // This one file is closed to others, so it is skipped with the "Failed to open" debug line,
  // while its compressed neighbour is read.
  fx.write(snapshot_path(1001, T0 + 1), R"({"uid": 1001, "dump_time": 1700000001})", 0600);
  const RunAs nobody{std::pair<uid_t, gid_t>{65534, 65534}};
  const Env env = env_with({{"KVO_LOG", "debug"}});

  const ProcessResult all = fx.run(command(concat(RANGE, {"-lj"})), nobody, env);
  EXPECT_EQ(all.exit_code(), 0);
  EXPECT_EQ(all.out, "{\"data\":[1700000000],\"success\":1}\n");
  const std::string closed = snapshot_path(1001, T0 + 1);
  EXPECT_EQ(diagnostics(all.err), std::vector<std::string>{debug_unreadable(closed, "Failed to open " + closed)});

  const ProcessResult closed_account = fx.run(command(concat(RANGE, {"--id", "1000"})), nobody, env);
  EXPECT_EQ(closed_account.exit_code(), 0);
  EXPECT_EQ(closed_account.out, "No snapshots found.\n");
  EXPECT_EQ(closed_account.err, "");

  // An empty query list prints no SQL line, leaving only the header and the blank line after it.
  const ProcessResult one = fx.run(command({"--id", "1001", "--timestamp", "1700000000"}), nobody, env_with());
  EXPECT_EQ(one.exit_code(), 0);
  EXPECT_EQ(one.out, "=== UID 1001 at 1700000000 (2023-11-14 22:13) ===\n\n");
  EXPECT_EQ(one.err, "");
}

// --- The output sink ------------------------------------------------------

TEST(ReadSnapshotOutputFile, CreatedWithUmaskModeAndTruncated) {
  Fixture fx;
  write_small_store(fx);
  // The file's mode is 0666 minus the umask: 022 gives 0644 and 027 gives 0640.
  for (const auto& [umask, mode] : std::vector<std::pair<std::string, unsigned>>{{"022", 0644}, {"027", 0640}}) {
    SCOPED_TRACE("umask " + umask);
    const ProcessResult r = fx.run_shell("umask " + umask + " && exec \"$@\"",
                                         command(concat(RANGE, {"-o", "/var/report.txt"})), env_with());
    EXPECT_EQ(r.exit_code(), 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(testing::read_file(fx.written("/var/report.txt")), TEXT_REPORT);
    struct stat st{};
    ASSERT_EQ(::stat(fx.written("/var/report.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode);
  }

  // An existing, longer file is truncated, also when nothing is found.
  fx.write("/var/report.txt", std::string(20000, 'o'));
  const ProcessResult list = fx.run(command(concat(RANGE, {"--list", "--output=/var/report.txt"})), {}, env_with());
  EXPECT_EQ(list.exit_code(), 0);
  EXPECT_EQ(testing::read_file(fx.written("/var/report.txt")), LIST_TEXT);
  const ProcessResult none = fx.run(command(concat(EMPTY_RANGE, {"-o", "/var/report.txt"})), {}, env_with());
  EXPECT_EQ(none.exit_code(), 0);
  EXPECT_EQ(testing::read_file(fx.written("/var/report.txt")), "No snapshots found.\n");
}

// The bad period "0m" is rejected like "h"; in every case neither an existing file nor a new one
// is written.
TEST(ReadSnapshotOutputFile, UntouchedWhenTheRunFailsBeforeItsOutput) {
  struct Case {
    std::string name;
    bool root_is_file;
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"unknown user", false, {"--user", "nosuch"}, "Error: User 'nosuch' not found\n"},
      {"bad range", false, {"--period", "0m"}, "Error: Invalid period: 0m\n"},
      {"unreadable store", true, {},
       "Error: Failed to read /var/kvo/snapshots\n\nCaused by:\n    Not a directory (os error 20)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture fx;
    if (c.root_is_file) fx.write("/var/kvo/snapshots", "");
    fx.write("/var/report.txt", "earlier report\n");
    for (const bool existing : {true, false}) {
      const std::string path = existing ? "/var/report.txt" : "/var/new-report.txt";
      const ProcessResult r = fx.run(command(concat(c.args, {"-o", path})), {}, env_with());
      EXPECT_EQ(r.exit_code(), 1);
      EXPECT_EQ(r.err, c.err);
      EXPECT_FALSE(std::filesystem::exists(fx.written(path))) << path;
    }
    // The existing report keeps its earlier contents after all three failures.
    EXPECT_EQ(testing::read_file(fx.at("/var/report.txt")), "earlier report\n");
  }
}

// One account with one snapshot of 40000 queries: a text report of about a megabyte.
std::string write_large_store(const Fixture& fx) {
  // Returns the text report the program must print for this store, trailing blank line included.
  std::string doc = R"({"uid": 1000, "dump_time": 1700000000, "snap_sql": [)";
  std::string report = "=== UID 1000 at 1700000000 (2023-11-14 22:13) ===\n  SQL queries: 40000\n";
  for (int i = 0; i < 40000; ++i) {
    const std::string query = "SELECT " + std::to_string(i) + " FROM some_rather_wide_table_name";
    doc += (i > 0 ? ", [\"" : "[\"") + std::to_string(i) + "\", \"db\", \"" + query + "\"]";
    report += "    " + query + "\n";
  }
  doc += "]}";
  fx.write(snapshot_path(1000, T0), zlib_compress(doc));
  return report + "\n";
}

TEST(ReadSnapshotOutputFile, LargeOutputReachesTheFileWhole) {
  Fixture fx;
  const std::string report = write_large_store(fx);
  const ProcessResult r = fx.run(command({"--id", "1000", "--timestamp", "1700000000", "-o", "/var/big.txt"}), {},
                                 env_with());
  EXPECT_EQ(r.exit_code(), 0);
  EXPECT_EQ(r.err, "");
  // Compared with == inside EXPECT_TRUE so a failure does not print both megabyte-long texts.
  EXPECT_TRUE(testing::read_file(fx.written("/var/big.txt")) == report);
}

TEST(ReadSnapshotOutputFile, FullDeviceFailsTheRun) {
  Fixture fx;
  write_large_store(fx);
  struct Case {
    std::string name;
    std::string script;
    std::vector<std::string> args;
  };
  const std::string ts = "1700000000";
  // Writes to /dev/full fail with ENOSPC. The small list fails only when its buffered bytes are
  // written at the end, and the combination error document fails the same way, with the same
  // status and message.
  const std::vector<Case> cases = {
      {"small report into -o, failing at the last flush", "exec \"$@\"",
       {"--timestamp", ts, "--list", "-o", "/dev/full"}},
      {"large report into -o", "exec \"$@\"", {"--timestamp", ts, "-o", "/dev/full"}},
      {"standard output, list", "exec \"$@\" >/dev/full", {"--timestamp", ts, "--list"}},
      {"standard output, large report", "exec \"$@\" >/dev/full", {"--timestamp", ts}},
      {"standard output, single query", "exec \"$@\" >/dev/full",
       {"--timestamp", ts, "--json", "--snap-sql-item", "0"}},
      {"combination error document", "exec \"$@\" >/dev/full", {"--json", "--snap-sql-item", "0"}},
      {"combination error document into -o", "exec \"$@\"", {"--json", "--snap-sql-item", "0", "-o", "/dev/full"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ProcessResult r = fx.run_shell(c.script, command(c.args), env_with());
    EXPECT_EQ(r.exit_code(), 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, NO_SPACE);
  }
}

TEST(ReadSnapshotOutputFile, ClosedPipeEndsTheRunQuietlyBySigpipe) {
  Fixture fx;
  write_large_store(fx);
  // head closes the pipe after one line; the program is ended by SIGPIPE (13), so the shell
  // reports 141 and standard error stays empty.
  const ProcessResult r = fx.run_shell("\"$@\" | /usr/bin/head -n 1; exit \"${PIPESTATUS[0]}\"",
                                       command({"--id", "1000", "--timestamp", "1700000000"}), env_with());
  EXPECT_EQ(r.exit_code(), 128 + SIGPIPE);
  EXPECT_EQ(r.out, "=== UID 1000 at 1700000000 (2023-11-14 22:13) ===\n");
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace kvostats::e2e
