/*
 * Works out the top report from a run's saved data and gathered lookups. It decides once whether
 * MySQL figures show and builds the caller's user scope. It then ranks the saved users, selects
 * those that pass the filters, cuts a bounded report, and builds the document from what is left.
 * The ranking is computed before saved.users is moved into select_users, which receives both the
 * users and that order.
 */
#include "kvostats-cli/bin/novix_top/top_report.h"

#include <cstdint>
#include <utility>

#include "kvostats-cli/bin/novix_top/quellor_figures.h"
#include "kvostats-cli/bin/novix_top/top_document.h"
#include "kvostats-cli/bin/novix_top/top_selection.h"

namespace kvostats {

json::Value build_top_report(SavedTopData&& saved, const TopLookups& lookups, const ReportOptions& options,
                             const Caller& caller) {
  // Both select_users and keep_bounded read this, so it is decided once from the quellor's state
  // and --hide-mysql.
  const bool show_mysql = shows_quellor_figures(lookups.quellor_status.state, options.hide_mysql);
  // The lambda ignores the reseller name it is given and returns the list the run already
  // gathered, so building the scope makes no outside call.
  const UserScope scope = make_user_scope(caller, options.for_reseller,
                                          [&lookups](std::string_view) { return lookups.reseller_users; });
  const std::vector<std::size_t> order =
      report_order(saved.users, *options.order_by, lookups.usage, lookups.local_accounts);
  // A bounded report chooses among every user that passes the filters, and
  // only then applies --max.
  ReportOptions filters = options;
  // UINT64_MAX keeps select_users from cutting anything. keep_bounded below gets the unchanged
  // options, with the real --max.
  if (options.bounded()) filters.max = UINT64_MAX;
  std::vector<TopUser> shown = select_users(std::move(saved.users), order,
                                            {.options = filters,
                                             .local_accounts = lookups.local_accounts,
                                             .accounts = lookups.account_info,
                                             .admins = lookups.admins,
                                             .scope = scope,
                                             .show_mysql = show_mysql,
                                             .quellor_mode = lookups.quellor_mode,
                                             .usage = lookups.usage,
                                             .limits = lookups.limits});
  if (options.bounded()) shown = keep_bounded(std::move(shown), options, show_mysql);
  // The document gets the original options rather than `filters`. The resellers are moved out of
  // `saved` as well; only its timestamp is read.
  return build_top_document(std::move(shown), std::move(saved.resellers),
                            {.options = options,
                             .caller = caller,
                             .local_accounts = lookups.local_accounts,
                             .quellor_status = lookups.quellor_status,
                             .quellor_mode = lookups.quellor_mode,
                             .timestamp = saved.timestamp});
}

}  // namespace kvostats
