// The summary per account as an OpenMetrics exposition (--summary
// --openmetrics), for a textfile collector to hand to Prometheus: per account
// with snapshots in the range, its snapshots and incidents, and per fault it
// hit the snapshots in which it was hit, so "how often do accounts hit their
// limits" can be graphed and alerted on. Accounts without snapshots have no
// series.
#pragma once

#include <sys/types.h>

#include <string>

#include "kvostats-cli/bin/kvo_read_snapshot/account_summary.h"
#include "kvostats-cli/bin/kvo_read_snapshot/snapshot_list.h"

namespace kvostats {

/// Permission bits of the file it is written to: it names every account, which
/// one tenant must not read of another; the owner's, and the file's group, the
/// one a scraper runs in (as novix-top's OpenMetrics file).
inline constexpr mode_t SUMMARY_OPENMETRICS_FILE_MODE = 0640;

/// Three gauge families, each with TYPE and HELP lines, then "# EOF":
/// kvostats_account_snapshots and kvostats_account_incidents labelled
/// {user, uid}, kvostats_account_fault_snapshots labelled {user, uid, fault};
/// accounts in the summary's order. `user` is empty for an account without a
/// name; label values are escaped.
std::string account_summary_openmetrics(const SnapshotList& snapshots,
                                        const AccountNames& names = account_database_name);

}  // namespace kvostats
