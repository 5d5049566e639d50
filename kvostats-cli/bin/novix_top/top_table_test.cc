#include "kvostats-cli/bin/novix_top/top_table.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "kvostats-core/base/json_reader.h"

namespace kvostats {
namespace {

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

class TableTest : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("TZ", "UTC", 1); }
};

TEST_F(TableTest, PlainWideStyledAndStale) {
  struct Case {
    std::string name;
    TableOptions options;
    std::string table;
  };
  const std::vector<Case> cases = {
      {"plain, sorted by CPU, not on a terminal",
       {.order_by = &order_figure("cpu"), .wide = false, .styled = false, .now = 1700000014.9},
       "data of 2023-11-14 22:13:20, 14 s old\n"
       "user                uid  reseller      cpu*         pmem          io    ep\n"
       "alice             41001  bob        95/100!  300/1048576    100/1024     4\n"
       "a-very-long-use…  41003  N/A       0.25/100  100/1048576  1e20/1024!  1/20\n"},
      {"the sorting column is shown even when it is not a main one",
       {.order_by = &order_figure("mysql_cpu"), .wide = false, .styled = false, .now = 1700000014.0},
       "data of 2023-11-14 22:13:20, 14 s old\n"
       "user                uid  reseller       cpu         pmem          io    ep  mysql_cpu*\n"
       "alice             41001  bob        95/100!  300/1048576    100/1024     4         3.5\n"
       "a-very-long-use…  41003  N/A       0.25/100  100/1048576  1e20/1024!  1/20           -\n"},
      {"wide, stale, on a terminal",
       {.order_by = &order_figure("iops"), .wide = true, .styled = true, .now = 1700000301.0},
       "data of 2023-11-14 22:13:20, 5 min old\n"
       "\x1b[33mwarning: the data is older than 300 s; the statistics daemon may have stopped updating it\x1b[0m\n"
       "\x1b[1muser\x1b[0m                            \x1b[1muid\x1b[0m  \x1b[1mreseller\x1b[0m       "
       "\x1b[1mcpu\x1b[0m         \x1b[1mpmem\x1b[0m         \x1b[1mio\x1b[0m  \x1b[1miops*\x1b[0m    "
       "\x1b[1mep\x1b[0m  \x1b[1mnproc\x1b[0m  \x1b[1mmysql_cpu\x1b[0m  \x1b[1mmysql_io\x1b[0m\n"
       "alice                         41001  bob         \x1b[1m95/100\x1b[0m  300/1048576   100/1024   1/10     4"
       "   2/50        3.5         -\n"
       "a-very-long-user-name-indeed  41003  N/A       0.25/100  100/1048576  \x1b[1m1e20/1024\x1b[0m   2/10  "
       "1/20   4/50          -         -\n"},
  };
  const json::Value report = parse(REPORT);
  for (const Case& c : cases) EXPECT_EQ(render_top_table(report, c.options), c.table) << c.name;
}

TEST_F(TableTest, DomainsResellersQuellorWarningAndHostileNames) {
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
  EXPECT_EQ(render_top_table(report, {.order_by = &order_figure("ep"), .now = 1700000000.0}),
            "data of 2023-11-14 22:13:20, 0 s old\n"
            "warning: MySQL quellor: brol error: %(output)s\\x1b[2J\n"
            "user                uid  reseller      cpu  pmem  io  ep*\n"
            "ca\\x1b]0;x\\x07r…  41003  bob             1     1   1    1\n"
            "  shop.c.example      7            9.5/10!     0   0    0\n"
            "  (no name)           8                  0     0   0    0\n"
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
  for (const auto& [name, ep] : names) {
    if (!users.empty()) users += ",";
    users += R"({"domain": "N/A", "id": 41001, "reseller": "bob", "restricted": false, "username": ")" + name +
             R"(", "usage": {"cpu": {"all": 1.0}, "ep": )" + std::to_string(ep) +
             R"(, "io": {"all": 1.0}, "iops": 1.0, "mem": 1.0, "pno": 1.0},
             "limit": {"cpu": {"all": 0.0}, "ep": 0.0, "io": {"all": 0.0}, "iops": 0.0, "mem": 0.0, "pno": 0.0}})";
  }
  const json::Value report = parse(R"({"mySqlQuellor": "disabled", "mySqlQuellorMode": "none", "result": "success",
    "resellers": [], "timestamp": 1700000000.0, "users": [)" + users + "]}");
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
  EXPECT_EQ(render_top_table(report, {.now = 1700000005.5}),
            "data of 2023-11-14 22:13:20, 5 s old\nno users to show\n");
}

}  // namespace
}  // namespace kvostats
