/*
 * Checks render_top_table against expected text: each test parses a report shaped like
 * build_top_document's output, renders it with chosen TableOptions and compares the whole string,
 * escapes included. The fixture sets TZ to UTC before each test, so the time on the first line
 * does not depend on the host's zone. The 80-column test strips SGR escapes with without_escapes
 * and measures each line with terminal_columns, so it checks the width a terminal shows rather
 * than the byte count.
 */
#include "kvostats-cli/bin/novix_top/top_table.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "kvostats-cli/common/terminal_safe_text.h"
#include "kvostats-core/base/json_reader.h"

namespace kvostats {
namespace {

// Unwraps the parse result directly, so every fixture below must be valid JSON.
json::Value parse(std::string_view text) { return json::parse(text, {}).value(); }

// A report as build_top_document makes it: 2023-11-14 22:13:20 UTC.
const std::string REPORT = R"({"mySqlQuellor": "enabled", "mySqlQuellorMode": "all", "result": "success",
  "resellers": [], "timestamp": 1700000000.0, "users": [
  {"domain": "a.example", "id": 41001, "reseller": "bob", "restricted": false, "username": "alice",
   "usage": {"cpu": {"all": 95.0, "mysql": 3.5}, "ep": 4.0, "io": {"all": 100.0}, "iops": 1.0, "mem": 300.0,
             "pno": 2.0},
   "limit": {"cpu": {"all": 100.0, "mysql": "-"}, "ep": 0.0, "io": {"all": 1024.0}, "iops": 10.0,
             "mem": 1048576.0, "pno": 50.0}},
  {"domain": "N/A", "id": 41003, "reseller": "N/A", "restricted": false, "username": "a-very-long-user-name-indeed",
   "usage": {"cpu": {"all": 0.25}, "ep": 1.0, "io": {"all": 1e20}, "iops": 2.0, "mem": 100.0, "pno": 4.0},
   "limit": {"cpu": {"all": 100.0}, "ep": 20.0, "io": {"all": 1024.0}, "iops": 10.0, "mem": 1048576.0,
             "pno": 50.0}}]})";

// `text` without its SGR escapes: what the terminal shows.
std::string without_escapes(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // At an escape byte, jumps to the next 'm', which ends an SGR sequence; the loop's ++i then
    // steps past it, so "\x1b[1;31m95/100\x1b[0m" becomes "95/100".
    if (text[i] == '\x1b') {
      i = text.find('m', i);
      // An escape with no closing 'm' drops the rest of the text.
      if (i == std::string_view::npos) break;
      continue;
    }
    out += text[i];
  }
  return out;
}

class TableTest : public ::testing::Test {
 protected:
  // Overwrites any TZ the host already has (third argument 1), so the time line reads the same on
  // every machine.
  void SetUp() override { ::setenv("TZ", "UTC", 1); }
};

TEST_F(TableTest, PlainWideStyledAndStale) {
  struct Case {
    std::string name;
    TableOptions options;
    std::string table;
  };
  // In the first case the data is 14.9 s old and shows "14 s", so the age is cut, not rounded.
  // Alice's CPU of 95 against 100 is 0.95 of the limit, at least NEAR_LIMIT_SHARE, hence "!". Her
  // ep limit is 0, so only the figure shows. I/O of 1e20 shortens to "100E" and its limit of 1024
  // to "1.02k". In the third case the age is 301 s, beyond STALE_DATA_SECONDS, so the warning
  // appears; wide shows exact figures and full names.
  const std::vector<Case> cases = {
      {"plain, sorted by CPU, not on a terminal",
       {.order_by = &order_figure("cpu"), .wide = false, .styled = false, .now = 1700000014.9},
       "data of 2023-11-14 22:13:20, 14 s old\n"
       "user                uid  reseller      cpu*       pmem           io    ep\n"
       "alice             41001  bob        95/100!  300/1.00M    100/1.02k     4\n"
       "a-very-long-use\xe2\x80\xa6  41003  N/A       0.25/100  100/1.00M  100E/1.02k!  1/20\n"},
      {"the sorting column is shown even when it is not a main one",
       {.order_by = &order_figure("mysql_cpu"), .wide = false, .styled = false, .now = 1700000014.0},
       "data of 2023-11-14 22:13:20, 14 s old\n"
       "user                uid  reseller       cpu       pmem           io    ep  mysql_cpu*\n"
       "alice             41001  bob        95/100!  300/1.00M    100/1.02k     4        3.50\n"
       "a-very-long-use\xe2\x80\xa6  41003  N/A       0.25/100  100/1.00M  100E/1.02k!  1/20           -\n"},
      {"wide, stale, on a terminal",
       {.order_by = &order_figure("iops"), .wide = true, .styled = true, .now = 1700000301.0},
       "data of 2023-11-14 22:13:20, 5 min old\n"
       "\x1b[33mwarning: the data is older than 300 s; the statistics daemon may have stopped updating it\x1b[0m\n"
       "legend: \x1b[1;31mred\x1b[0m 90 % of a limit or more, \x1b[33myellow\x1b[0m 75 % or more, \x1b[1;4m*\x1b[0m the sorting column\n"
       "\x1b[1muser\x1b[0m                            \x1b[1muid\x1b[0m  \x1b[1mreseller\x1b[0m     "
       "  \x1b[1mcpu\x1b[0m         \x1b[1mpmem\x1b[0m         \x1b[1mio\x1b[0m  \x1b[1;4miops*\x1b[0m  "
       "  \x1b[1mep\x1b[0m  \x1b[1mnproc\x1b[0m  \x1b[1mmysql_cpu\x1b[0m  \x1b[1mmysql_io\x1b[0m\n"
       "alice                         41001  bob         \x1b[1;31m95/100\x1b[0m  300/1048576   100/1024 "
       "  1/10     4   2/50        3.5         -\n"
       "a-very-long-user-name-indeed  41003  N/A       0.25/100  100/1048576  \x1b[1;31m1e20/1024\x1b[0m "
       "  2/10  1/20   4/50          -         -\n"},
  };
  const json::Value report = parse(REPORT);
  // One parse serves all cases; c.name tells which case failed.
  for (const Case& c : cases) EXPECT_EQ(render_top_table(report, c.options), c.table) << c.name;
}

// A report of figures as a busy shared host has them: memory in bytes, I/O in
// KiB/s, one user near several limits, one with a name longer than its column.
const std::string REALISTIC = R"({"mySqlQuellor": "disabled", "mySqlQuellorMode": "none", "result": "success",
  "resellers": [], "timestamp": 1700000000.0, "users": [
  {"domain": "shop.example", "id": 41017, "reseller": "hostco-premium-eu", "restricted": false,
   "username": "wp_shop_admin",
   "usage": {"cpu": {"all": 187.5}, "ep": 14.0, "io": {"all": 8650.0}, "iops": 1234.0, "mem": 332412754.0,
             "pno": 61.0},
   "limit": {"cpu": {"all": 200.0}, "ep": 20.0, "io": {"all": 10240.0}, "iops": 1024.0, "mem": 1073741824.0,
             "pno": 100.0}},
  {"domain": "N/A", "id": 58213, "reseller": "N/A", "restricted": false,
   "username": "mariadb-backup-operator",
   "usage": {"cpu": {"all": 12.25}, "ep": 19.0, "io": {"all": 230.0}, "iops": 5.0, "mem": 1020054732.0, "pno": 3.0},
   "limit": {"cpu": {"all": 100.0}, "ep": 20.0, "io": {"all": 10240.0}, "iops": 1024.0, "mem": 1073741824.0,
             "pno": 100.0}},
  {"domain": "b.example", "id": 41002, "reseller": "hostco", "restricted": false, "username": "bob",
   "usage": {"cpu": {"all": 0.5}, "ep": 0.0, "io": {"all": 0.0}, "iops": 0.0, "mem": 26214400.0, "pno": 1.0},
   "limit": {"cpu": {"all": 100.0}, "ep": 20.0, "io": {"all": 1024.0}, "iops": 1024.0, "mem": 536870912.0,
             "pno": 100.0}}]})";

// Golden tables of 80 columns at most: short numbers, red and yellow by the
// share of the limit on a terminal, "!" marks elsewhere, exact with --wide.
TEST_F(TableTest, RealisticFiguresAt80Columns) {
  struct Case {
    std::string name;
    TableOptions options;
    std::string table;
  };
  // Memory shortens by powers of 1024: 332412754 / 1048576 = 317.0 gives "317M", and 1073741824
  // gives "1.00G". I/O shortens by powers of 1000, so 10240 gives "10.2k". The first user's CPU of
  // 187.5/200 = 0.94 is marked "!" and rounds to "188". Its I/O of 8650/10240 = 0.84 is only
  // yellow, so piped output marks nothing. In the wide case iops of 1234/1024 passes its limit,
  // and bob's CPU reads "0.5" rather than "0.50".
  const std::vector<Case> cases = {
      {"piped", {.order_by = &order_figure("cpu"), .now = 1700000900.0},
       "data of 2023-11-14 22:13:20, 15 min old\n"
       "warning: the data is older than 300 s; the statistics daemon may have stopped updating it\n"
       "user                uid  reseller        cpu*         pmem           io      ep\n"
       "wp_shop_admin     41017  hostco-pr\xe2\x80\xa6  188/200!   317M/1.00G  8.65k/10.2k   14/20\n"
       "mariadb-backup-\xe2\x80\xa6  58213  N/A         12.2/100  973M/1.00G!    230/10.2k  19/20!\n"
       "bob               41002  hostco      0.50/100   25.0M/512M      0/1.02k    0/20\n"},
      {"on a terminal, sorted by memory", {.order_by = &order_figure("pmem"), .styled = true, .now = 1700000042.0},
       "data of 2023-11-14 22:13:20, 42 s old\n"
       "legend: \x1b[1;31mred\x1b[0m 90 % of a limit or more, \x1b[33myellow\x1b[0m 75 % or more, \x1b[1;4m*\x1b[0m the sorting column\n"
       "\x1b[1muser\x1b[0m                \x1b[1muid\x1b[0m  \x1b[1mreseller\x1b[0m       "
       "  \x1b[1mcpu\x1b[0m       \x1b[1;4mpmem*\x1b[0m           \x1b[1mio\x1b[0m     \x1b[1mep\x1b[0m\n"
       "wp_shop_admin     41017  hostco-pr\xe2\x80\xa6   \x1b[1;31m188/200\x1b[0m  317M/1.00G"
       "  \x1b[33m8.65k/10.2k\x1b[0m  14/20\n"
       "mariadb-backup-\xe2\x80\xa6  58213  N/A         12.2/100  \x1b[1;31m973M/1.00G\x1b[0m  "
       "  230/10.2k  \x1b[1;31m19/20\x1b[0m\n"
       "bob               41002  hostco      0.50/100  25.0M/512M      0/1.02k   0/20\n"},
      {"wide", {.order_by = &order_figure("cpu"), .wide = true, .now = 1700000042.0},
       "data of 2023-11-14 22:13:20, 42 s old\n"
       "user                       uid  reseller                 cpu*                    pmem          io"
       "        iops      ep   nproc\n"
       "wp_shop_admin            41017  hostco-premium-eu  187.5/200!    332412754/1073741824  8650/10240"
       "  1234/1024!   14/20  61/100\n"
       "mariadb-backup-operator  58213  N/A                 12.25/100  1020054732/1073741824!   230/10240"
       "      5/1024  19/20!   3/100\n"
       "bob                      41002  hostco                0.5/100      26214400/536870912      0/1024"
       "      0/1024    0/20   1/100\n"},
  };
  const json::Value report = parse(REALISTIC);
  for (const Case& c : cases) {
    const std::string table = render_top_table(report, c.options);
    EXPECT_EQ(table, c.table) << c.name;
    // Wide tables are not held to the 80-column bound; only short ones must fit.
    if (c.options.wide) continue;
    // Walks the table line by line; every line ends in a line feed, so after the last one start
    // equals the size and the loop stops.
    for (std::size_t start = 0; start < table.size();) {
      const std::size_t end = table.find('\n', start);
      const std::string line = without_escapes(table.substr(start, end - start));
      // The stale-data warning is a fixed sentence longer than 80 columns, so it is left out of
      // the width check.
      if (!line.starts_with("warning: ")) {
        EXPECT_LE(terminal_columns(line), 80u) << c.name << ": " << line;
      }
      start = end + 1;
    }
  }
}

TEST_F(TableTest, DomainsResellersQuellorWarningAndHostileNames) {
  // The username carries ESC and BEL bytes and the warning carries an escape; the table prints
  // each as visible "\x1b"-style text. The warning's "%(output)s" stays literal even though
  // context supplies "output", and the "error" quellor state puts "MySQL quellor: " before it.
  const json::Value report = parse(R"({"mySqlQuellor": "error", "mySqlQuellorMode": "none", "result": "success",
    "warning": "brol error: %(output)s\u001b[2J", "context": {"output": "x"},
    "resellers": [{"id": 1000041002, "name": "bob", "users": 2}, "loose"], "timestamp": 1700000000.0, "users": [
    {"domain": "c.example", "id": 41003, "reseller": "bob", "restricted": false, "username": "ca\u001b]0;x\u0007rol",
     "usage": {"cpu": {"all": 1.0}, "ep": 1.0, "io": {"all": 1.0}, "iops": 1.0, "mem": 1.0, "pno": 1.0},
     "limit": {"cpu": {"all": 0.0}, "ep": 0.0, "io": {"all": 0.0}, "iops": 0.0, "mem": 0.0, "pno": 0.0},
     "domains": [{"docroot": "/d", "id": 7, "name": "shop.c.example",
       "usage": {"cpu": {"all": 9.5}, "ep": 0.0, "io": {"all": 0.0}, "iops": 0.0, "mem": 0.0, "pno": 0.0},
       "limit": {"cpu": {"all": 10.0}, "ep": 0.0, "io": {"all": 0.0}, "iops": 0.0, "mem": 0.0, "pno": 0.0}},
      {"docroot": "/e", "id": 8,
       "usage": {"cpu": {"all": 0.0}, "ep": 0.0, "io": {"all": 0.0}, "iops": 0.0, "mem": 0.0, "pno": 0.0},
       "limit": {"cpu": {"all": 0.0}, "ep": 0.0, "io": {"all": 0.0}, "iops": 0.0, "mem": 0.0, "pno": 0.0}}]}]})");
  // Every user limit is 0, so the figures show bare with no "/limit". The named domain's CPU of
  // 9.5/10 = 0.95 gets "!", and the unnamed domain reads "(no name)". A reseller object gives its
  // name, its id and the rest of its fields as JSON details; the bare string "loose" gets "-" for
  // both and itself as details. A blank line sets the resellers apart.
  EXPECT_EQ(render_top_table(report, {.order_by = &order_figure("ep"), .now = 1700000000.0}),
            "data of 2023-11-14 22:13:20, 0 s old\n"
            "warning: MySQL quellor: brol error: %(output)s\\x1b[2J\n"
            "user                uid  reseller       cpu  pmem  io  ep*\n"
            "ca\\x1b]0;x\\x07r\xe2\x80\xa6  41003  bob              1     1   1    1\n"
            "  shop.c.example      7            9.50/10!     0   0    0\n"
            "  (no name)           8                   0     0   0    0\n"
            "\n"
            "reseller          id  details\n"
            "bob       1000041002  {\"users\":2}\n"
            "-                  -  loose\n");
}

// Names the old hand-written width ranges missed: an emoji beyond them, Hebrew
// points, an invisible byte-order mark. Every row must still line up.
TEST_F(TableTest, NamesLineUpByTheirTerminalColumns) {
  std::string users;
  const std::vector<std::pair<std::string, int>> names = {
      {"\xf0\x9f\x9a\x80\xf0\x9f\x9a\x80\xf0\x9f\x9a\x80\xf0\x9f\x9a\x80\xf0\x9f\x9a\x80\xf0\x9f\x9a\x80"
       "\xf0\x9f\x9a\x80\xf0\x9f\x9a\x80\xf0\x9f\x9a\x80", 4},
      {"\xd7\xa9\xd6\xb8\xd7\x9c\xd7\x95\xd6\xb9\xd7\x9d", 3},
      {"\\uFEFFbom", 2}};
  // Three users with ep 4, 3 and 2, in that order. The rows keep the report's order, and order_by
  // only marks the ep column.
  for (const auto& [name, ep] : names) {
    if (!users.empty()) users += ",";
    users += R"({"domain": "N/A", "id": 41001, "reseller": "bob", "restricted": false, "username": ")" + name +
             R"(", "usage": {"cpu": {"all": 1.0}, "ep": )" + std::to_string(ep) +
             R"(, "io": {"all": 1.0}, "iops": 1.0, "mem": 1.0, "pno": 1.0},
             "limit": {"cpu": {"all": 0.0}, "ep": 0.0, "io": {"all": 0.0}, "iops": 0.0, "mem": 0.0, "pno": 0.0}})";
  }
  const json::Value report = parse(R"({"mySqlQuellor": "disabled", "mySqlQuellorMode": "none", "result": "success",
    "resellers": [], "timestamp": 1700000000.0, "users": [)" + users + "]}");
  // Each name is padded by the columns a terminal gives it, not by bytes or code points. The first
  // name is cut with a mark, the second fits with padding, and "uid" lines up in every row.
  EXPECT_EQ(render_top_table(report, {.order_by = &order_figure("ep"), .now = 1700000000.0}),
            "data of 2023-11-14 22:13:20, 0 s old\n"
            "user               uid  reseller  cpu  pmem  io  ep*\n"
            "\xf0\x9f\x9a\x80\xf0\x9f\x9a\x80\xf0\x9f\x9a\x80\xf0\x9f\x9a\x80\xf0\x9f\x9a\x80\xf0\x9f\x9a\x80"
            "\xf0\x9f\x9a\x80\xe2\x80\xa6  41001  bob         1     1   1    4\n"
            "\xd7\xa9\xd6\xb8\xd7\x9c\xd7\x95\xd6\xb9\xd7\x9d             41001  bob         1     1   1    3\n"
            "\\ufeffbom        41001  bob         1     1   1    2\n");
}

TEST_F(TableTest, NoUsers) {
  const json::Value report = parse(R"({"mySqlQuellor": "disabled", "mySqlQuellorMode": "none", "result": "success",
    "resellers": [], "timestamp": 1700000000.0, "users": []})");
  // With no users the table has the time line and one sentence, with no header; an age of 5.5 s is
  // cut to "5 s".
  EXPECT_EQ(render_top_table(report, {.now = 1700000005.5}),
            "data of 2023-11-14 22:13:20, 5 s old\nno users to show\n");
}

}  // namespace
}  // namespace kvostats
