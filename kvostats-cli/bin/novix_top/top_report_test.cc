/*
 * Tests build_top_report from fixed saved users and lookups. A table of cases each changes the
 * options, the caller or the lookups of a superuser's run, then compares the shown users and the
 * resellers array. One more test compares the whole compact document. Every case starts from a
 * fresh saved_data() and gathered(), so no change leaks into the next.
 */
#include "kvostats-cli/bin/novix_top/top_report.h"

#include <gtest/gtest.h>

#include <functional>

#include "kvostats-cli/bin/novix_top/top_cli.h"
#include "kvostats-core/base/json_reader.h"
#include "kvostats-core/base/json_writer.h"

namespace kvostats {
namespace {

using json::Value;

// The writer's trailing newline is dropped so that expectations compare to bare text.
std::string compact(const Value& v) {
  std::string text = json::document(v, json::Layout::Compact);
  if (text.ends_with('\n')) text.pop_back();
  return text;
}

// Only id, name and total CPU are set; every other figure keeps its default, which prints as 0.0.
TopUser make_user(std::uint32_t id, std::string name, double cpu) {
  TopUser u;
  u.id = id;
  u.username = std::move(name);
  u.usage.cpu.all = cpu;
  return u;
}

// Four saved users: alice, one named only by her local account (carol), the
// administrator adm and dave; the only reseller entry is alice's.
SavedTopData saved_data() {
  SavedTopData saved;
  saved.timestamp = 1700000000.5;
  // Total CPU of 30 for the nameless 1002, 20 for adm, 10 for alice and 5 for dave sets the
  // default ranking the cases expect.
  saved.users = {make_user(1001, "alice", 10), make_user(1002, "", 30), make_user(1003, "adm", 20),
                 make_user(1004, "dave", 5)};
  // The id 1000001001 ends in alice's uid 1001, and the expected documents name this entry alice.
  saved.resellers = {json::parse(R"({"id": 1000001001})", {}).value()};
  return saved;
}

// The answers a superuser's run over `saved_data` would have gathered.
TopLookups gathered() {
  TopLookups lookups;
  // Every saved uid has a local account. The one for 1002 gives carol the name her record lacks.
  lookups.local_accounts = {{1001, "alice"}, {1002, "carol"}, {1003, "adm"}, {1004, "dave"}};
  // Only alice has panel info, so the others show "N/A" for domain and reseller.
  lookups.account_info = {{1001, {"alice.example", "bob"}}};
  // The superuser's report leaves adm out unless this set is cleared.
  lookups.admins = {"adm"};
  lookups.quellor_status = {QuellorState::Enabled, std::nullopt, std::nullopt};
  lookups.quellor_mode = "none";
  // Gives MySQL CPU usage of 9, 1 and 50; adm has no entry and shows 0.0. Only carol's entry has
  // other fields beyond "-" and 0, and only she shows restricted.
  lookups.usage = {{"alice", {"-", 9, 0, 0}}, {"carol", {"read", 1, 0, 77}}, {"dave", {"-", 50, 0, 0}}};
  // Only alice has a MySQL CPU limit, 2; the other users' limits get no mysql share.
  lookups.limits = {{"alice", {2, std::nullopt, std::nullopt, false}}};
  return lookups;
}

// Each shown user as "name domain reseller mysql-cpu-usage mysql-cpu-limit restricted".
std::vector<std::string> user_lines(const Value& report) {
  std::vector<std::string> lines;
  for (const Value& user : report.find("users")->items()) {
    const auto mysql = [&user](std::string_view figures) {
      const Value* share = user.find(figures)->find("cpu")->find("mysql");
      // A missing share prints as a bare -, while the string "-" prints quoted, so the lines tell
      // the two apart.
      return share ? compact(*share) : std::string("-");
    };
    lines.push_back(std::string(user.find("username")->as_string()) + " " +
                    std::string(user.find("domain")->as_string()) + " " +
                    std::string(user.find("reseller")->as_string()) + " " + mysql("usage") + " " + mysql("limit") +
                    " " + compact(*user.find("restricted")));
  }
  return lines;
}

TEST(BuildTopReport, FromGatheredAnswers) {
  using Lines = std::vector<std::string>;
  // Carol has 30 of total CPU, alice 10 and dave 5, so this is their order. adm is left out as an
  // administrator.
  const Lines mysql_shown = {"carol N/A N/A 1.0 - true", "alice alice.example bob 9.0 2.0 false",
                             "dave N/A N/A 50.0 - false"};
  // With MySQL figures hidden, no user has a mysql share and none shows restricted, carol
  // included.
  const Lines mysql_hidden = {"carol N/A N/A - - false", "alice alice.example bob - - false",
                              "dave N/A N/A - - false"};
  // In mode "all" every MySQL limit becomes the string "-", and dave's usage shows 5.0, his total
  // CPU, rather than his 50.
  const struct {
    const char* what;
    std::function<void(TopCli&, Caller&, TopLookups&)> change;
    Lines users;
    std::string resellers;
  } cases[] = {
      {"superuser", [](TopCli&, Caller&, TopLookups&) {}, mysql_shown, R"([{"id":1000001001,"name":"alice"}])"},
      {"--hide-mysql", [](TopCli& cli, Caller&, TopLookups&) { cli.hide_mysql = true; }, mysql_hidden,
       R"([{"id":1000001001,"name":"alice"}])"},
      {"quellor error", [](TopCli&, Caller&, TopLookups& l) { l.quellor_status.state = QuellorState::Error; },
       mysql_hidden, R"([{"id":1000001001,"name":"alice"}])"},
      {"quellor disabled", [](TopCli&, Caller&, TopLookups& l) { l.quellor_status.state = QuellorState::Disabled; },
       mysql_hidden, R"([{"id":1000001001,"name":"alice"}])"},
      {"mode all", [](TopCli&, Caller&, TopLookups& l) { l.quellor_mode = "all"; },
       {"carol N/A N/A 1.0 \"-\" true", "alice alice.example bob 9.0 \"-\" false",
        "dave N/A N/A 5.0 \"-\" false"},
       R"([{"id":1000001001,"name":"alice"}])"},
      // The MySQL figure ranks carol by the usage of her local account name.
      {"by mysql cpu", [](TopCli& cli, Caller&, TopLookups&) { cli.order_by = "MySQL_CPU"; },
       {mysql_shown[2], mysql_shown[1], mysql_shown[0]}, R"([{"id":1000001001,"name":"alice"}])"},
      {"--max=2", [](TopCli& cli, Caller&, TopLookups&) { cli.max = 2; }, {mysql_shown[0], mysql_shown[1]},
       R"([{"id":1000001001,"name":"alice"}])"},
      {"no administrators",
       [](TopCli&, Caller&, TopLookups& l) { l.admins.clear(); },
       {mysql_shown[0], "adm N/A N/A 0.0 - false", mysql_shown[1], mysql_shown[2]},
       R"([{"id":1000001001,"name":"alice"}])"},
      {"for reseller bob",
       [](TopCli& cli, Caller&, TopLookups& l) {
         cli.for_reseller = "bob";
         // Only dave is both a saved user and in bob's list; zed has no record. The reseller list
         // comes out empty.
         l.reseller_users = std::vector<std::string>{"dave", "zed"};
       },
       {mysql_shown[2]}, "[]"},
      {"for reseller alice, lookup failed",
       [](TopCli& cli, Caller&, TopLookups& l) {
         cli.for_reseller = "alice";
         // With the lookup failed, only alice herself is shown, and the reseller list is kept.
         l.reseller_users = std::unexpected(Error("helper failed"));
       },
       {mysql_shown[1]}, R"([{"id":1000001001,"name":"alice"}])"},
      {"plain user carol",
       [](TopCli&, Caller& caller, TopLookups& l) {
         // Carol sees only her own line and no resellers.
         caller = Caller::user("carol");
         l.admins.clear();
       },
       {mysql_shown[0]}, "[]"},
      {"unknown caller", [](TopCli&, Caller& caller, TopLookups&) { caller = Caller::user(std::nullopt); }, {}, "[]"},
  };
  // Each case starts from a superuser's run with --json and the gathered answers, then applies its
  // change.
  for (const auto& c : cases) {
    TopCli cli;
    cli.json = true;
    Caller caller = Caller::superuser();
    TopLookups lookups = gathered();
    c.change(cli, caller, lookups);
    // saved_data() is a fresh temporary each time, since build_top_report moves the users out of
    // it.
    const Value report = build_top_report(saved_data(), lookups, report_options(cli), caller);
    EXPECT_EQ(user_lines(report), c.users) << c.what;
    EXPECT_EQ(compact(*report.find("resellers")), c.resellers) << c.what;
  }
}

// The document is whole: what a printer of another format starts from.
TEST(BuildTopReport, IsTheWholeDocument) {
  TopLookups lookups = gathered();
  // The error carries a warning template and its context. Both pass into the document unformatted,
  // as "warning" and "context".
  lookups.quellor_status = {QuellorState::Error, "brol error: %(output)s",
                            json::parse(R"({"output": "stale lock"})", {}).value()};
  lookups.quellor_mode = "all";
  TopCli cli;
  cli.json = true;
  // Only alice passes this filter, so the document holds one user.
  cli.username = "alice";
  const Value report = build_top_report(saved_data(), lookups, report_options(cli), Caller::superuser());
  // The quellor is in error, so MySQL figures are hidden even in mode "all": alice's usage and
  // limit have no mysql share. Figures she was never given print as 0.0.
  EXPECT_EQ(compact(report),
            R"({"context":{"output":"stale lock"},"mySqlQuellor":"error","mySqlQuellorMode":"all",)"
            R"("resellers":[{"id":1000001001,"name":"alice"}],"result":"success","timestamp":1700000000.5,)"
            R"("users":[{"domain":"alice.example","id":1001,"limit":{"cpu":{"all":0.0},"ep":0.0,"io":{"all":0.0},)"
            R"("iops":0.0,"mem":0.0,"pno":0.0},"reseller":"bob","restricted":false,"usage":{"cpu":{"all":10.0},)"
            R"("ep":0.0,"io":{"all":0.0},"iops":0.0,"mem":0.0,"pno":0.0},"username":"alice"}],)"
            R"("warning":"brol error: %(output)s"})");
}

}  // namespace
}  // namespace kvostats
