/*
 * Tests the per-account summary of snapshots: the text table, the JSON form, and
 * summarize_accounts itself. Snapshot documents are built from JSON strings by snapshot_list, and
 * the writers' output is captured as a string. Names come from a lookup function passed in, here a
 * fixed map. The cases pin down several things: how snapshots group into accounts and incidents,
 * the first, last and longest figures, fault counting, and row order. They also pin name lookup
 * and escaping, the 80-column fit of the table, and how years and huge spans are shown. ZoneGuard
 * fixes the zone to UTC wherever clock times are printed.
 */
#include "kvostats-cli/bin/kvo_read_snapshot/account_summary.h"

#include <gtest/gtest.h>

#include <map>

#include "kvostats-cli/bin/kvo_read_snapshot/output_test_support.h"
#include "kvostats-cli/common/terminal_safe_text.h"
#include "kvostats-cli/common/zone_test_support.h"
#include "kvostats-core/base/json_writer.h"

namespace kvostats {
namespace {

using testing::captured_output;
using testing::snapshot_list;
using testing::ZoneGuard;

// A small account database: alice and bob have names, every other uid none.
std::optional<std::string> names(std::int64_t uid) {
  static const std::map<std::int64_t, std::string> known = {{1001, "alice"}, {1003, "bob"}};
  const auto found = known.find(uid);
  if (found == known.end()) return std::nullopt;
  return found->second;
}

// Runs the text writer over the list made from `docs` and returns what it wrote; `lookup` defaults
// to the fixed map above, and json() below does the same for the JSON writer.
std::string text(const std::vector<std::string>& docs, const AccountNames& lookup = names) {
  const SnapshotList list = snapshot_list(docs);
  return captured_output([&](OutputSink& s) { return write_account_summary_text(list, s, lookup); });
}

std::string json(const std::vector<std::string>& docs, const AccountNames& lookup = names) {
  const SnapshotList list = snapshot_list(docs);
  return captured_output([&](OutputSink& s) { return write_account_summary_json(list, s, lookup); });
}

// Three accounts: alice with two incidents (90 s and 795 s) and three
// snapshots, uid 1002 without a name and bob with one snapshot each.
const std::vector<std::string> STORE = {
    R"({"uid": 1001, "incident_start_time": 1700000000, "dump_time": 1700000000, "snap_faults": {"ep": 3, "mem": 0}})",
    R"({"uid": 1002, "incident_start_time": 1700000060, "dump_time": 1700000060, "snap_faults": {"cpu": 0}})",
    R"({"uid": 1001, "incident_start_time": "1700000000", "dump_time": "1700000090", "snap_faults": {"ep": "12", "mem": true}})",
    R"({"uid": 1003, "incident_start_time": 1700000500, "dump_time": 1700000530})",
    R"({"uid": 1001, "incident_start_time": 1700003000, "dump_time": 1700003795, "snap_faults": {"ep": 1}})",
};

TEST(AccountSummaryTest, OneRowPerAccountBusiestFirst) {
  ZoneGuard zone("UTC");
  // Alice's first incident starts at 1700000000 with dumps at +0 and +90; the string times of her
  // third snapshot count the same as numbers. Her second incident starts at 1700003000 with a dump
  // 795 s later, so LONGEST is 795 s, shown as 13m15s. ep hits in all three of her snapshots (3,
  // "12" and 1), and mem only once (0 is no hit, true is one). uid 1002 has no name, so its number
  // fills USER.
  EXPECT_EQ(text(STORE),
            "USER    UID  INCS  SNAPS  FIRST        LAST         LONGEST  FAULTS\n"
            "alice  1001     2      3  11-14 22:13  11-14 23:16   13m15s  ep 3, mem 1\n"
            "1002   1002     1      1  11-14 22:14  11-14 22:14       0s\n"
            "bob    1003     1      1  11-14 22:22  11-14 22:22      30s\n"
            "Total: accounts 3, incidents 4, snapshots 5\n");
  // JSON gives times as raw epoch seconds, a missing name as null, and faults as name and snapshot
  // count; keys come out in alphabetical order.
  EXPECT_EQ(json(STORE),
            R"({
  "data": {
    "accounts": [
      {
        "faults": [
          {
            "name": "ep",
            "snapshots": 3
          },
          {
            "name": "mem",
            "snapshots": 1
          }
        ],
        "first": 1700000000,
        "incidents": 2,
        "last": 1700003795,
        "longest_incident": 795,
        "snapshots": 3,
        "uid": 1001,
        "user": "alice"
      },
      {
        "faults": [],
        "first": 1700000060,
        "incidents": 1,
        "last": 1700000060,
        "longest_incident": 0,
        "snapshots": 1,
        "uid": 1002,
        "user": null
      },
      {
        "faults": [],
        "first": 1700000530,
        "incidents": 1,
        "last": 1700000530,
        "longest_incident": 30,
        "snapshots": 1,
        "uid": 1003,
        "user": "bob"
      }
    ]
  },
  "success": 1
}
)");
}

TEST(AccountSummaryTest, EmptyList) {
  // With no snapshots the text form prints a sentence instead of a header and total, while JSON
  // still gives an empty accounts array with success 1.
  EXPECT_EQ(text({}), "No snapshots found.\n");
  EXPECT_EQ(json({}), "{\n  \"data\": {\n    \"accounts\": []\n  },\n  \"success\": 1\n}\n");
}

// The figures of one account from its snapshots, incidents grouped as the
// statistics group them; each case is one account.
TEST(AccountSummaryTest, FiguresOfOneAccount) {
  struct Case {
    std::string name;
    std::vector<std::string> docs;
    std::size_t incidents;
    std::int64_t first, last;
    std::string longest;
  };
  // In the second case, start times 900 and 100 make two incidents. First and last are the least
  // and greatest dump times, 110 and 950, whatever the list order. The durations 50, 20 and 10
  // give a longest of 50. In the fourth case a missing dump time is 0, so the durations are 0 - 10
  // = -10 and 15 - 10 = 5, and the longest is 5.
  const std::vector<Case> cases = {
      {"one snapshot", {R"({"uid": 5, "incident_start_time": 100, "dump_time": 160})"}, 1, 160, 160, "60"},
      {"first and last across incidents, not list order",
       {R"({"uid": 5, "incident_start_time": 900, "dump_time": 950})",
        R"({"uid": 5, "incident_start_time": 100, "dump_time": 120})",
        R"({"uid": 5, "incident_start_time": 100, "dump_time": 110})"},
       2, 110, 950, "50"},
      {"no start time: one incident from 0",
       {R"({"uid": 5, "dump_time": 70})", R"({"uid": 5, "dump_time": 40})"}, 1, 40, 70, "70"},
      {"no dump time counts as 0",
       {R"({"uid": 5, "incident_start_time": 10})", R"({"uid": 5, "incident_start_time": 10, "dump_time": 15})"},
       1, 0, 15, "5"},
      {"snapshots before their start: the least negative is the longest",
       {R"({"uid": 5, "incident_start_time": 1000, "dump_time": 900})",
        R"({"uid": 5, "incident_start_time": 2000, "dump_time": 1990})"},
       2, 900, 1990, "-10"},
      {"a positive duration beats any negative one",
       {R"({"uid": 5, "incident_start_time": 1000, "dump_time": 1})",
        R"({"uid": 5, "incident_start_time": 2000, "dump_time": 2000})"},
       2, 1, 2000, "0"},
      {"a span beyond 64 signed bits is still exact and the longest",
       {R"({"uid": 5, "incident_start_time": -9000000000000000000, "dump_time": 9000000000000000000})",
        R"({"uid": 5, "incident_start_time": 0, "dump_time": 9223372036854775807})"},
       2, 9000000000000000000, 9223372036854775807, "18000000000000000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto rows = summarize_accounts(snapshot_list(c.docs), names);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].uid, 5);
    // The fixed map knows no uid 5, so no case has a user.
    EXPECT_EQ(rows[0].user, std::nullopt);
    EXPECT_EQ(rows[0].incidents, c.incidents);
    EXPECT_EQ(rows[0].snapshots, c.docs.size());
    EXPECT_EQ(rows[0].first, c.first);
    EXPECT_EQ(rows[0].last, c.last);
    std::string longest;
    // longest_incident goes through the JSON writer because it can pass 64 signed bits: 9e18 minus
    // -9e18 is 1.8e19, beyond the int64 maximum of about 9.22e18.
    json::write(longest, rows[0].longest_incident, json::Layout::Compact);
    EXPECT_EQ(longest, c.longest);
  }
}

TEST(AccountSummaryTest, OrderedBySnapshotsThenUid) {
  // uid 7 has two snapshots, so it comes first; the others have one each and go by uid ascending,
  // negative first.
  const std::vector<std::string> docs = {
      R"({"uid": 9, "dump_time": 1})",  R"({"uid": 3, "dump_time": 1})", R"({"uid": 7, "dump_time": 1})",
      R"({"uid": 7, "dump_time": 2})",  R"({"uid": -4, "dump_time": 1})", R"({"uid": "8", "dump_time": 1})",
  };
  std::vector<std::int64_t> order;
  for (const AccountSummary& row : summarize_accounts(snapshot_list(docs), names)) order.push_back(row.uid);
  // A uid that is not a JSON integer counts as 0, as in the statistics.
  EXPECT_EQ(order, (std::vector<std::int64_t>{7, -4, 0, 3, 9}));
}

TEST(AccountSummaryTest, NamesAreLookedUpOncePerAccountAndShownEscaped) {
  ZoneGuard zone("UTC");
  std::map<std::int64_t, int> lookups;
  // Counts calls per uid, so the test can show uid 1 is looked up once although it has two
  // snapshots.
  const AccountNames lookup = [&](std::int64_t uid) -> std::optional<std::string> {
    ++lookups[uid];
    if (uid == 1) return "j\xc3\xbcrgen";
    // This name holds an ESC control byte, which the text table must print as the visible escape
    // \x1b rather than send to the terminal.
    if (uid == 2) return "ev\x1b[31mil";
    return std::nullopt;
  };
  const std::vector<std::string> docs = {
      R"({"uid": 1, "dump_time": 0})", R"({"uid": 1, "dump_time": 60})", R"({"uid": 2, "dump_time": 0})",
  };
  // Widths count terminal columns, so the umlaut takes one.
  EXPECT_EQ(text(docs, lookup),
            "USER          UID  INCS  SNAPS  FIRST        LAST         LONGEST  FAULTS\n"
            "j\xc3\xbcrgen          1     1      2  01-01 00:00  01-01 00:01       1m\n"
            "ev\\x1b[31mil    2     1      1  01-01 00:00  01-01 00:00       0s\n"
            "Total: accounts 2, incidents 2, snapshots 3\n");
  EXPECT_EQ(lookups, (std::map<std::int64_t, int>{{1, 1}, {2, 1}}));
  // JSON carries the name as it is, escaped by the JSON rules alone.
  EXPECT_NE(json(docs, lookup).find("\"user\": \"ev\\u001b[31mil\""), std::string::npos);
}

// The faults an account hit: only values that mean "hit", each name once per
// snapshot, the most frequent first and names in order among equals.
TEST(AccountSummaryTest, FaultsHitByFrequency) {
  struct Case {
    std::string name;
    std::vector<std::string> faults;  ///< the `snap_faults` of each snapshot of uid 5
    std::vector<FaultSnapshots> expected;
  };
  // Here a hit is a non-zero number, the string "12" or true; zero, 0.0, "0", false, null, "", an
  // array and an object are not. In the third case, ep hits in the first and fourth snapshots and
  // mem in the first and second (its 0 in the fourth does not count). nproc hits once and io
  // never, so ep and mem tie at 2 and go by name.
  const std::vector<Case> cases = {
      {"values that do not mean hit",
       {R"({"a": 0, "b": 0.0, "c": "0", "d": false, "e": null, "f": "", "g": [1], "h": {"x": 1}})"}, {}},
      {"values that mean hit", {R"({"a": 3, "b": "12", "c": true, "d": -1, "e": 0.5})"},
       {{"a", 1}, {"b", 1}, {"c", 1}, {"d", 1}, {"e", 1}}},
      {"most snapshots first, then by name",
       {R"({"mem": 1, "ep": 1})", R"({"mem": 2})", R"({"nproc": 1, "io": 0})", R"({"mem": 0, "ep": 4})"},
       {{"ep", 2}, {"mem", 2}, {"nproc", 1}}},
      {"a name repeated in one snapshot counts once", {R"({"ep": 1, "ep": 2})", R"({"ep": 0, "ep": 1})"},
       {{"ep", 2}}},
      {"faults that are not an object", {R"([{"ep": 1}])", R"("ep")", R"(null)"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> docs;
    for (std::size_t i = 0; i < c.faults.size(); ++i) {
      docs.push_back(R"({"uid": 5, "dump_time": )" + std::to_string(i) + R"(, "snap_faults": )" + c.faults[i] + "}");
    }
    // A second account with its own fault: uid 5 must still come first (no fewer snapshots and a
    // lower uid) and must carry none of uid 6's faults.
    docs.push_back(R"({"uid": 6, "dump_time": 0, "snap_faults": {"zzz": 1}})");
    const auto rows = summarize_accounts(snapshot_list(docs), names);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].uid, 5);
    EXPECT_EQ(rows[0].faults, c.expected);
  }
}

// The text table fits 80 columns by cutting the wider of USER and FAULTS
// with "…"; JSON keeps both whole. Bidirectional controls and line
// separators from the data are shown as escapes, never handed to the terminal.
TEST(AccountSummaryTest, TextFitsEightyColumnsAndIsSafe) {
  ZoneGuard zone("UTC");
  struct Case {
    std::string name;
    std::string user;
    std::string faults;  ///< `snap_faults` of the one snapshot
    std::string expected_row;
  };
  const std::string long_name = "reseller_customer_account1";  // 26 characters
  // Names are cut to the columns left, counting the ellipsis. The first name keeps 18 characters
  // plus the ellipsis. With long faults, both fields shrink: the name becomes reseller_cu plus the
  // ellipsis, and the wide-character name becomes x plus five two-column characters plus the
  // ellipsis, so no wide character is split.
  const std::vector<Case> cases = {
      {"a long name alone is cut to the room left", long_name, R"({"ep": 1})",
       "reseller_customer_\u2026    7     1      1  01-01 00:00  01-01 00:00       0s  ep 1"},
      {"a long name and long faults share the room", long_name,
       R"({"ep": 1, "mem": 1, "nproc": 1, "cpu": 1, "io": 1, "iops": 1, "pmem": 1})",
       "reseller_cu\u2026    7     1      1  01-01 00:00  01-01 00:00       0s  cpu 1, ep 1,\u2026"},
      {"bidi overrides and marks are escaped before widths are counted", "a\u202eb\u200f",
       R"({"e\u2028p": 1})",
       "a\\u202eb\\u200f    7     1      1  01-01 00:00  01-01 00:00       0s  e\\u2028p 1"},
      {"a wide character is never cut in half", "x\u4e2d\u6587\u4e2d\u6587\u4e2d\u6587\u4e2d\u6587\u4e2d\u6587",
       R"({"ep": 1, "mem": 1, "nproc": 1, "cpu": 1, "io": 1, "iops": 1})",
       "x\u4e2d\u6587\u4e2d\u6587\u4e2d\u2026    7     1      1  01-01 00:00  01-01 00:00       0s  cpu 1, ep 1,\u2026"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every uid gets the case's name, so the one row carries it.
    const AccountNames lookup = [&](std::int64_t) -> std::optional<std::string> { return c.user; };
    const std::vector<std::string> docs = {R"({"uid": 7, "dump_time": 0, "snap_faults": )" + c.faults + "}"};
    const std::string table = text(docs, lookup);
    std::vector<std::string> lines;
    // Splits the table at each newline and checks each line's terminal width; the table ends in a
    // newline, so every line is checked.
    for (std::size_t at = 0, end; (end = table.find('\n', at)) != std::string::npos; at = end + 1) {
      lines.push_back(table.substr(at, end - at));
      EXPECT_LE(terminal_columns(lines.back()), SUMMARY_TABLE_COLUMNS) << lines.back();
    }
    // Header, the one account row, and the total line.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], c.expected_row);
    // The raw bidirectional override and line separator never reach the text output; they appear
    // only as escapes.
    EXPECT_EQ(table.find("\u202e"), std::string::npos);
    EXPECT_EQ(table.find("\u2028"), std::string::npos);
    // JSON keeps the name whole, as the data has it.
    EXPECT_NE(json(docs, lookup).find("\"user\": \"" + c.user + "\""), std::string::npos);
  }
}

// The year is shown when the times shown do not share one; a span beyond
// 64 signed bits keeps its seconds.
TEST(AccountSummaryTest, YearsAndSpansBeyondHumanUnits) {
  ZoneGuard zone("UTC");
  // The two dumps fall on 2023-12-31 and 2024-01-01 in UTC, so both shown times carry the year.
  // The longest incident runs from the shared start 1703980000 to the second dump.
  const std::string across_new_year = text({
      R"({"uid": 5, "incident_start_time": 1703980000, "dump_time": 1703980800})",
      R"({"uid": 5, "incident_start_time": 1703980000, "dump_time": 1704067200})",
  });
  EXPECT_NE(across_new_year.find("2023-12-31 00:00  2024-01-01 00:00       1d\n"), std::string::npos)
      << across_new_year;
  // A span of 1.8e19 seconds is printed whole, in plain seconds.
  const std::string beyond = text({
      R"({"uid": 6, "incident_start_time": -9000000000000000000, "dump_time": 9000000000000000000})",
  });
  EXPECT_NE(beyond.find("  18000000000000000000s\n"), std::string::npos) << beyond;
}

// -1 and 4294967296 (2^32) lie outside what a 32-bit uid can hold, so they get no name, while uid
// 0 is named root.
TEST(AccountSummaryTest, AccountDatabaseNamesOnlyUidsItCanHold) {
  EXPECT_EQ(account_database_name(0), "root");
  EXPECT_EQ(account_database_name(-1), std::nullopt);
  EXPECT_EQ(account_database_name(4294967296), std::nullopt);
}

}  // namespace
}  // namespace kvostats
