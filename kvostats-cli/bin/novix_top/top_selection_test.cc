/*
 * Checks the selection steps on small hand-built users: the uid rule, scopes by caller and
 * reseller, order keys per figure, report order with ties and NaN, and the select_users filters
 * and fill-ins through a Fixture that holds its inputs. It also covers nearest_limit_share, and
 * keep_bounded with its ceiling. make_user and loaded_user set only the figures a test needs,
 * while ids and names reduce results to comparable lists.
 */
#include "kvostats-cli/bin/novix_top/top_selection.h"

#include <gtest/gtest.h>

#include "kvostats-cli/bin/novix_top/top_cli.h"

namespace kvostats {
namespace {

// Only the total CPU is set; every other figure keeps its default.
TopUser make_user(std::uint32_t id, std::string name, double cpu = 0) {
  TopUser u;
  u.id = id;
  u.username = std::move(name);
  u.usage.cpu.all = cpu;
  return u;
}

std::vector<std::uint32_t> ids(const std::vector<TopUser>& users) {
  std::vector<std::uint32_t> out;
  for (const TopUser& u : users) out.push_back(u.id);
  return out;
}

std::vector<std::string> names(const std::vector<TopUser>& users) {
  std::vector<std::string> out;
  for (const TopUser& u : users) out.push_back(u.username);
  return out;
}

// The bounds are 500 and 60000, both inclusive. Without big uids, 0, 499, 60001 and 1000000000 go,
// while 1000000001 and above stay as non-account ids. With big uids, the ordinary range reaches
// 2147483647, so 1000000001 and 2147483647 also go. Without hide, nothing goes.
TEST(UidRule, DropsOrdinaryIdsOutsideTheLoginRange) {
  const std::vector<std::uint32_t> all = {0,          499,        500,        60000,     60001,
                                          1000000000, 1000000001, 2147483647, 2147483648u, 4294967295u};
  const struct {
    bool use_big_uids;
    bool hide;
    std::vector<std::uint32_t> kept;
  } cases[] = {
      {false, true, {500, 60000, 1000000001, 2147483647, 2147483648u, 4294967295u}},
      {true, true, {500, 60000, 2147483648u, 4294967295u}},
      {false, false, all},
      {true, false, all},
  };
  for (const auto& c : cases) {
    std::vector<TopUser> users;
    for (const std::uint32_t id : all) users.push_back(make_user(id, "u"));
    StatsConfig config;
    config.use_big_uids = c.use_big_uids;
    config.hide_kvo_more_than_maxuid = c.hide;
    apply_uid_rule(users, config, 500, 60000);
    EXPECT_EQ(ids(users), c.kept) << c.use_big_uids << c.hide;
  }
}

TEST(UserScope, ByCallerAndReseller) {
  using Names = std::vector<std::string>;
  // A lookup that fails, as the scope receives it.
  const Result<Names> failed = std::unexpected(Error("helper failed"));
  const struct {
    const char* what;
    Caller caller;
    std::optional<std::string> for_reseller;
    Result<Names> reseller_users;
    std::optional<Names> expected;  ///< nothing: all users
    bool asked;
  } cases[] = {
      {"superuser", Caller::superuser(), std::nullopt, Names{}, std::nullopt, false},
      {"superuser for bob", Caller::superuser(), "bob", Names{"a", "b"}, Names{"a", "b", "bob"}, true},
      {"bob listed", Caller::superuser(), "bob", Names{"bob", "a", "a"}, Names{"bob", "a", "a"}, true},
      {"lookup failed", Caller::superuser(), "bob", failed, Names{"bob"}, true},
      {"plain user", Caller::user("alice"), std::nullopt, Names{}, Names{"alice"}, false},
      {"reseller itself", Caller::user("bob"), "bob", Names{"x"}, Names{"x", "bob"}, true},
      {"unknown caller", Caller::user(std::nullopt), std::nullopt, Names{}, Names{}, false},
      {"unknown for unknown", Caller::user(std::nullopt), "unknown", Names{"x"}, Names{}, false},
  };
  // Each case records whether the lookup ran and checks the reseller it was given. "bob listed"
  // shows that duplicates from the lookup are kept and the reseller is not added twice. "lookup
  // failed" leaves only the reseller. An unknown caller is never asked, even about a reseller.
  for (const auto& c : cases) {
    bool asked = false;
    const UserScope scope = make_user_scope(c.caller, c.for_reseller, [&](std::string_view reseller) {
      asked = true;
      EXPECT_EQ(reseller, *c.for_reseller);
      return c.reseller_users;
    });
    EXPECT_EQ(asked, c.asked) << c.what;
    EXPECT_EQ(scope.is_all(), !c.expected.has_value()) << c.what;
    if (c.expected) {
      EXPECT_EQ(scope.names(), *c.expected) << c.what;
    }
  }
  // An unknown caller's scope is an empty list, so even the name "unknown" that such a caller
  // carries is refused.
  EXPECT_FALSE(make_user_scope(Caller::user(std::nullopt), std::nullopt, {}).allows("unknown"));
}

// As asserted, a plain user may ask only about its own name, compared case-sensitively, and an
// unknown caller may not ask at all.
TEST(Caller, MayAskAboutReseller) {
  EXPECT_TRUE(Caller::superuser().may_ask_about_reseller("anyone"));
  EXPECT_TRUE(Caller::user("alice").may_ask_about_reseller("alice"));
  EXPECT_FALSE(Caller::user("alice").may_ask_about_reseller("bob"));
  EXPECT_FALSE(Caller::user("alice").may_ask_about_reseller("Alice"));
  EXPECT_FALSE(Caller::user(std::nullopt).may_ask_about_reseller("unknown"));
  EXPECT_EQ(Caller::user(std::nullopt).name, "unknown");
  EXPECT_EQ(Caller::superuser().name, "root");
}

TEST(OrderKey, ByFigure) {
  TopUser u = make_user(501, "alice", 1);
  u.usage.io.all = 2;
  u.usage.iops = 3;
  u.usage.ep = 4;
  u.usage.mem = 5;
  u.usage.pno = 6;
  // The expectations below show the second and third values of each entry as the MySQL CPU and IO
  // figures. Entries exist under "alice", "local" and the empty name.
  const UsageMap usage{{"alice", {"-", 7, 8, 0}}, {"local", {"-", 9, 10, 0}}, {"", {"-", 11, 12, 0}}};
  const LocalAccounts local{{501, "local"}, {503, "nobody_in_usage"}};
  const struct {
    std::string_view order_word;
    double expected;
  } keys[] = {
      {"cpu", 1},  {"io", 2},    {"iops", 3},      {"ep", 4},
      {"pmem", 5}, {"nproc", 6}, {"mysql_cpu", 7}, {"mysql_io", 8},
  };
  // Per the expected values, pmem reads the memory figure and nproc the process count.
  for (const auto& k : keys) EXPECT_EQ(order_key(u, order_figure(k.order_word), usage, local), k.expected);

  // The MySQL keys go by the local account name when the user has none.
  EXPECT_EQ(order_key(make_user(501, ""), order_figure("mysql_cpu"), usage, local), 9);
  // User 503 has a local name but no usage entry under it, so the key is 0.
  EXPECT_EQ(order_key(make_user(503, ""), order_figure("mysql_io"), usage, local), 0);
  // User 502 has no local name, so the empty name is looked up, and its entry gives 12.
  EXPECT_EQ(order_key(make_user(502, ""), order_figure("mysql_io"), usage, local), 12);
  // An empty usage map gives 0 even for a named user.
  EXPECT_EQ(order_key(u, order_figure("mysql_cpu"), {}, local), 0);
}

// Inputs of select_users that each test adjusts.
struct Fixture {
  // The defaults are the options an empty TopCli yields.
  ReportOptions options = report_options(TopCli{});
  LocalAccounts local;
  AccountInfoMap accounts;
  AdminSet admins;
  UserScope scope = UserScope::all_users();
  bool show_mysql = false;
  std::string mode = "none";
  UsageMap usage;
  QuellorLimitsMap limits;

  // The users in the order given, or in their own order.
  std::vector<TopUser> select(std::vector<TopUser> users, std::vector<std::size_t> order = {}) const {
    // An empty order stands for the users in their own order.
    if (order.empty()) {
      for (std::size_t i = 0; i < users.size(); ++i) order.push_back(i);
    }
    return select_users(std::move(users), order,
                        {.options = options,
                         .local_accounts = local,
                         .accounts = accounts,
                         .admins = admins,
                         .scope = scope,
                         .show_mysql = show_mysql,
                         .quellor_mode = mode,
                         .usage = usage,
                         .limits = limits});
  }
};

// Trace: CPU figures 1, 3, 1, 2, 3 and NaN rank positions 1 and 4 first (the two 3s, in saved
// order), then 3, then 0 and 2, with the NaN last. --max 4 then keeps ids 2, 5, 4 and 1.
TEST(ReportOrder, LargestFirstTiesInSavedOrder) {
  std::vector<TopUser> users = {make_user(1, "a", 1), make_user(2, "b", 3), make_user(3, "c", 1),
                                make_user(4, "d", 2), make_user(5, "e", 3), make_user(6, "f", 0)};
  users[5].usage.cpu.all = std::nan("");
  const std::vector<std::size_t> order = report_order(users, order_figure("cpu"), {}, {});
  EXPECT_EQ(order, (std::vector<std::size_t>{1, 4, 3, 0, 2, 5}));
  Fixture f;
  f.options.max = 4;
  EXPECT_EQ(ids(f.select(users, order)), (std::vector<std::uint32_t>{2, 5, 4, 1}));
}

std::vector<TopUser> five_users() {
  return {make_user(501, "alice"), make_user(502, "bob"), make_user(503, "robert"), make_user(504, "carol"),
          make_user(505, "dave")};
}

// --max 0 still lists alice because the check follows the append, and UINT64_MAX shows all five.
TEST(SelectUsers, MaxIsCheckedAfterAppending) {
  const struct {
    std::uint64_t max;
    std::vector<std::string> shown;
  } cases[] = {
      {2, {"alice", "bob"}},
      {0, {"alice"}},
      {1, {"alice"}},
      {5, {"alice", "bob", "robert", "carol", "dave"}},
      {UINT64_MAX, {"alice", "bob", "robert", "carol", "dave"}},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.options.max = c.max;
    EXPECT_EQ(names(f.select(five_users())), c.shown) << c.max;
  }
  // With --max 0 and nobody passing, the list is empty: the one guaranteed user appears only when
  // someone passes.
  Fixture f;
  f.options.max = 0;
  f.options.username = "zzz";
  EXPECT_TRUE(f.select(five_users()).empty());
}

// "*" is no wildcard, and "Bo" misses bob. An empty username pattern passes every named user, yet
// an empty domain pattern still misses dave, whose domain is "N/A". With both filters set, a user
// must match both.
TEST(SelectUsers, TextFiltersAreCaseSensitiveSubstrings) {
  const struct {
    std::optional<std::string> username;
    std::optional<std::string> domain;
    std::vector<std::string> shown;
  } cases[] = {
      {"bo", std::nullopt, {"bob"}},
      {"ob", std::nullopt, {"bob", "robert"}},
      {"Bo", std::nullopt, {}},
      {"*", std::nullopt, {}},
      {"", std::nullopt, {"alice", "bob", "robert", "carol", "dave"}},
      {std::nullopt, "example", {"alice", "bob", "robert", "carol"}},
      {std::nullopt, "", {"alice", "bob", "robert", "carol"}},
      {std::nullopt, "b.exa", {"bob"}},
      {"o", ".org", {"robert", "carol"}},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.options.username = c.username;
    f.options.domain = c.domain;
    auto users = five_users();
    users[0].domain = "a.example.com";
    users[1].domain = "b.example.com";
    users[2].domain = "r.example.org";
    users[3].domain = "c.example.org";
    // dave has no domain and no panel record: "N/A", which no filter matches.
    EXPECT_EQ(names(f.select(std::move(users))), c.shown) << c.username.value_or("-") << c.domain.value_or("-");
  }
}

// Trace: 601 takes its local name and panel record. 602 has a local name but no record, so its
// domain and reseller are "N/A". 603 keeps its saved name and domain, and its record's empty
// reseller counts as unknown. 604 has no name, so "N/A" overrides its saved domain and its record.
// 605 knows nothing at all.
TEST(SelectUsers, FillsInMissingNamesDomainsAndResellers) {
  Fixture f;
  f.local = {{601, "local601"}, {602, "local602"}};
  f.accounts = {{601, {"panel.example", "reseller1"}}, {603, {"panel603.example", ""}}, {604, {"x", "y"}}};
  std::vector<TopUser> users = {make_user(601, ""), make_user(602, ""), make_user(603, "saved603"),
                                make_user(604, ""), make_user(605, "")};
  users[2].domain = "saved.example";
  users[3].domain = "kept.example";  // but the user has no name at all
  const auto shown = f.select(std::move(users));
  ASSERT_EQ(shown.size(), 5u);
  const struct {
    const char* username;
    const char* domain;
    const char* reseller;
  } expected[] = {
      {"local601", "panel.example", "reseller1"},
      {"local602", "N/A", "N/A"},
      {"saved603", "saved.example", "N/A"},
      {"N/A", "N/A", "N/A"},
      {"N/A", "N/A", "N/A"},
  };
  for (std::size_t i = 0; i < shown.size(); ++i) {
    EXPECT_EQ(shown[i].username, expected[i].username) << i;
    EXPECT_EQ(shown[i].domain, expected[i].domain) << i;
    EXPECT_EQ(shown[i].reseller, expected[i].reseller) << i;
  }

  // An empty username pattern matches any real name but not "N/A", so a nameless user without a
  // local account is dropped.
  Fixture g;
  g.options.username = "";
  EXPECT_TRUE(g.select({make_user(700, "")}).empty());
}

TEST(SelectUsers, AdministratorsAndScope) {
  Fixture f;
  f.options.max = 2;
  f.admins = {"alice", "carol"};
  // Skipped administrators do not count towards --max.
  EXPECT_EQ(names(f.select(five_users())), (std::vector<std::string>{"bob", "robert"}));

  // The scope allows carol, dave and robert despite the repeated dave. Administrator carol is
  // still skipped, and the result follows the users' order, not the scope's.
  f.scope = UserScope({"carol", "dave", "robert", "dave"});
  EXPECT_EQ(names(f.select(five_users())), (std::vector<std::string>{"robert", "dave"}));

  // An unknown caller sees nobody, whether a user is named "unknown" or gets "N/A" filled in.
  Fixture unknown;
  unknown.scope = make_user_scope(Caller::user(std::nullopt), std::nullopt, {});
  EXPECT_TRUE(unknown.select({make_user(501, "unknown"), make_user(502, "")}).empty());

  Fixture plain;
  plain.scope = make_user_scope(Caller::user("bob"), std::nullopt, {});
  EXPECT_EQ(names(plain.select(five_users())), (std::vector<std::string>{"bob"}));
}

TEST(SelectUsers, DomainListsAndQuellorFigures) {
  const struct {
    bool domains;
    bool show_mysql;
    std::size_t domain_count;
    bool merged;
  } cases[] = {
      {false, true, 0, true},
      {true, true, 1, true},
      {true, false, 1, false},
      {false, false, 0, false},
  };
  // Without --domains the domain list is emptied. With show_mysql the quellor figures are merged,
  // which the test sees as a non-null CPU MySQL share and the restricted flag set.
  for (const auto& c : cases) {
    Fixture f;
    f.options.domains = c.domains;
    f.show_mysql = c.show_mysql;
    f.usage = {{"alice", {"cpu", 7, 8, 1700000000}}};
    std::vector<TopUser> users = {make_user(501, "alice", 50)};
    users[0].domains.emplace_back();
    const auto shown = f.select(std::move(users));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].domains.size(), c.domain_count);
    EXPECT_EQ(shown[0].usage.cpu.mysql.is_null(), !c.merged) << c.show_mysql;
    EXPECT_EQ(shown[0].restricted, c.merged) << c.show_mysql;
  }
}

// A user at `share` of its memory limit and using `cpu` of 100, with
// every other figure idle under a limit.
TopUser loaded_user(std::uint32_t id, double share, double cpu = 1) {
  TopUser u = make_user(id, "u" + std::to_string(id), cpu);
  u.limit.cpu.all = 100;
  u.limit.mem = 1000;
  u.usage.mem = share * 1000;
  // The ep limit has zero usage, so its share is 0 and never the nearest.
  u.limit.ep = 20;
  return u;
}

// The result is the largest share over all figures, and each step below removes or adds one
// source.
TEST(NearestLimitShare, HighestShareOfALimitAboveZero) {
  TopUser u = loaded_user(1, 0.5, 80);  // cpu 80 % of 100
  EXPECT_EQ(nearest_limit_share(u, false), 0.8);
  u.limit.cpu.all = 0;  // no limit: no share, whatever the usage
  EXPECT_EQ(nearest_limit_share(u, false), 0.5);
  // The MySQL share counts only where shown, and only as a number.
  u.usage.cpu.mysql = json::Value::number(9.0);
  u.limit.cpu.mysql = json::Value::number(10.0);
  EXPECT_EQ(nearest_limit_share(u, true), 0.9);
  EXPECT_EQ(nearest_limit_share(u, false), 0.5);
  // A text limit such as "-" is no number, so the MySQL figure drops out and memory's 0.5 remains.
  u.limit.cpu.mysql = json::Value::string("-");
  EXPECT_EQ(nearest_limit_share(u, true), 0.5);
  TopUser unlimited = make_user(2, "free", 50);
  // A user with no limits has no share at all.
  EXPECT_EQ(nearest_limit_share(unlimited, true), std::nullopt);
}

// Users 1..6 in report order (by CPU): 1 and 2 idle but near their memory
// limit (2 the nearest), 3 the top CPU consumer, 4 exactly at the share,
// 5 and 6 far from any limit and light.
TEST(KeepBounded, NearestFirstThenTopConsumersUnderTheCeiling) {
  // Positions 0 to 5 hold ids 3, 4, 5, 6, 1 and 2, whose nearest shares are 0.7 (CPU), 0.9, 0.1,
  // 0.2, 0.95 and 0.99 (memory). Only CPU and memory have positive usage: CPU's top consumers are
  // 3 then 4, and memory's are 2 then 1.
  const auto users = [] {
    return std::vector<TopUser>{loaded_user(3, 0.1, 70), loaded_user(4, 0.9, 20), loaded_user(5, 0.1, 10),
                                loaded_user(6, 0.2, 5),  loaded_user(1, 0.95, 0), loaded_user(2, 0.99, 0)};
  };
  struct Case {
    std::string name;
    std::optional<double> near_limit;
    std::optional<std::uint64_t> top_each;
    std::uint64_t max;
    std::vector<std::uint32_t> kept;
  };
  // Trace: near 0.9 keeps 2, 1 and 4, since 0.9 itself counts. Top 1 takes 3 and 2, listed by
  // position. Top 2 takes positions 0, 1, 4 and 5. Both adds 3 after the near users because 2 is
  // already kept. --max 2 keeps the two nearest, and --max 0 still keeps one.
  const std::vector<Case> cases = {
      {"near only, nearest first, at the share kept", 0.9, std::nullopt, MAX_ALL, {2, 1, 4}},
      {"top CPU and memory consumers", std::nullopt, 1, MAX_ALL, {3, 2}},
      {"top two of each, in report order", std::nullopt, 2, MAX_ALL, {3, 4, 1, 2}},
      {"both, each user once", 0.9, 1, MAX_ALL, {2, 1, 4, 3}},
      {"the ceiling keeps the nearest", 0.9, 3, 2, {2, 1}},
      {"a ceiling of 0 keeps one", 0.9, std::nullopt, 0, {2}},
      {"nobody near", 1.5, std::nullopt, MAX_ALL, {}},
      {"top 0", std::nullopt, 0, MAX_ALL, {}},
  };
  for (const Case& c : cases) {
    ReportOptions options;
    options.near_limit = c.near_limit;
    options.top_each = c.top_each;
    options.max = c.max;
    EXPECT_EQ(ids(keep_bounded(users(), options, false)), c.kept) << c.name;
  }
}

// However many users are near a limit, the ceiling holds.
TEST(KeepBounded, CeilingHoldsWhenMostUsersAreNearALimit) {
  std::vector<TopUser> users;
  // Shares cycle from 0.90 to 0.99 by id, so 500 users share the top 0.99. No CPU share exceeds
  // 0.96, so the first 75 near users all come from that group, and every top consumer falls beyond
  // the ceiling.
  for (std::uint32_t id = 0; id < 5000; ++id) users.push_back(loaded_user(id, 0.9 + (id % 10) / 100.0, id % 97));
  ReportOptions options;
  options.near_limit = 0.9;
  options.top_each = 5;
  options.max = 75;
  // with_mysql is on, but the MySQL shares are unset here, so user_figure gives nothing for them
  // and they add no share.
  const std::vector<TopUser> kept = keep_bounded(std::move(users), options, true);
  ASSERT_EQ(kept.size(), 75u);
  for (const TopUser& u : kept) EXPECT_EQ(u.id % 10, 9u) << u.id;  // all at 99 %, the nearest
}

}  // namespace
}  // namespace kvostats
