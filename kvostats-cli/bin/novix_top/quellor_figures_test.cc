/*
 * Table-driven tests of the quellor merge helpers. They cover which state and flag pairs show the
 * figures, how each mode writes usage, limits and restriction into a preset user, and which names
 * reach the limits lookup.
 */
#include "kvostats-cli/bin/novix_top/quellor_figures.h"

#include <gtest/gtest.h>

#include <cmath>

#include "kvostats-core/base/json_writer.h"

namespace kvostats {
namespace {

using json::Value;

// The compact JSON text ends in a newline, so each expected string below has one appended.
std::string compact(const Value& v) { return json::document(v, json::Layout::Compact); }

TopUser user_named(std::uint32_t id, std::string name) {
  TopUser u;
  u.id = id;
  u.username = std::move(name);
  return u;
}

TEST(ShowsQuellorFigures, OnlyWhenEnabledAndNotHidden) {
  const struct {
    QuellorState state;
    bool hide_mysql;
    bool shown;
  } cases[] = {
      {QuellorState::Enabled, false, true},
      {QuellorState::Enabled, true, false},
      {QuellorState::Error, false, false},
      {QuellorState::Disabled, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shows_quellor_figures(c.state, c.hide_mysql), c.shown)
        << quellor_state_name(c.state) << " hide_mysql=" << c.hide_mysql;
  }
}

TEST(MergeQuellorFigures, ByModeLimitsAndRestriction) {
  // alice's CPU of 35 exceeds the account total of 20 set below. nan's CPU is NaN, and empty_cause
  // has an empty cause. carol is in neither map.
  const UsageMap usage{{"alice", {"read", 35, 7, 1700000000}}, {"nan", {"-", std::nan(""), 1, 0}},
                       {"empty_cause", {"", 1, 1, 5}}};
  QuellorLimitsMap limits;
  // alice's record has no error and no CPU limit. bob's carries an error, so his limits are never
  // applied. nan has a CPU limit but no I/O limit, which gives 0.0.
  limits["alice"] = {std::nullopt, 5, std::nullopt, true};
  limits["bob"] = {3, 4, std::string("no such user"), false};
  limits["nan"] = {2.5, std::nullopt, std::nullopt, false};
  const struct {
    const char* user;
    const char* mode;
    const char* usage_cpu;
    const char* usage_io;
    const char* limit_cpu;
    const char* limit_io;
    const char* restriction;  ///< nullptr: not restricted
  } cases[] = {
      {"alice", "all", "20.0", "7.0", "\"-\"", "\"-\"", "Violated the read limit@1700000000"},
      {"alice", "abusers", "35.0", "7.0", "0.0", "5120.0", "Violated the read limit@1700000000"},
      {"bob", "abusers", "0.0", "0.0", "\"saved\"", "11.0", nullptr},
      {"carol", "all", "0.0", "0.0", "\"-\"", "\"-\"", nullptr},
      {"nan", "all", "20.0", "1.0", "\"-\"", "\"-\"", nullptr},
      {"nan", "none", "null", "1.0", "2.5", "0.0", nullptr},
      {"empty_cause", "none", "1.0", "1.0", "\"saved\"", "11.0", nullptr},
  };
  for (const auto& c : cases) {
    TopUser u = user_named(501, c.user);
    // These totals are the caps in mode "all": alice's 35 becomes 20, and nan's NaN CPU becomes 20
    // as well.
    u.usage.cpu.all = 20;
    u.usage.io.all = 100;
    // The presets show which cases overwrite the fields and which keep them. bob and empty_cause
    // keep "saved" and 11 because neither has a usable limits record, and carol keeps them in mode
    // "all" only because that mode writes "-".
    u.limit.cpu.mysql = Value::string("saved");
    u.limit.io.mysql = Value::number(11);
    u.restricted = true;
    u.restriction = Restriction{"saved", 1};
    merge_quellor_figures(u, c.mode, usage, limits);
    const std::string what = std::string(c.user) + "/" + c.mode;
    EXPECT_EQ(compact(u.usage.cpu.mysql), std::string(c.usage_cpu) + "\n") << what;
    EXPECT_EQ(compact(u.usage.io.mysql), std::string(c.usage_io) + "\n") << what;
    EXPECT_EQ(compact(u.limit.cpu.mysql), std::string(c.limit_cpu) + "\n") << what;
    EXPECT_EQ(compact(u.limit.io.mysql), std::string(c.limit_io) + "\n") << what;
    EXPECT_EQ(u.restricted, c.restriction != nullptr) << what;
    // Reason and time are joined, as in "Violated the read limit@1700000000", so one comparison
    // covers both.
    EXPECT_EQ(u.restriction ? u.restriction->reason + "@" + std::to_string(u.restriction->time) : "none",
              c.restriction ? c.restriction : "none")
        << what;
  }
}

TEST(LimitsUserNames, NamesInOrderWithLocalFallback) {
  // 502 falls back to its local name bob. 503 has no local name and is dropped. 504's "N/A" is
  // dropped even though a local name exists, because fallback is only for empty names. 505 repeats
  // alice and is kept. 506's local name "N/A" is dropped.
  const std::vector<TopUser> users = {user_named(501, "alice"), user_named(502, ""), user_named(503, ""),
                                      user_named(504, "N/A"),   user_named(505, "alice"), user_named(506, "")};
  const LocalAccounts local{{502, "bob"}, {504, "dave"}, {506, "N/A"}};
  EXPECT_EQ(limits_user_names(users, local), (std::vector<std::string>{"alice", "bob", "alice"}));
  EXPECT_TRUE(limits_user_names({}, local).empty());
}

}  // namespace
}  // namespace kvostats
