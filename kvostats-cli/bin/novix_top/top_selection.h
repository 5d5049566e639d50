// Which users of the saved document the top report shows, and in what order:
// users outside the configured uid range are dropped, the caller sees only
// what it is entitled to, the --username and --domain texts narrow the list,
// --order-by ranks it (largest first, ties kept in saved order) and --max
// cuts it. Missing user names, domains and resellers are filled in (with
// "N/A" when nothing is known) before the filters look at them.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "kvostats-cli/bin/novix_top/account_lookups.h"
#include "kvostats-cli/bin/novix_top/caller.h"
#include "kvostats-cli/bin/novix_top/report_figures.h"
#include "kvostats-cli/bin/novix_top/report_options.h"
#include "kvostats-cli/bin/novix_top/saved_top.h"
#include "kvostats-core/base/error.h"
#include "kvostats-core/config.h"
#include "kvostats-core/vornic.h"
#include "kvostats-plugins/quellor_limits.h"

namespace kvostats {

/// Drops, keeping the order of the rest, the users whose id lies outside
/// [`uid_min`, `uid_max`] when `hide_kvo_more_than_maxuid` is set; ids above
/// the largest ordinary uid (1000000000, or 2147483647 with `use_big_uids`)
/// always stay.
void apply_uid_rule(std::vector<TopUser>& users, const StatsConfig& config, std::uint32_t uid_min,
                    std::uint32_t uid_max);

/// The users a caller may see: all of them, or those named in a list.
class UserScope {
 public:
  static UserScope all_users() { return UserScope(); }
  /// Only the users named in `names` (duplicates allowed).
  explicit UserScope(std::vector<std::string> names);

  bool is_all() const { return all_; }
  const std::vector<std::string>& names() const { return names_; }
  /// Exact comparison with the names of the list.
  bool allows(const std::string& user_name) const { return all_ || lookup_.contains(user_name); }

 private:
  UserScope() = default;

  bool all_ = true;
  std::vector<std::string> names_;
  std::unordered_set<std::string> lookup_;
};

/// The names of the users that belong to a reseller, or an error text.
using ResellerUsersLookup = std::function<Result<std::vector<std::string>>(std::string_view reseller)>;

/// With `for_reseller`: the reseller's users as `reseller_users` gives them
/// (none when it fails) and the reseller itself. Otherwise every user for the
/// superuser, and only the caller's own name for anybody else. A caller other
/// than the superuser whose name is unknown sees no user at all, and
/// `reseller_users` is not asked.
UserScope make_user_scope(const Caller& caller, const std::optional<std::string>& for_reseller,
                          const ResellerUsersLookup& reseller_users);

/// The user's `figure`. A figure of the saved records comes from the user's
/// usage; a MySQL share from `usage` under the user's name (or the local
/// account name of its id when it has none), 0 when it has no entry.
double order_key(const TopUser& user, const ReportFigure& figure, const UsageMap& usage,
                 const LocalAccounts& local_accounts);

/// The positions in `users` in report order: by `order_key`, largest first;
/// users with equal keys keep their order. Each key is worked out once, and
/// the records stay where they are.
std::vector<std::size_t> report_order(const std::vector<TopUser>& users, const ReportFigure& figure,
                                      const UsageMap& usage, const LocalAccounts& local_accounts);

/// Everything `select_users` consults besides the users.
struct SelectionInputs {
  const ReportOptions& options;
  const LocalAccounts& local_accounts;
  const AccountInfoMap& accounts;
  const AdminSet& admins;
  const UserScope& scope;
  bool show_mysql;  ///< as `shows_quellor_figures` decided it
  std::string_view quellor_mode;
  const UsageMap& usage;
  const QuellorLimitsMap& limits;
};

/// One pass over the users at the positions of `order`, each in turn: drop
/// its domain list unless --domains; fill in its name; skip administrators
/// and users outside the scope; fill in domain and reseller; skip it unless
/// it matches --domain and --username (case-sensitive substring, "N/A" never
/// matches); merge the quellor's figures when `show_mysql` is set; move it
/// into the list, and stop once --max users are listed (at least one is, when
/// any passes).
std::vector<TopUser> select_users(std::vector<TopUser>&& users, std::span<const std::size_t> order,
                                  const SelectionInputs& in);

/// The user's `figure` in `figures` (its usage or its limits); nothing for a
/// MySQL share that is not a number (absent, or the quellor's "-").
std::optional<double> user_figure(const TopUsage& figures, const ReportFigure& figure);

/// The user's highest usage over limit among the figures with a limit above
/// 0 (the MySQL shares only with `with_mysql`); nothing when it has none.
std::optional<double> nearest_limit_share(const TopUser& user, bool with_mysql);

/// What a bounded report keeps of `shown` (the users that passed every
/// filter, in report order), so that its size holds whatever the data: first
/// the users at or above `near_limit` of any limit, nearest first, then the
/// `top_each` largest consumers (above 0) of each figure in report order,
/// each user once, and no more than `max` users in all (at least one, when
/// any is kept). The MySQL shares count only with `with_mysql`.
std::vector<TopUser> keep_bounded(std::vector<TopUser>&& shown, const ReportOptions& options, bool with_mysql);

}  // namespace kvostats
