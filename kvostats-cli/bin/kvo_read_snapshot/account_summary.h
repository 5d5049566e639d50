// The summary per account (--summary): one row for every account with
// snapshots in the range, naming it from the account database, with its
// incidents (grouped as the incident statistics group them), snapshots, first
// and last snapshot time, longest incident and the limits it hit; the busiest
// account first. It reads four small members of each snapshot, so a store of
// large snapshots does not crowd accounts out of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kvostats-cli/bin/kvo_read_snapshot/output_sink.h"
#include "kvostats-cli/bin/kvo_read_snapshot/snapshot_list.h"
#include "kvostats-core/base/error.h"
#include "kvostats-core/base/json_value.h"

namespace kvostats {

/// The name of the account with uid `uid`, or nothing when it has none.
using AccountNames = std::function<std::optional<std::string>(std::int64_t uid)>;

/// The name in the system's account database; nothing for a uid outside
/// 0..4294967295, an unknown uid, or a failed lookup.
std::optional<std::string> account_database_name(std::int64_t uid);

/// A fault the account hit, and in how many of its snapshots.
struct FaultSnapshots {
  std::string name;
  std::size_t snapshots = 0;
  friend bool operator==(const FaultSnapshots&, const FaultSnapshots&) = default;
};

struct AccountSummary {
  std::int64_t uid = 0;  ///< `uid` of its snapshots, as the incidents take it
  std::optional<std::string> user;
  std::size_t incidents = 0;
  std::size_t snapshots = 0;
  std::int64_t first = 0;  ///< earliest `dump_time` (0 without one)
  std::int64_t last = 0;   ///< latest `dump_time`
  json::Value longest_incident;  ///< seconds, exact even beyond 64 signed bits
  /// The faults hit (see fault_hit) in its snapshots, a name counted once per
  /// snapshot; most snapshots first, then by name.
  std::vector<FaultSnapshots> faults;
};

/// One row per account, ordered by snapshots (most first), then uid.
std::vector<AccountSummary> summarize_accounts(const SnapshotList& snapshots,
                                               const AccountNames& names = account_database_name);

/// The widest table line the text form aims at: a terminal's usual width.
inline constexpr std::size_t SUMMARY_TABLE_COLUMNS = 80;

/// The aligned table with its header and total line, or "No snapshots found."
/// for an empty list. Names and faults are made safe for a terminal; when the
/// table would be wider than SUMMARY_TABLE_COLUMNS, the wider of the USER and
/// FAULTS columns is narrowed, one column at a time, down to its heading's
/// width, the cut cells ending in "…". FIRST and LAST leave out the year
/// when every time shown has the same one. LONGEST is in human units
/// ("13m15s"), FAULTS "ep 12, mem 3" (name and snapshots).
Result<void> write_account_summary_text(const SnapshotList& snapshots, OutputSink& sink,
                                        const AccountNames& names = account_database_name);

/// {"data": {"accounts": [...]}, "success": 1}, pretty; `user` is null
/// for an account without a name; `faults` a list of {"name", "snapshots"};
/// names whole, the longest incident in seconds.
Result<void> write_account_summary_json(const SnapshotList& snapshots, OutputSink& sink,
                                        const AccountNames& names = account_database_name);

}  // namespace kvostats
