/*
 * Narrows and orders the users of a saved top report. apply_uid_rule drops ordinary ids outside
 * the login range, and make_user_scope builds the UserScope that select_users checks. report_order
 * ranks positions by one figure without moving any record; select_users then walks those
 * positions, fills in names, domains and resellers, applies the administrator, scope and text
 * filters, and stops at --max. keep_bounded cuts an already selected list further, by nearness to
 * limits and by top consumers, using nearest_limit_share and user_figure. Both ranking passes
 * share one comparator: the largest figure first, ties broken by position.
 */
#include "kvostats-cli/bin/novix_top/top_selection.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "kvostats-cli/bin/novix_top/quellor_figures.h"

namespace kvostats {
namespace {

// The largest uid of an ordinary account; KVO IDs above it belong to
// containers that are not accounts and are never hidden.
std::uint32_t max_account_uid(bool use_big_uids) { return use_big_uids ? 2147483647u : 1000000000u; }

// Returns a pointer into the map, or nullptr when the uid has no local account; the pointer lasts
// only while local_accounts is unchanged.
const std::string* local_name(const LocalAccounts& local_accounts, std::uint32_t uid) {
  const auto it = local_accounts.find(uid);
  return it == local_accounts.end() ? nullptr : &it->second;
}

// The quellor usage is keyed by name. The key is the saved user name when it is set, else the
// local account name of the id, else an empty name. A user with neither name therefore reads
// whatever entry the map holds under the empty name. A missing entry gives 0, so such users rank
// as idle.
double usage_figure(const TopUser& user, const UsageMap& usage, const LocalAccounts& local_accounts,
                    double DbQuellorStats::*figure) {
  const std::string* name = &user.username;
  if (name->empty()) {
    // Static because it is declared inside the if block: a local here would leave name dangling
    // once the block ends.
    static const std::string none;
    name = local_name(local_accounts, user.id);
    if (name == nullptr) name = &none;
  }
  const auto it = usage.find(*name);
  return it == usage.end() ? 0 : it->second.*figure;
}

// Precondition: pattern holds a value, and every caller tests that first. The match is a
// case-sensitive substring search, and an empty pattern matches any value.
bool contains(std::string_view value, const std::optional<std::string>& pattern) {
  return value.find(*pattern) != std::string_view::npos;
}

// A figure with the position of its user: the largest figure first, equal
// figures in the order of their positions, so that no stable sort is needed.
using RankedFigure = std::pair<double, std::size_t>;
// Positions are unique, so no two entries compare equal and plain std::sort gives a fixed order. A
// NaN figure would break the ordering, which is why report_order replaces NaN first.
bool largest_first(const RankedFigure& a, const RankedFigure& b) {
  return a.first > b.first || (a.first == b.first && a.second < b.second);
}

// Only an empty field is filled. An empty known text counts as unknown, so a panel record with an
// empty reseller still gives "N/A".
void fill_in(std::string& field, const std::string* known) {
  if (!field.empty()) return;
  field = known != nullptr && !known->empty() ? *known : std::string(NOT_AVAILABLE);
}

}  // namespace

// Example with uid_min 500, uid_max 60000 and use_big_uids off: 499 and 60001 are dropped, 500 and
// 60000 stay, and 1000000001 stays because it lies above 1000000000. Both bounds are inclusive.
void apply_uid_rule(std::vector<TopUser>& users, const StatsConfig& config, std::uint32_t uid_min,
                    std::uint32_t uid_max) {
  const std::uint32_t max_uid = max_account_uid(config.use_big_uids);
  std::erase_if(users, [&](const TopUser& u) {
    return u.id <= max_uid && config.hide_kvo_more_than_maxuid && (u.id > uid_max || u.id < uid_min);
  });
}

// all_ must be false for a list scope. lookup_ is built from names_ after the move, which relies
// on names_ being declared before lookup_.
UserScope::UserScope(std::vector<std::string> names)
    : all_(false), names_(std::move(names)), lookup_(names_.begin(), names_.end()) {}

UserScope make_user_scope(const Caller& caller, const std::optional<std::string>& for_reseller,
                          const ResellerUsersLookup& reseller_users) {
  // This check comes before for_reseller, so an unknown caller never triggers the lookup, even
  // when it asks about a reseller.
  if (!caller.is_superuser && !caller.name_known) return UserScope(std::vector<std::string>{});
  if (for_reseller) {
    auto users = reseller_users(*for_reseller);
    // A failed lookup yields an empty list, which leaves only the reseller itself.
    std::vector<std::string> names = users ? std::move(*users) : std::vector<std::string>{};
    // The reseller is appended only when it is absent; duplicates from the lookup are kept as
    // given.
    if (std::find(names.begin(), names.end(), *for_reseller) == names.end()) names.push_back(*for_reseller);
    return UserScope(std::move(names));
  }
  if (caller.is_superuser) return UserScope::all_users();
  return UserScope(std::vector<std::string>{caller.name});
}

double order_key(const TopUser& user, const ReportFigure& figure, const UsageMap& usage,
                 const LocalAccounts& local_accounts) {
  // A figure with a quellor member reads the per-name usage map. Otherwise the account member is
  // either a plain double or a field whose .all total is used.
  if (figure.quellor != nullptr) return usage_figure(user, usage, local_accounts, figure.quellor);
  return std::visit(
      [&user](auto field) {
        if constexpr (std::is_same_v<decltype(field), double TopUsage::*>) {
          return user.usage.*field;
        } else {
          return (user.usage.*field).all;
        }
      },
      figure.account);
}

std::vector<std::size_t> report_order(const std::vector<TopUser>& users, const ReportFigure& figure,
                                      const UsageMap& usage, const LocalAccounts& local_accounts) {
  std::vector<RankedFigure> keys;
  keys.reserve(users.size());
  for (std::size_t i = 0; i < users.size(); ++i) {
    // Each key is computed once per user, so the comparator repeats no map lookups.
    const double key = order_key(users[i], figure, usage, local_accounts);
    // A figure that is not a number ranks last rather than breaking the order.
    keys.emplace_back(std::isnan(key) ? -std::numeric_limits<double>::infinity() : key, i);
  }
  std::sort(keys.begin(), keys.end(), largest_first);
  std::vector<std::size_t> order;
  order.reserve(keys.size());
  for (const auto& key : keys) order.push_back(key.second);
  return order;
}

std::vector<TopUser> select_users(std::vector<TopUser>&& users, std::span<const std::size_t> order,
                                  const SelectionInputs& in) {
  std::vector<TopUser> shown;
  // The min keeps a huge --max, such as UINT64_MAX, from reserving far more than there are
  // positions.
  shown.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(in.options.max, order.size())));
  for (const std::size_t at : order) {
    // The record is moved from below, so order must hold each position at most once.
    TopUser& user = users[at];
    if (!in.options.domains) user.domains.clear();
    // The name is filled before the administrator and scope checks, so those checks see the local
    // account name or "N/A".
    fill_in(user.username, local_name(in.local_accounts, user.id));
    // Skipped users do not count toward --max.
    if (!in.admins.empty() && in.admins.contains(user.username)) continue;
    if (!in.scope.allows(user.username)) continue;

    // A user with no name at all gets "N/A" for domain and reseller, even when a saved domain or
    // an account record exists.
    if (user.username == NOT_AVAILABLE) {
      user.domain = NOT_AVAILABLE;
      user.reseller = NOT_AVAILABLE;
    } else {
      const auto account = in.accounts.find(user.id);
      const bool known = account != in.accounts.end();
      fill_in(user.domain, known ? &account->second.domain : nullptr);
      fill_in(user.reseller, known ? &account->second.reseller : nullptr);
    }

    // "N/A" is rejected separately so that no pattern can match the placeholder, not even an empty
    // one.
    if (in.options.domain && (user.domain == NOT_AVAILABLE || !contains(user.domain, in.options.domain))) continue;
    if (in.options.username && (user.username == NOT_AVAILABLE || !contains(user.username, in.options.username))) continue;
    // Figures are merged only for users that passed every filter.
    if (in.show_mysql) merge_quellor_figures(user, in.quellor_mode, in.usage, in.limits);

    shown.push_back(std::move(user));
    // The check follows the append, so --max 0 still lists the first user that passes.
    if (shown.size() >= in.options.max) break;
  }
  return shown;
}

std::optional<double> user_figure(const TopUsage& figures, const ReportFigure& figure) {
  return std::visit(
      [&figures, &figure](auto field) -> std::optional<double> {
        if constexpr (std::is_same_v<decltype(field), double TopUsage::*>) {
          return figures.*field;
        } else {
          // A non-MySQL figure yields the field's .all total. A MySQL figure yields the JSON
          // share, which may be absent or text.
          if (!figure.mysql()) return (figures.*field).all;
          const json::Value& share = (figures.*field).mysql;
          return share.is_number() ? std::optional<double>(share.to_double()) : std::nullopt;
        }
      },
      figure.account);
}

std::optional<double> nearest_limit_share(const TopUser& user, bool with_mysql) {
  std::optional<double> nearest;
  for (const ReportFigure& figure : REPORT_FIGURES) {
    if (figure.mysql() && !with_mysql) continue;
    const auto used = user_figure(user.usage, figure);
    const auto most = user_figure(user.limit, figure);
    // !(*most > 0) also rejects a NaN limit. A NaN usage is skipped so that it cannot poison the
    // max.
    if (!used || !most || !(*most > 0) || std::isnan(*used)) continue;
    // Example: CPU 80 of 100 and memory 500 of 1000 give max(0.8, 0.5) = 0.8.
    nearest = std::max(nearest.value_or(-std::numeric_limits<double>::infinity()), *used / *most);
  }
  return nearest;
}

namespace {

// Marks the `count` largest consumers of `figure` among `shown`, those above 0.
void mark_top_consumers(const std::vector<TopUser>& shown, const ReportFigure& figure, std::uint64_t count,
                        std::vector<bool>& kept) {
  std::vector<RankedFigure> consumers;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    const auto used = user_figure(shown[i].usage, figure);
    // Only positive figures compete, so a figure nobody uses marks nobody.
    if (used && *used > 0) consumers.emplace_back(*used, i);
  }
  if (consumers.empty()) return;
  // count may exceed the number of consumers, and partial_sort orders only the first n.
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, consumers.size()));
  std::partial_sort(consumers.begin(), consumers.begin() + static_cast<std::ptrdiff_t>(n), consumers.end(),
                    largest_first);
  for (std::size_t i = 0; i < n; ++i) kept[consumers[i].second] = true;
}

}  // namespace

std::vector<TopUser> keep_bounded(std::vector<TopUser>&& shown, const ReportOptions& options, bool with_mysql) {
  std::vector<std::size_t> order;
  // kept marks near-limit users so that the top-consumer pass cannot add them a second time.
  std::vector<bool> kept(shown.size(), false);
  if (options.near_limit) {
    std::vector<RankedFigure> near;
    for (std::size_t i = 0; i < shown.size(); ++i) {
      const auto share = nearest_limit_share(shown[i], with_mysql);
      if (share && *share >= *options.near_limit) near.emplace_back(*share, i);
    }
    // Nearest first; equal shares keep report order.
    std::sort(near.begin(), near.end(), largest_first);
    for (const auto& entry : near) {
      order.push_back(entry.second);
      kept[entry.second] = true;
    }
  }
  if (options.top_each) {
    // top is kept apart, so a user marked by several figures is added once. Top consumers are
    // appended in report order, not grouped by figure.
    std::vector<bool> top(shown.size(), false);
    for (const ReportFigure& figure : REPORT_FIGURES) {
      if (!figure.mysql() || with_mysql) mark_top_consumers(shown, figure, *options.top_each, top);
    }
    for (std::size_t i = 0; i < shown.size(); ++i) {
      if (top[i] && !kept[i]) order.push_back(i);
    }
  }
  // The ceiling is at least 1, so --max 0 keeps one entry. Near-limit users come first, so the cut
  // drops top consumers before any of them.
  const std::uint64_t ceiling = std::max<std::uint64_t>(options.max, 1);
  if (order.size() > ceiling) order.resize(static_cast<std::size_t>(ceiling));
  std::vector<TopUser> bounded;
  bounded.reserve(order.size());
  for (const std::size_t at : order) bounded.push_back(std::move(shown[at]));
  return bounded;
}

}  // namespace kvostats
