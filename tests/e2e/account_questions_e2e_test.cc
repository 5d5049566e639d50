// The first questions an administrator asks kvo-read-snapshot, run as they
// would be: which accounts hit their limits and how often (--summary, with
// names from the account database laid over /etc), and what happened at a
// time typed as read off the clock ("-2h", "today", "14:05").
#include <sys/stat.h>
#include <time.h>

#include <cstdint>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kvostats-core/testing/test_support.h"
#include "tests/e2e/e2e_support.h"

namespace kvostats::e2e {
namespace {

using testing::ProcessResult;
using testing::zlib_compress;
using Env = std::map<std::string, std::string>;

// Fixed base for every snapshot the store helpers write; the clock tests use the real time
// instead.
constexpr std::int64_t T0 = 1700000000;  // 2023-11-14 22:13:20 UTC

// Local time UTC, the default diagnostics filter, plain lines.
const Env ENV = {{"TZ", "UTC"}, {"KVO_LOG", ""}, {"NO_COLOR", "1"}};

// Puts the program under test first, ahead of its options.
std::vector<std::string> command(std::vector<std::string> args) {
  args.insert(args.begin(), PROGRAM);
  return args;
}

// Snapshots of one uid sharing a start time form one incident; each names the single fault ep
// once, so fault counts equal snapshot counts.
void write_snapshot(const Fixture& fx, std::uint32_t uid, std::int64_t start, std::int64_t t) {
  fx.write(snapshot_path(uid, t),
           zlib_compress("{\"uid\": " + std::to_string(uid) + ", \"incident_start_time\": " + std::to_string(start) +
                         ", \"dump_time\": " + std::to_string(t) + ", \"snap_faults\": {\"ep\": 1}}"));
}

// --- Which accounts, how often -------------------------------------------
//
// alice: two incidents (90 s and 300 s), four snapshots; bob: one incident
// of 60 s, two snapshots; 42002 has no entry in the account database.

constexpr std::uint32_t ALICE = 42001;
// Written to the store but never added to the account database, so it has no user name.
constexpr std::uint32_t NAMELESS = 42002;
constexpr std::uint32_t BOB = 42003;

// Under TZ=UTC this hour holds every store snapshot, T0 through T0+900 (22:28:20); EARLIER ends
// before any of them.
const std::vector<std::string> HOUR = {"--from", "2023-11-14 22:00", "--to", "2023-11-14 23:00"};
const std::vector<std::string> EARLIER = {"--from", "2023-11-14 21:00", "--to", "2023-11-14 21:10"};

// An incident lasts from its start to its last snapshot: alice's first runs T0 to T0+90, 90 s, her
// second T0+600 to T0+900, 300 s; bob's starts at T0+100 and ends at T0+160, 60 s, though his
// first snapshot is at T0+130; 42002's lone snapshot at its start lasts 0 s.
void write_accounts_store(const Fixture& fx) {
  fx.add_accounts({"alice:x:42001:42001::/home/alice:/bin/sh", "bob:x:42003:42003::/home/bob:/bin/sh"});
  for (const std::int64_t t : {T0, T0 + 90}) write_snapshot(fx, ALICE, T0, t);
  for (const std::int64_t t : {T0 + 600, T0 + 900}) write_snapshot(fx, ALICE, T0 + 600, t);
  for (const std::int64_t t : {T0 + 130, T0 + 160}) write_snapshot(fx, BOB, T0 + 100, t);
  write_snapshot(fx, NAMELESS, T0 + 200, T0 + 200);
}

const std::string HEADER = "USER     UID  INCS  SNAPS  FIRST        LAST         LONGEST  FAULTS\n";
// FIRST and LAST are alice's snapshots at T0 and T0+900 to the minute; LONGEST is her 300 s
// incident as 5m; ep 4 counts her four snapshots naming ep.
const std::string ALICE_ROW = "alice  42001     2      4  11-14 22:13  11-14 22:28       5m  ep 4\n";
// Bob's FIRST is his first snapshot, T0+130 at 22:15:30, not the start of his incident at T0+100;
// 60 s prints as 1m.
const std::string BOB_ROW = "bob    42003     1      2  11-14 22:15  11-14 22:16       1m  ep 2\n";
// Without a name the USER column shows the uid; in every case here rows come in falling snapshot
// count, 4, 2, 1.
const std::string NAMELESS_ROW = "42002  42002     1      1  11-14 22:16  11-14 22:16       0s  ep 1\n";
// 3 accounts, 2+1+1 = 4 incidents, 4+2+1 = 7 snapshots.
const std::string SUMMARY_TEXT =
    HEADER + ALICE_ROW + BOB_ROW + NAMELESS_ROW + "Total: accounts 3, incidents 4, snapshots 7\n";

// Pretty-printed with members in alphabetical order; user is spliced in as raw JSON, so it may be
// a quoted name or null.
std::string account_json(const std::string& user, std::uint32_t uid, int incidents, int snapshots,
                         std::int64_t first, std::int64_t last, int longest) {
  return "      {\n        \"faults\": [\n          {\n            \"name\": \"ep\",\n            \"snapshots\": " +
         std::to_string(snapshots) + "\n          }\n        ],\n        \"first\": " + std::to_string(first) + ",\n        \"incidents\": " +
         std::to_string(incidents) + ",\n        \"last\": " + std::to_string(last) +
         ",\n        \"longest_incident\": " + std::to_string(longest) + ",\n        \"snapshots\": " +
         std::to_string(snapshots) + ",\n        \"uid\": " + std::to_string(uid) + ",\n        \"user\": " + user +
         "\n      }";
}

// An empty list prints as [] on one line.
std::string accounts_document(const std::vector<std::string>& accounts) {
  std::string items;
  for (const auto& account : accounts) items += (items.empty() ? "" : ",\n") + account;
  if (items.empty()) return "{\n  \"data\": {\n    \"accounts\": []\n  },\n  \"success\": 1\n}\n";
  return "{\n  \"data\": {\n    \"accounts\": [\n" + items + "\n    ]\n  },\n  \"success\": 1\n}\n";
}

const std::string ALICE_JSON = account_json("\"alice\"", ALICE, 2, 4, T0, T0 + 900, 300);
const std::string BOB_JSON = account_json("\"bob\"", BOB, 1, 2, T0 + 130, T0 + 160, 60);
const std::string NAMELESS_JSON = account_json("null", NAMELESS, 1, 1, T0 + 200, T0 + 200, 0);

struct OutputCase {
  std::string name;
  std::vector<std::string> args;
  std::string out;
};

// Each case succeeds with exactly its output and nothing on standard error.
void expect_outputs(const Fixture& fx, const std::vector<OutputCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ProcessResult r = fx.run(command(c.args), {}, ENV);
    EXPECT_EQ(r.exit_code(), 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
}

TEST(AccountSummary, TextAndJsonSideBySide) {
  Fixture fx;
  write_accounts_store(fx);
  // The range 22:14-22:20 drops alice's snapshots at T0 and T0+600 but keeps T0+90, so she shows
  // one incident of one snapshot whose longest is still 90 s, counted from T0, and falls behind
  // bob's two. --list, --stats and --snap-sql-item each take precedence over --summary. The
  // --stats range, 1699999200 to 1700002800, is HOUR itself. The last case reports success 0 yet
  // exits 0, as expect_outputs checks.
  const std::vector<OutputCase> cases = {
      {"text", concat(HOUR, {"--summary"}), SUMMARY_TEXT},
      {"json", concat(HOUR, {"--summary", "--json"}), accounts_document({ALICE_JSON, BOB_JSON, NAMELESS_JSON})},
      {"one account by name, text", concat(HOUR, {"--summary", "--user", "alice"}),
       HEADER + ALICE_ROW + "Total: accounts 1, incidents 2, snapshots 4\n"},
      {"one account by name, json", concat(HOUR, {"--summary", "-u", "alice", "-j"}), accounts_document({ALICE_JSON})},
      {"one account by uid without a name, text", concat(HOUR, {"--summary", "--id", "42002"}),
       HEADER + NAMELESS_ROW +
           "Total: accounts 1, incidents 1, snapshots 1\n"},
      {"one account by uid without a name, json", concat(HOUR, {"--summary", "--id", "42002", "--json"}),
       accounts_document({NAMELESS_JSON})},
      {"the range cuts snapshots out", {"--from", "2023-11-14 22:14", "--to", "2023-11-14 22:20", "--summary", "-j"},
       accounts_document({account_json("\"bob\"", BOB, 1, 2, T0 + 130, T0 + 160, 60),
                          account_json("\"alice\"", ALICE, 1, 1, T0 + 90, T0 + 90, 90), NAMELESS_JSON})},
      {"empty range, text", concat(EARLIER, {"--summary"}), "No snapshots found.\n"},
      {"empty range, json", concat(EARLIER, {"--summary", "--json"}), accounts_document({})},
      {"--compact changes nothing", concat(HOUR, {"--summary", "--compact"}), SUMMARY_TEXT},
      {"--list wins", concat(HOUR, {"--summary", "--list", "--json", "--id", "42003"}),
       "{\"data\":[1700000130,1700000160],\"success\":1}\n"},
      {"--stats wins", concat(HOUR, {"--stats", "--summary", "--id", "42003", "-j"}),
       "{\"data\":{\"from\":1699999200,\"stats\":[{\"duration\":60,\"from\":1700000100,\"incidents\":1,"
       "\"snapshots\":2,\"to\":1700000160}],\"to\":1700002800},\"success\":1}\n"},
      {"--snap-sql-item wins", {"--summary", "--timestamp", "1700000200", "--json", "--snap-sql-item", "0"},
       "{\n  \"error\": \"No SQL data in snapshot\",\n  \"success\": 0\n}\n"},
  };
  expect_outputs(fx, cases);
}

TEST(AccountSummary, WrittenToTheOutputFile) {
  Fixture fx;
  write_accounts_store(fx);
  // With -o the summary goes to the file only; standard output stays empty.
  const ProcessResult r = fx.run(command(concat(HOUR, {"--summary", "-o", "/var/summary.txt"})), {}, ENV);
  EXPECT_EQ(r.exit_code(), 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(testing::read_file(fx.written("/var/summary.txt")), SUMMARY_TEXT);
}

// One tenant's large snapshots do not crowd the others out of the summary:
// it holds only the small members it reads, so 70 snapshots of 8 MB queries
// (more than the scan may hold whole) leave room for all 50 small accounts.
TEST(AccountSummary, LargeSnapshotsDoNotHideAccounts) {
  Fixture fx;
  // 8,000,000 bytes per query, so the 70 snapshots carry 560 MB of query text before compression.
  const std::string query = "SELECT '" + std::string(8000000, 'q') + "'";
  for (std::int64_t i = 0; i < 70; ++i) {
    fx.write(snapshot_path(43000, T0 + i),
             zlib_compress("{\"uid\": 43000, \"incident_start_time\": " + std::to_string(T0) +
                           ", \"dump_time\": " + std::to_string(T0 + i) + ", \"snap_faults\": {\"mem\": 1}" +
                           ", \"snap_sql\": [[\"1\", \"db\", \"" + query + "\"]]}"));
  }
  for (std::uint32_t uid = 43001; uid <= 43050; ++uid) write_snapshot(fx, uid, T0, T0 + 30);
  const ProcessResult r = fx.run(command(concat(HOUR, {"--summary", "--json"})), {}, ENV);
  EXPECT_EQ(r.exit_code(), 0);
  EXPECT_EQ(r.err, "");
  std::size_t accounts = 0;
  // Each account object has one uid member, so counting them counts accounts: 1 large plus 50
  // small makes 51.
  for (std::size_t at = 0; (at = r.out.find("\"uid\": ", at)) != std::string::npos; ++at) ++accounts;
  EXPECT_EQ(accounts, 51u);
  // Relies on snapshots being printed just before uid in alphabetical member order; 70 shows no
  // large snapshot was dropped.
  EXPECT_NE(r.out.find("\"snapshots\": 70,\n        \"uid\": 43000"), std::string::npos);
  const ProcessResult table = fx.run(command(concat(HOUR, {"--summary"})), {}, ENV);
  EXPECT_EQ(table.exit_code(), 0);
  // Skips the header and takes the first 38 characters of the first row: the large account leads
  // with its 70 snapshots.
  EXPECT_EQ(table.out.substr(table.out.find('\n') + 1, 38), "43000  43000     1     70  11-14 22:13");
  // One incident per account, since all 70 large snapshots share start T0; 70 + 50 = 120
  // snapshots.
  EXPECT_NE(table.out.find("Total: accounts 51, incidents 51, snapshots 120\n"), std::string::npos) << table.out;
}

// --- Counts for a textfile collector -----------------------------------------

// The store above, plus an account without a name whose fault names would
// break out of their quotes if they were not escaped.
const std::string OPENMETRICS =
    "# TYPE kvostats_account_snapshots gauge\n"
    "# HELP kvostats_account_snapshots Snapshots of the account in the range read.\n"
    "kvostats_account_snapshots{user=\"alice\",uid=\"42001\"} 4\n"
    "kvostats_account_snapshots{user=\"bob\",uid=\"42003\"} 2\n"
    "kvostats_account_snapshots{user=\"\",uid=\"42002\"} 1\n"
    "kvostats_account_snapshots{user=\"\",uid=\"42004\"} 1\n"
    "# TYPE kvostats_account_incidents gauge\n"
    "# HELP kvostats_account_incidents Incidents of the account with snapshots in the range read.\n"
    "kvostats_account_incidents{user=\"alice\",uid=\"42001\"} 2\n"
    "kvostats_account_incidents{user=\"bob\",uid=\"42003\"} 1\n"
    "kvostats_account_incidents{user=\"\",uid=\"42002\"} 1\n"
    "kvostats_account_incidents{user=\"\",uid=\"42004\"} 1\n"
    "# TYPE kvostats_account_fault_snapshots gauge\n"
    "# HELP kvostats_account_fault_snapshots Snapshots of the account in the range read in which the fault was hit.\n"
    "kvostats_account_fault_snapshots{user=\"alice\",uid=\"42001\",fault=\"ep\"} 4\n"
    "kvostats_account_fault_snapshots{user=\"bob\",uid=\"42003\",fault=\"ep\"} 2\n"
    "kvostats_account_fault_snapshots{user=\"\",uid=\"42002\",fault=\"ep\"} 1\n"
    "kvostats_account_fault_snapshots{user=\"\",uid=\"42004\",fault=\"mem\"} 1\n"
    "kvostats_account_fault_snapshots{user=\"\",uid=\"42004\",fault=\"x\\\"} 9\\nforged\"} 1\n"
    "# EOF\n";

// 42004 adds faults valued 0, the string "2" and true; OPENMETRICS shows cpu at 0 left out while
// mem and the name with a quote, brace and newline count, that last one escaped in its label.
void write_openmetrics_store(const Fixture& fx) {
  write_accounts_store(fx);
  fx.write(snapshot_path(42004, T0 + 300),
           zlib_compress("{\"uid\": 42004, \"incident_start_time\": " + std::to_string(T0 + 300) +
                         ", \"dump_time\": " + std::to_string(T0 + 300) +
                         ", \"snap_faults\": {\"cpu\": 0, \"mem\": \"2\", \"x\\\"} 9\\nforged\": true}}"));
}

// Feeds the text to promtool check metrics on standard input; requiring empty combined output also
// rules out warnings.
void expect_promtool_accepts(const std::string& text) {
  const ProcessResult check = testing::run_process({"/usr/bin/promtool", "check", "metrics"}, {}, text);
  EXPECT_EQ(check.exit_code(), 0) << check.out << check.err << text;
  EXPECT_EQ(check.out + check.err, "");
}

TEST(AccountSummaryOpenMetrics, CountsPerAccountAndFault) {
  Fixture fx;
  write_openmetrics_store(fx);
  const ProcessResult r = fx.run(command(concat(HOUR, {"--summary", "--openmetrics"})), {}, ENV);
  EXPECT_EQ(r.exit_code(), 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, OPENMETRICS);
  expect_promtool_accepts(r.out);
  // A range without snapshots has no series, only the families.
  const ProcessResult empty = fx.run(command(concat(EARLIER, {"--summary", "--openmetrics"})), {}, ENV);
  EXPECT_EQ(empty.exit_code(), 0);
  // No brace means no labelled series at all.
  EXPECT_EQ(empty.out.find("{"), std::string::npos) << empty.out;
  EXPECT_TRUE(empty.out.ends_with("# EOF\n"));
  expect_promtool_accepts(empty.out);
}

// lstat describes the path itself even when it is a symbolic link; the mask keeps permission bits
// plus setuid, setgid and sticky.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// The file is replaced as a whole, readable by the owner and the scraper's
// group only, nothing left beside it; a failed write leaves it as it was.
TEST(AccountSummaryOpenMetrics, WrittenAsAWholeFile) {
  Fixture fx;
  write_openmetrics_store(fx);
  const std::filesystem::path dir = fx.scratch() / "textfile";
  std::filesystem::create_directories(dir);
  const std::string file = (dir / "kvostats-incidents.prom").string();
  // The old file has mode 0644 and other text, so both the new text and the mode 0640 show it was
  // replaced.
  testing::write_file(file, "before\n", 0644);
  const ProcessResult r = fx.run(command(concat(HOUR, {"--summary", "--openmetrics", "--output", file})), {}, ENV);
  EXPECT_EQ(r.exit_code(), 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(testing::read_file(file), OPENMETRICS);
  EXPECT_EQ(mode_of(file), 0640u);
  // Only the target remains: nothing is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1);
  const std::string missing = (dir / "no-such-dir" / "k.prom").string();
  // The target's parent directory does not exist, so the run exits 1 with the error and its cause
  // on standard error and nothing on standard output.
  const ProcessResult failed = fx.run(command(concat(HOUR, {"--summary", "--openmetrics", "-o", missing})), {}, ENV);
  EXPECT_EQ(failed.exit_code(), 1);
  EXPECT_EQ(failed.out, "");
  EXPECT_EQ(failed.err, "Error: Failed to write output file: " + missing +
                            "\n\nCaused by:\n    No such file or directory (os error 2)\n");
}

// --- Times read off the clock --------------------------------------------

std::string list_json(const std::vector<std::int64_t>& times) {
  std::string items;
  for (const std::int64_t t : times) items += (items.empty() ? "" : ",") + std::to_string(t);
  return "{\"data\":[" + items + "],\"success\":1}\n";
}

// "HH:MM" of `t` in UTC.
std::string clock_minute(std::int64_t t) {
  // Converted in UTC to match TZ=UTC in ENV; eight bytes hold HH:MM and its terminating NUL.
  const time_t tt = static_cast<time_t>(t);
  struct tm tm {};
  gmtime_r(&tt, &tm);
  char text[8];
  strftime(text, sizeof text, "%H:%M", &tm);
  return text;
}

TEST(ClockTimes, FromAndToTakeTheFormsOfTheClock) {
  Fixture fx;
  // Real time, since offsets like -2h and words like today are read against the clock; each
  // snapshot is its own incident, starting when it is dumped.
  const std::int64_t now = ::time(nullptr);
  const std::int64_t three_hours_ago = now - 10800;
  const std::int64_t ninety_minutes_ago = now - 5400;
  const std::int64_t ten_minutes_ago = now - 600;
  for (const std::int64_t t : {three_hours_ago, ninety_minutes_ago, ten_minutes_ago}) write_snapshot(fx, ALICE, t, t);
  // Unix time counts 86400 s per day, so this floors now to 00:00 UTC.
  const std::int64_t midnight = now - now % 86400;  // today, UTC
  std::vector<std::int64_t> since_midnight;
  // Early in a UTC day some of these snapshots fall before midnight and must drop out of the today
  // case.
  for (const std::int64_t t : {three_hours_ago, ninety_minutes_ago, ten_minutes_ago}) {
    if (t >= midnight) since_midnight.push_back(t);
  }
  const auto all = list_json({three_hours_ago, ninety_minutes_ago, ten_minutes_ago});
  // -2h starts at now-7200, after the three-hour snapshot but before the others; -4h to -1h keeps
  // now-10800 and now-5400; -1d12h reaches 36 hours back; NOW and Yesterday show words are taken
  // in any case; -20m to +1h keeps only the ten-minute snapshot.
  std::vector<OutputCase> cases = {
      {"--from -2h", {"--from", "-2h", "-lj"}, list_json({ninety_minutes_ago, ten_minutes_ago})},
      {"--from=-2h", {"--from=-2h", "-lj"}, list_json({ninety_minutes_ago, ten_minutes_ago})},
      {"-4h to -1h", {"--from", "-4h", "--to", "-1h", "-lj"}, list_json({three_hours_ago, ninety_minutes_ago})},
      {"-1d12h to now", {"--from", "-1d12h", "--to", "NOW", "-lj"}, all},
      {"yesterday to tomorrow", {"--from", "Yesterday", "--to", "tomorrow", "-lj"}, all},
      {"today", {"--from", "today", "-lj"}, list_json(since_midnight)},
      {"a week, as a period", {"-p", "1w", "-lj"}, all},
      {"-20m to +1h", {"--from", "-20m", "--to", "+1h", "-lj"}, list_json({ten_minutes_ago})},
  };
  // "What was alice running at HH:MM": two hours back, when that is still today.
  if (now - 7200 >= midnight) {
    // HH:MM drops the seconds, so --from lands up to 59 s before now-7200, still after now-10800
    // and before now-5400; the guard skips the case when two hours ago was yesterday, since the
    // clock form means today.
    cases.push_back(
        {"HH:MM", {"--from", clock_minute(now - 7200), "-lj"}, list_json({ninety_minutes_ago, ten_minutes_ago})});
  }
  expect_outputs(fx, cases);
}

TEST(ClockTimes, OtherTextsStayTheErrorsTheyWere) {
  Fixture fx;
  // noon is no accepted word, x no unit, 25 no hour; y is refused as a period unit with its own
  // message.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--from", "noon"}, "Error: Cannot parse datetime: noon. Expected YYYY-MM-DD [HH:MM]\n"},
      {{"--from", "-2x"}, "Error: Cannot parse datetime: -2x. Expected YYYY-MM-DD [HH:MM]\n"},
      {{"--to", "25:00"}, "Error: Cannot parse datetime: 25:00. Expected YYYY-MM-DD [HH:MM]\n"},
      {{"-p", "2y"}, "Error: Unknown period unit 'y' in 2y\n"},
  };
  for (const auto& [args, err] : cases) {
    SCOPED_TRACE(args[1]);
    const ProcessResult r = fx.run(command(args), {}, ENV);
    EXPECT_EQ(r.exit_code(), 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, err);
  }
  // Tomorrow's midnight lies after now, the end of the range.
  const ProcessResult late = fx.run(command({"--from", "tomorrow"}), {}, ENV);
  EXPECT_EQ(late.exit_code(), 1);
  // Only the opening and the joining text are checked, since both times in the message depend on
  // the clock.
  EXPECT_TRUE(late.err.starts_with("Error: --from (")) << late.err;
  EXPECT_NE(late.err.find(") must be before --to ("), std::string::npos) << late.err;
}

}  // namespace
}  // namespace kvostats::e2e
