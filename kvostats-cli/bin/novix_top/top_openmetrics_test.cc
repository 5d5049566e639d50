/*
 * Checks the two OpenMetrics renderers against reports written inline as JSON text. The first test
 * checks one whole exposition to the byte. The others check the limit-ratio family, the domain
 * families and the daemon-down text, each as the full text or as a slice found with
 * std::string::find. Every case expects the text to end in "# EOF".
 */
#include "kvostats-cli/bin/novix_top/top_openmetrics.h"

#include <gtest/gtest.h>

#include <string>

#include "kvostats-core/base/json_reader.h"

namespace kvostats {
namespace {

// Uses default options. .value() throws when the text does not parse, which fails the test instead
// of rendering from a broken document.
json::Value parse(std::string_view text) { return json::parse(text, {}).value(); }

// Figures shared by every user that `user` builds. The MySQL limit "-" is no number and the memory
// limit is 0.0, so neither gives a ratio series. That leaves five ratios: cpu 20/100 = 0.2, io
// 100/1024 = 0.09765625, iops 1/10 = 0.1, ep 4/20 = 0.2, and pno 2/50 = 0.04, which is labelled
// "nproc".
constexpr std::string_view FIGURES =
    R"("usage": {"cpu": {"all": 20.0, "mysql": 1.5}, "ep": 4.0, "io": {"all": 100.0}, "iops": 1.0, "mem": 300.0,
                 "pno": 2.0},
       "limit": {"cpu": {"all": 100.0, "mysql": "-"}, "ep": 20.0, "io": {"all": 1024.0}, "iops": 10.0, "mem": 0.0,
                 "pno": 50.0})";

// The name and reseller are pasted between quotes as they are, so the caller passes them already
// in JSON escapes. The domain is always "N/A".
std::string user(std::string_view name, int id, std::string_view reseller, bool restricted) {
  return "{\"domain\": \"N/A\", \"id\": " + std::to_string(id) + ", \"reseller\": \"" + std::string(reseller) +
         "\", \"restricted\": " + (restricted ? "true" : "false") + ", \"username\": \"" + std::string(name) +
         "\", " + std::string(FIGURES) + "}";
}

// Label values escaped; a repeated label set left out; the MySQL limit "-"
// of the quellor's "all" mode is no number and has no series.
TEST(TopOpenMetrics, WholeExposition) {
  // The first name's JSON escapes decode to a quote, a backslash and two newlines, and its
  // reseller is bob. The name "é" with uid 41002 then comes twice. The second "é" has the same
  // label set as the first, so it is dropped and its restricted=true never shows. The mode a"ll
  // also holds a quote.
  const json::Value report = parse(
      R"({"mySqlQuellor": "enabled", "mySqlQuellorMode": "a\"ll", "resellers": [], "result": "success",
          "timestamp": 1700000000.5, "users": [)" +
      user(R"(ev\"il\\\n} 1\nx)", 41001, "bob", true) + ", " + user("é", 41002, "N/A", false) + ", " +
      user("é", 41002, "N/A", true) + "]}");
  EXPECT_EQ(render_top_openmetrics(report, 1700000014.5),
            R"(# TYPE kvostats_daemon_up gauge
# HELP kvostats_daemon_up Whether the statistics daemon runs (1) or not (0)
kvostats_daemon_up 1
# TYPE kvostats_data_timestamp_seconds gauge
# UNIT kvostats_data_timestamp_seconds seconds
# HELP kvostats_data_timestamp_seconds Time of the data the statistics daemon saved, seconds since the Unix epoch
kvostats_data_timestamp_seconds 1700000000.5
# TYPE kvostats_data_age_seconds gauge
# UNIT kvostats_data_age_seconds seconds
# HELP kvostats_data_age_seconds Age of the data at the time of the report
kvostats_data_age_seconds 14.0
# TYPE kvostats_quellor_state gauge
# HELP kvostats_quellor_state Whether the MySQL quellor is in this state (1) or not (0), with its mode
kvostats_quellor_state{state="enabled",mode="a\"ll"} 1
kvostats_quellor_state{state="disabled",mode="a\"ll"} 0
kvostats_quellor_state{state="error",mode="a\"ll"} 0
# TYPE kvostats_user_cpu gauge
# HELP kvostats_user_cpu CPU usage of the user, in the unit of the statistics daemon's saved document
kvostats_user_cpu{user="ev\"il\\\n} 1\nx",uid="41001",reseller="bob"} 20.0
kvostats_user_cpu{user="é",uid="41002"} 20.0
# TYPE kvostats_user_cpu_limit gauge
# HELP kvostats_user_cpu_limit CPU usage limit of the user, in the unit of the statistics daemon's saved document
kvostats_user_cpu_limit{user="ev\"il\\\n} 1\nx",uid="41001",reseller="bob"} 100.0
kvostats_user_cpu_limit{user="é",uid="41002"} 100.0
)"
            R"(# TYPE kvostats_user_memory gauge
# HELP kvostats_user_memory Physical memory of the user, in the unit of the statistics daemon's saved document
kvostats_user_memory{user="ev\"il\\\n} 1\nx",uid="41001",reseller="bob"} 300.0
kvostats_user_memory{user="é",uid="41002"} 300.0
# TYPE kvostats_user_memory_limit gauge
# HELP kvostats_user_memory_limit Physical memory limit of the user, in the unit of the statistics daemon's saved document
kvostats_user_memory_limit{user="ev\"il\\\n} 1\nx",uid="41001",reseller="bob"} 0.0
kvostats_user_memory_limit{user="é",uid="41002"} 0.0
# TYPE kvostats_user_io gauge
# HELP kvostats_user_io I/O throughput of the user, in the unit of the statistics daemon's saved document
kvostats_user_io{user="ev\"il\\\n} 1\nx",uid="41001",reseller="bob"} 100.0
kvostats_user_io{user="é",uid="41002"} 100.0
# TYPE kvostats_user_io_limit gauge
# HELP kvostats_user_io_limit I/O throughput limit of the user, in the unit of the statistics daemon's saved document
kvostats_user_io_limit{user="ev\"il\\\n} 1\nx",uid="41001",reseller="bob"} 1024.0
kvostats_user_io_limit{user="é",uid="41002"} 1024.0
# TYPE kvostats_user_iops gauge
# HELP kvostats_user_iops I/O operations of the user, in the unit of the statistics daemon's saved document
kvostats_user_iops{user="ev\"il\\\n} 1\nx",uid="41001",reseller="bob"} 1.0
kvostats_user_iops{user="é",uid="41002"} 1.0
# TYPE kvostats_user_iops_limit gauge
# HELP kvostats_user_iops_limit I/O operations limit of the user, in the unit of the statistics daemon's saved document
kvostats_user_iops_limit{user="ev\"il\\\n} 1\nx",uid="41001",reseller="bob"} 10.0
kvostats_user_iops_limit{user="é",uid="41002"} 10.0
# TYPE kvostats_user_entry_processes gauge
# HELP kvostats_user_entry_processes Entry processes of the user, in the unit of the statistics daemon's saved document
kvostats_user_entry_processes{user="ev\"il\\\n} 1\nx",uid="41001",reseller="bob"} 4.0
kvostats_user_entry_processes{user="é",uid="41002"} 4.0
# TYPE kvostats_user_entry_processes_limit gauge
# HELP kvostats_user_entry_processes_limit Entry processes limit of the user, in the unit of the statistics daemon's saved document
kvostats_user_entry_processes_limit{user="ev\"il\\\n} 1\nx",uid="41001",reseller="bob"} 20.0
kvostats_user_entry_processes_limit{user="é",uid="41002"} 20.0
# TYPE kvostats_user_processes gauge
# HELP kvostats_user_processes Processes of the user, in the unit of the statistics daemon's saved document
kvostats_user_processes{user="ev\"il\\\n} 1\nx",uid="41001",reseller="bob"} 2.0
kvostats_user_processes{user="é",uid="41002"} 2.0
# TYPE kvostats_user_processes_limit gauge
# HELP kvostats_user_processes_limit Processes limit of the user, in the unit of the statistics daemon's saved document
kvostats_user_processes_limit{user="ev\"il\\\n} 1\nx",uid="41001",reseller="bob"} 50.0
kvostats_user_processes_limit{user="é",uid="41002"} 50.0
# TYPE kvostats_user_mysql_cpu gauge
# HELP kvostats_user_mysql_cpu MySQL CPU usage of the user, in the unit of the statistics daemon's saved document
kvostats_user_mysql_cpu{user="ev\"il\\\n} 1\nx",uid="41001",reseller="bob"} 1.5
kvostats_user_mysql_cpu{user="é",uid="41002"} 1.5
# TYPE kvostats_user_restricted gauge
# HELP kvostats_user_restricted Whether the MySQL quellor restricts the user (1) or not (0)
kvostats_user_restricted{user="ev\"il\\\n} 1\nx",uid="41001",reseller="bob"} 1
kvostats_user_restricted{user="é",uid="41002"} 0
# TYPE kvostats_user_limit_ratio gauge
# HELP kvostats_user_limit_ratio Usage over limit of each figure of the user that has a limit, unitless
kvostats_user_limit_ratio{user="ev\"il\\\n} 1\nx",uid="41001",reseller="bob",resource="cpu"} 0.2
kvostats_user_limit_ratio{user="ev\"il\\\n} 1\nx",uid="41001",reseller="bob",resource="io"} 0.09765625
kvostats_user_limit_ratio{user="ev\"il\\\n} 1\nx",uid="41001",reseller="bob",resource="iops"} 0.1
kvostats_user_limit_ratio{user="ev\"il\\\n} 1\nx",uid="41001",reseller="bob",resource="ep"} 0.2
kvostats_user_limit_ratio{user="ev\"il\\\n} 1\nx",uid="41001",reseller="bob",resource="nproc"} 0.04
kvostats_user_limit_ratio{user="é",uid="41002",resource="cpu"} 0.2
kvostats_user_limit_ratio{user="é",uid="41002",resource="io"} 0.09765625
kvostats_user_limit_ratio{user="é",uid="41002",resource="iops"} 0.1
kvostats_user_limit_ratio{user="é",uid="41002",resource="ep"} 0.2
kvostats_user_limit_ratio{user="é",uid="41002",resource="nproc"} 0.04
# EOF
)");
}

// The ratio is the one family an alert on "any limit" reads: one series per
// figure that has a limit above 0, none where the limit is 0, missing or not
// a number, so that no user shows as infinitely over a limit it does not have.
TEST(TopOpenMetrics, LimitRatioOnlyWhereALimitIsSet) {
  // Taking each figure in turn: cpu 95/100 gives 0.95, and mem 950/1000 gives 0.95 as "pmem". ep
  // 0/20 still gives 0.0, since only the limit must be above 0. The io limit "-" gives nothing,
  // and iops is in neither map. pno has a limit of 50 but no usage, so it has no series either.
  // MySQL 3/4 gives 0.75 as "mysql_cpu".
  const json::Value report = parse(
      R"({"mySqlQuellor": "enabled", "mySqlQuellorMode": "all", "resellers": [], "result": "success",
          "timestamp": 1700000000.0, "users": [{"domain": "N/A", "id": 41005, "reseller": "N/A",
          "restricted": false, "username": "dora",
          "usage": {"cpu": {"all": 95.0, "mysql": 3.0}, "ep": 0.0, "io": {"all": 7.0}, "mem": 950.0},
          "limit": {"cpu": {"all": 100.0, "mysql": 4.0}, "ep": 20.0, "io": {"all": "-"}, "mem": 1000.0,
                    "pno": 50.0}}]})");
  const std::string text = render_top_openmetrics(report, 1700000000.0);
  // Cuts from the family's TYPE line to the end, so the check below also proves the ratio family
  // is the last one when the document has no domains. Had the family been missing, find would give
  // npos and substr would throw, which fails the test.
  const std::string family = text.substr(text.find("# TYPE kvostats_user_limit_ratio"));
  // Dora's reseller is "N/A", so her series carry no reseller label.
  EXPECT_EQ(family,
            "# TYPE kvostats_user_limit_ratio gauge\n"
            "# HELP kvostats_user_limit_ratio Usage over limit of each figure of the user that has a limit, unitless\n"
            "kvostats_user_limit_ratio{user=\"dora\",uid=\"41005\",resource=\"cpu\"} 0.95\n"
            "kvostats_user_limit_ratio{user=\"dora\",uid=\"41005\",resource=\"pmem\"} 0.95\n"
            "kvostats_user_limit_ratio{user=\"dora\",uid=\"41005\",resource=\"ep\"} 0.0\n"
            "kvostats_user_limit_ratio{user=\"dora\",uid=\"41005\",resource=\"mysql_cpu\"} 0.75\n"
            "# EOF\n");
}

// With --domains the document has each user's domains: they get gauges of
// their own, labelled with their user, name and id; a repeated one is left out.
TEST(TopOpenMetrics, DomainsOfTheShownUsers) {
  // Of the domain limits only CPU is above 0, and no MySQL share appears anywhere. The zero limits
  // are still printed as domain gauges, as the last check shows.
  const std::string domain_figures =
      R"("usage": {"cpu": {"all": 1.5}, "ep": 1.0, "io": {"all": 2.0}, "iops": 3.0, "mem": 4.0, "pno": 5.0},
         "limit": {"cpu": {"all": 10.0}, "ep": 0.0, "io": {"all": 0.0}, "iops": 0.0, "mem": 0.0, "pno": 0.0})";
  std::string with_domains = user("carol", 41003, "N/A", false);
  // Inserts a "domains" array just before the record's closing brace. It holds domain 7 named a"b,
  // domain 8 with no name, and domain 7 again with the same name, which must be left out.
  with_domains.insert(with_domains.size() - 1, R"(, "domains": [{"docroot": "/a", "id": 7, "name": "a\"b", )" +
                                                   domain_figures + R"(}, {"docroot": "/b", "id": 8, )" +
                                                   domain_figures + R"(}, {"docroot": "/a", "id": 7, "name": "a\"b", )" +
                                                   domain_figures + "}]");
  // The quellor is disabled with mode "none"; only the domain families are checked below.
  const std::string text = render_top_openmetrics(
      parse(R"({"mySqlQuellor": "disabled", "mySqlQuellorMode": "none", "resellers": [], "result": "success",
                "timestamp": 1700000000.0, "users": [)" +
            with_domains + "]}"),
      1700000000.0);
  // The whole CPU family up to the next TYPE line has exactly two series, so the repeated domain 7
  // is gone. The nameless domain gets domain="", and the quote in a"b is escaped. Carol's "N/A"
  // reseller adds no reseller label.
  const std::string cpu_family =
      "# TYPE kvostats_domain_cpu gauge\n"
      "# HELP kvostats_domain_cpu CPU usage of the domain, in the unit of the statistics daemon's saved document\n"
      "kvostats_domain_cpu{user=\"carol\",uid=\"41003\",domain=\"a\\\"b\",domain_id=\"7\"} 1.5\n"
      "kvostats_domain_cpu{user=\"carol\",uid=\"41003\",domain=\"\",domain_id=\"8\"} 1.5\n"
      "# TYPE kvostats_domain_cpu_limit gauge\n";
  EXPECT_NE(text.find(cpu_family), std::string::npos) << text;
  // With no MySQL share in the domain figures, no family starting with this name appears at all.
  EXPECT_EQ(text.find("kvostats_domain_mysql"), std::string::npos) << text;
  // The domain families end the exposition. Their last series is domain 8's processes limit,
  // printed as 0.0 even though it is 0.
  EXPECT_TRUE(text.ends_with("kvostats_domain_processes_limit{user=\"carol\",uid=\"41003\",domain=\"\","
                             "domain_id=\"8\"} 0.0\n# EOF\n"))
      << text;
}

TEST(TopOpenMetrics, DaemonDownAndOddNumbers) {
  // The daemon_up family that both daemon-down texts start with.
  const std::string down =
      "# TYPE kvostats_daemon_up gauge\n"
      "# HELP kvostats_daemon_up Whether the statistics daemon runs (1) or not (0)\n"
      "kvostats_daemon_up 0\n";
  // With no saved time there is no data time, age or quellor family, only daemon_up 0 and "# EOF".
  EXPECT_EQ(openmetrics_daemon_down(std::nullopt, 1765670500), down + "# EOF\n");
  // The last data keeps its time and ages while the daemon is down.
  EXPECT_EQ(openmetrics_daemon_down(1765670400, 1765670500.5),
            down +
                "# TYPE kvostats_data_timestamp_seconds gauge\n"
                "# UNIT kvostats_data_timestamp_seconds seconds\n"
                "# HELP kvostats_data_timestamp_seconds Time of the data the statistics daemon saved, seconds "
                "since the Unix epoch\n"
                "kvostats_data_timestamp_seconds 1765670400.0\n"
                "# TYPE kvostats_data_age_seconds gauge\n"
                "# UNIT kvostats_data_age_seconds seconds\n"
                "# HELP kvostats_data_age_seconds Age of the data at the time of the report\n"
                "kvostats_data_age_seconds 100.5\n"
                "# EOF\n");
  // No users: no user families at all; a huge timestamp keeps its exponent.
  const std::string text = render_top_openmetrics(
      parse(R"({"mySqlQuellor": "weird", "mySqlQuellorMode": "none", "resellers": [], "result": "success",
                "timestamp": 1e300, "users": []})"),
      0);
  // 1e300 prints in exponent form, not as hundreds of digits.
  EXPECT_NE(text.find("kvostats_data_timestamp_seconds 1e300\n"), std::string::npos) << text;
  // The age is now minus timestamp, 0 - 1e300, printed as it is even though negative.
  EXPECT_NE(text.find("kvostats_data_age_seconds -1e300\n"), std::string::npos) << text;
  // A state outside the known three gets no series of its own.
  EXPECT_EQ(text.find("kvostats_quellor_state{state=\"weird\""), std::string::npos) << text;
  // An empty users list gives no user family at all, not even a TYPE or HELP line.
  EXPECT_EQ(text.find("kvostats_user_"), std::string::npos) << text;
  // The three known states all print 0, and with no users the quellor family, ending with "error",
  // is the last before "# EOF".
  EXPECT_TRUE(text.ends_with("kvostats_quellor_state{state=\"error\",mode=\"none\"} 0\n# EOF\n")) << text;
}

}  // namespace
}  // namespace kvostats
