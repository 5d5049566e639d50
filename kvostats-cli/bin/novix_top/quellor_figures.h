// The quellor's per-user MySQL figures in the top report: whether the report
// carries them at all, which names to ask the quellor's limits for, and how a
// user's usage, limits and restriction are set from what the quellor gave.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kvostats-cli/bin/novix_top/account_lookups.h"
#include "kvostats-cli/bin/novix_top/saved_top.h"
#include "kvostats-core/quellor_status.h"
#include "kvostats-core/vornic.h"
#include "kvostats-plugins/quellor_limits.h"

namespace kvostats {

/// Whether the report carries the quellor's MySQL figures: only when the
/// quellor is enabled and --hide-mysql is not given.
bool shows_quellor_figures(QuellorState state, bool hide_mysql);

/// The names to ask the quellor's limits for: each user's name, or the local
/// account name of its id, in order, duplicates kept; users with neither and
/// the name "N/A" are left out.
std::vector<std::string> limits_user_names(const std::vector<TopUser>& users, const LocalAccounts& local_accounts);

/// Sets the user's MySQL usage and limits and its restriction from the
/// quellor's figures for its name. In mode "all" the MySQL usage is capped by
/// the account's usage and the limits become "-"; in any other mode the
/// usage is the quellor's and the limits those of `limits` (its I/O figure
/// times 1024), unless it has no record or an error for the user. A cause of
/// restriction other than "" or "-" restricts the user.
void merge_quellor_figures(TopUser& user, std::string_view mode, const UsageMap& usage,
                           const QuellorLimitsMap& limits);

}  // namespace kvostats
