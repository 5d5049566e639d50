// The whole top report as one JSON document, worked out from what a run has
// gathered: the saved data, the answers of the lookups about accounts and the
// quellor, the report's options and the caller. It makes no outside call and
// reads no file, so the same inputs always give the same document; printers
// of any format start from that document.
#pragma once

#include <string>
#include <vector>

#include "kvostats-cli/bin/novix_top/account_lookups.h"
#include "kvostats-cli/bin/novix_top/caller.h"
#include "kvostats-cli/bin/novix_top/report_options.h"
#include "kvostats-cli/bin/novix_top/saved_top.h"
#include "kvostats-core/base/error.h"
#include "kvostats-core/base/json_value.h"
#include "kvostats-core/quellor_status.h"
#include "kvostats-core/vornic.h"
#include "kvostats-plugins/quellor_limits.h"

namespace kvostats {

/// The answers a run gathers outside the saved document. A lookup the run did
/// not need keeps its empty default.
struct TopLookups {
  LocalAccounts local_accounts;
  /// The panel's domain and reseller of the saved users.
  AccountInfoMap account_info;
  /// The panel's administrators; asked for the superuser only.
  AdminSet admins;
  /// The users of the reseller of --for-reseller, or why they could not be
  /// listed; asked only when the caller may ask about that reseller.
  Result<std::vector<std::string>> reseller_users;
  QuellorStatus quellor_status;
  std::string quellor_mode;
  /// The database usage per user name: the daemon's cache, with the
  /// monitor's live figures merged in when the report shows MySQL figures.
  UsageMap usage;
  /// The quellor's limits; asked only when the report shows MySQL figures.
  QuellorLimitsMap limits;
};

/// The report of the users of `saved` (the uid rule already applied) as
/// `caller` may see them, ordered, filtered and cut as `options` ask, with the
/// quellor's figures merged in when `shows_quellor_figures` says so. The
/// user records are moved out of `saved`; what is left of it the caller may
/// drop or keep.
json::Value build_top_report(SavedTopData&& saved, const TopLookups& lookups, const ReportOptions& options,
                             const Caller& caller);

}  // namespace kvostats
