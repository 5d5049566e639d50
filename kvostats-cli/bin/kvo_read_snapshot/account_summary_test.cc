#include "kvostats-cli/bin/kvo_read_snapshot/account_summary.h"

#include <gtest/gtest.h>

#include <map>

#include "kvostats-cli/bin/kvo_read_snapshot/output_test_support.h"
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

std::string text(const std::vector<std::string>& docs, const AccountNames& lookup = names) {
  const SnapshotList list = snapshot_list(docs);
  return captured_output([&](OutputSink& s) { return write_account_summary_text(list, s, lookup); });
}

std::string json(const std::vector<std::string>& docs, const AccountNames& lookup = names) {
  const SnapshotList list = snapshot_list(docs);
  return captured_output([&](OutputSink& s) { return write_account_summary_json(list, s, lookup); });
}

// Three accounts: alice with two incidents (90 s and 300 s) and three
// snapshots, uid 1002 without a name and bob with one snapshot each.
const std::vector<std::string> STORE = {
    R"({"uid": 1001, "incident_start_time": 1700000000, "dump_time": 1700000000})",
    R"({"uid": 1002, "incident_start_time": 1700000060, "dump_time": 1700000060})",
    R"({"uid": 1001, "incident_start_time": "1700000000", "dump_time": "1700000090"})",
    R"({"uid": 1003, "incident_start_time": 1700000500, "dump_time": 1700000530})",
    R"({"uid": 1001, "incident_start_time": 1700003000, "dump_time": 1700003300})",
};

TEST(AccountSummaryTest, OneRowPerAccountBusiestFirst) {
  ZoneGuard zone("UTC");
  EXPECT_EQ(text(STORE),
            "USER    UID  INCIDENTS  SNAPSHOTS  FIRST             LAST              LONGEST\n"
            "alice  1001          2          3  2023-11-14 22:13  2023-11-14 23:08     300s\n"
            "1002   1002          1          1  2023-11-14 22:14  2023-11-14 22:14       0s\n"
            "bob    1003          1          1  2023-11-14 22:22  2023-11-14 22:22      30s\n"
            "Total: accounts 3, incidents 4, snapshots 5\n");
  EXPECT_EQ(json(STORE),
            R"({
  "data": {
    "accounts": [
      {
        "first": 1700000000,
        "incidents": 2,
        "last": 1700003300,
        "longest_incident": 300,
        "snapshots": 3,
        "uid": 1001,
        "user": "alice"
      },
      {
        "first": 1700000060,
        "incidents": 1,
        "last": 1700000060,
        "longest_incident": 0,
        "snapshots": 1,
        "uid": 1002,
        "user": null
      },
      {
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
    EXPECT_EQ(rows[0].user, std::nullopt);
    EXPECT_EQ(rows[0].incidents, c.incidents);
    EXPECT_EQ(rows[0].snapshots, c.docs.size());
    EXPECT_EQ(rows[0].first, c.first);
    EXPECT_EQ(rows[0].last, c.last);
    std::string longest;
    json::write(longest, rows[0].longest_incident, json::Layout::Compact);
    EXPECT_EQ(longest, c.longest);
  }
}

TEST(AccountSummaryTest, OrderedBySnapshotsThenUid) {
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
  const AccountNames lookup = [&](std::int64_t uid) -> std::optional<std::string> {
    ++lookups[uid];
    if (uid == 1) return "j\xc3\xbcrgen";
    if (uid == 2) return "ev\x1b[31mil";
    return std::nullopt;
  };
  const std::vector<std::string> docs = {
      R"({"uid": 1, "dump_time": 0})", R"({"uid": 1, "dump_time": 60})", R"({"uid": 2, "dump_time": 0})",
  };
  // Widths count characters, so the umlaut takes one column.
  EXPECT_EQ(text(docs, lookup),
            "USER          UID  INCIDENTS  SNAPSHOTS  FIRST             LAST              LONGEST\n"
            "j\xc3\xbcrgen          1          1          2  1970-01-01 00:00  1970-01-01 00:01      60s\n"
            "ev\\x1b[31mil    2          1          1  1970-01-01 00:00  1970-01-01 00:00       0s\n"
            "Total: accounts 2, incidents 2, snapshots 3\n");
  EXPECT_EQ(lookups, (std::map<std::int64_t, int>{{1, 1}, {2, 1}}));
  // JSON carries the name as it is, escaped by the JSON rules alone.
  EXPECT_NE(json(docs, lookup).find("\"user\": \"ev\\u001b[31mil\""), std::string::npos);
}

TEST(AccountSummaryTest, AccountDatabaseNamesOnlyUidsItCanHold) {
  EXPECT_EQ(account_database_name(0), "root");
  EXPECT_EQ(account_database_name(-1), std::nullopt);
  EXPECT_EQ(account_database_name(4294967296), std::nullopt);
}

}  // namespace
}  // namespace kvostats
