/*
 * Decides whether the report carries the quellor's MySQL figures, lists the user names to look up
 * in the quellor's limits, and folds the quellor's usage map and limits map into one TopUser.
 * merge_quellor_figures looks each user up in both maps by username. It writes only the "mysql"
 * shares, the limits and the restriction, and reads the account's own "all" figures only to cap
 * usage in mode "all".
 */
#include "kvostats-cli/bin/novix_top/quellor_figures.h"

#include <cmath>

namespace kvostats {
namespace {

using json::Value;

// A non-finite figure, such as a NaN from the quellor, becomes JSON null rather than a number: a
// NaN CPU in mode "none" comes out as null.
Value number_or_null(double d) { return std::isfinite(d) ? Value::number(d) : Value(); }

}  // namespace

bool shows_quellor_figures(QuellorState state, bool hide_mysql) {
  return state == QuellorState::Enabled && !hide_mysql;
}

std::vector<std::string> limits_user_names(const std::vector<TopUser>& users, const LocalAccounts& local_accounts) {
  std::vector<std::string> names;
  names.reserve(users.size());
  for (const TopUser& user : users) {
    // A pointer defers the copy until the name is kept. A non-empty username wins even when its id
    // also has a local account.
    const std::string* name = &user.username;
    if (name->empty()) {
      const auto local = local_accounts.find(user.id);
      if (local == local_accounts.end()) continue;
      name = &local->second;
    }
    // This also drops a local account whose own name is empty or "N/A".
    if (name->empty() || *name == NOT_AVAILABLE) continue;
    names.push_back(*name);
  }
  return names;
}

void merge_quellor_figures(TopUser& user, std::string_view mode, const UsageMap& usage,
                           const QuellorLimitsMap& limits) {
  // A user with no quellor figures is merged as if idle. The test expects 0.0 for such a user's
  // usage, and with an empty cause it comes out unrestricted.
  static const DbQuellorStats idle;
  const auto found = usage.find(user.username);
  const DbQuellorStats& entry = found == usage.end() ? idle : found->second;

  // Example: a quellor CPU of 35 against an account CPU of 20 gives 20. A NaN against 20 also
  // gives 20.
  if (mode == "all") {
    // std::fmin takes the other figure when the quellor's is not a number.
    user.usage.cpu.mysql = number_or_null(std::fmin(entry.cpu, user.usage.cpu.all));
    user.usage.io.mysql = number_or_null(std::fmin(entry.io, user.usage.io.all));
    user.limit.cpu.mysql = Value::string("-");
    user.limit.io.mysql = Value::string("-");
  } else {
    const auto record = limits.find(user.username);
    // A record with an error leaves the user's limits as they were, and so does having no record.
    // Otherwise a missing CPU limit becomes 0 and an I/O limit of 5 becomes 5120.
    if (record != limits.end() && !record->second.error) {
      user.limit.cpu.mysql = number_or_null(record->second.cpu.value_or(0));
      user.limit.io.mysql = number_or_null(record->second.io ? *record->second.io * 1024 : 0);
    }
    user.usage.cpu.mysql = number_or_null(entry.cpu);
    user.usage.io.mysql = number_or_null(entry.io);
  }

  // Clearing the flag and the restriction here also drops whatever restriction the user carried in
  // beforehand.
  if (entry.cause_of_restrict.empty() || entry.cause_of_restrict == "-") {
    user.restricted = false;
    user.restriction.reset();
  } else {
    user.restricted = true;
    user.restriction = Restriction{"Violated the " + entry.cause_of_restrict + " limit", entry.time_of_restrict};
  }
}

}  // namespace kvostats
