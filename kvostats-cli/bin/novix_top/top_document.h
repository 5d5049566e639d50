// The report that novix-top prints: the selected users with the quellor's
// MySQL figures, limits and restrictions merged in, the resellers, and the
// quellor's status and mode. The document is the whole interface to panel
// plug-ins and scripts, so member names, the members that may be left out and
// the value forms are fixed; it is printed pretty with json::document.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kvostats-cli/bin/novix_top/account_lookups.h"
#include "kvostats-cli/bin/novix_top/caller.h"
#include "kvostats-cli/bin/novix_top/report_options.h"
#include "kvostats-cli/bin/novix_top/saved_top.h"
#include "kvostats-core/base/json_value.h"
#include "kvostats-core/quellor_status.h"

namespace kvostats {

/// The usage offset of reseller KVO IDs: a reseller's container has the id of
/// its account plus this.
inline constexpr std::uint64_t RESELLER_ID_OFFSET = 1000000000;

/// Everything the report shows besides the users and the resellers.
struct TopDocumentInputs {
  const ReportOptions& options;
  const Caller& caller;
  const LocalAccounts& local_accounts;
  const QuellorStatus& quellor_status;
  std::string_view quellor_mode;
  double timestamp;  ///< of the saved document
};

/// The report of `users` (selected and ordered). --hide-mysql removes every
/// MySQL figure and restriction; the resellers are shown to the superuser
/// only, each entry with an "id" named after the local account of that id
/// (less the reseller offset), and with --for-reseller only the entries so
/// named; "warning" and "context" come with an "error" status only.
json::Value build_top_document(std::vector<TopUser> users, std::vector<json::Value> resellers,
                               const TopDocumentInputs& in);

}  // namespace kvostats
