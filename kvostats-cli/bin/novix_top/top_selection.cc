#include "kvostats-cli/bin/novix_top/top_selection.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>
#include <utility>
#include <variant>

#include "kvostats-cli/bin/novix_top/quellor_figures.h"

namespace kvostats {
namespace {

// The largest uid of an ordinary account; KVO IDs above it belong to
// containers that are not accounts and are never hidden.
std::uint32_t max_account_uid(bool use_big_uids) { return use_big_uids ? 2147483647u : 1000000000u; }

const std::string* local_name(const LocalAccounts& local_accounts, std::uint32_t uid) {
  const auto it = local_accounts.find(uid);
  return it == local_accounts.end() ? nullptr : &it->second;
}

double usage_figure(const TopUser& user, const UsageMap& usage, const LocalAccounts& local_accounts,
                    double DbQuellorStats::*figure) {
  const std::string* name = &user.username;
  if (name->empty()) {
    static const std::string none;
    name = local_name(local_accounts, user.id);
    if (name == nullptr) name = &none;
  }
  const auto it = usage.find(*name);
  return it == usage.end() ? 0 : it->second.*figure;
}

bool contains(std::string_view value, const std::optional<std::string>& pattern) {
  return value.find(*pattern) != std::string_view::npos;
}

void fill_in(std::string& field, const std::string* known) {
  if (!field.empty()) return;
  field = known != nullptr && !known->empty() ? *known : std::string(NOT_AVAILABLE);
}

}  // namespace

void apply_uid_rule(std::vector<TopUser>& users, const StatsConfig& config, std::uint32_t uid_min,
                    std::uint32_t uid_max) {
  const std::uint32_t max_uid = max_account_uid(config.use_big_uids);
  std::erase_if(users, [&](const TopUser& u) {
    return u.id <= max_uid && config.hide_kvo_more_than_maxuid && (u.id > uid_max || u.id < uid_min);
  });
}

UserScope::UserScope(std::vector<std::string> names)
    : all_(false), names_(std::move(names)), lookup_(names_.begin(), names_.end()) {}

UserScope make_user_scope(const Caller& caller, const std::optional<std::string>& for_reseller,
                          const ResellerUsersLookup& reseller_users) {
  if (!caller.is_superuser && !caller.name_known) return UserScope(std::vector<std::string>{});
  if (for_reseller) {
    auto users = reseller_users(*for_reseller);
    std::vector<std::string> names = users ? std::move(*users) : std::vector<std::string>{};
    if (std::find(names.begin(), names.end(), *for_reseller) == names.end()) names.push_back(*for_reseller);
    return UserScope(std::move(names));
  }
  if (caller.is_superuser) return UserScope::all_users();
  return UserScope(std::vector<std::string>{caller.name});
}

double order_key(const TopUser& user, const ReportFigure& figure, const UsageMap& usage,
                 const LocalAccounts& local_accounts) {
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
  std::vector<std::pair<double, std::size_t>> keys;
  keys.reserve(users.size());
  for (std::size_t i = 0; i < users.size(); ++i) {
    const double key = order_key(users[i], figure, usage, local_accounts);
    // A figure that is not a number ranks last rather than breaking the order.
    keys.emplace_back(std::isnan(key) ? -std::numeric_limits<double>::infinity() : key, i);
  }
  // Equal keys in saved order: the position decides, so no stable sort is needed.
  std::sort(keys.begin(), keys.end(),
            [](const auto& a, const auto& b) { return a.first > b.first || (a.first == b.first && a.second < b.second); });
  std::vector<std::size_t> order;
  order.reserve(keys.size());
  for (const auto& key : keys) order.push_back(key.second);
  return order;
}

std::vector<TopUser> select_users(std::vector<TopUser>&& users, std::span<const std::size_t> order,
                                  const SelectionInputs& in) {
  std::vector<TopUser> shown;
  shown.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(in.options.max, order.size())));
  for (const std::size_t at : order) {
    TopUser& user = users[at];
    if (!in.options.domains) user.domains.clear();
    fill_in(user.username, local_name(in.local_accounts, user.id));
    if (!in.admins.empty() && in.admins.contains(user.username)) continue;
    if (!in.scope.allows(user.username)) continue;

    if (user.username == NOT_AVAILABLE) {
      user.domain = NOT_AVAILABLE;
      user.reseller = NOT_AVAILABLE;
    } else {
      const auto account = in.accounts.find(user.id);
      const bool known = account != in.accounts.end();
      fill_in(user.domain, known ? &account->second.domain : nullptr);
      fill_in(user.reseller, known ? &account->second.reseller : nullptr);
    }

    if (in.options.domain && (user.domain == NOT_AVAILABLE || !contains(user.domain, in.options.domain))) continue;
    if (in.options.username && (user.username == NOT_AVAILABLE || !contains(user.username, in.options.username))) continue;
    if (in.show_mysql) merge_quellor_figures(user, in.quellor_mode, in.usage, in.limits);

    shown.push_back(std::move(user));
    if (shown.size() >= in.options.max) break;
  }
  return shown;
}

}  // namespace kvostats
