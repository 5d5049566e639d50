// The list of snapshot times (--list): the distinct `dump_time` values of the
// selection in ascending order, as text with local renderings or as JSON.
#pragma once

#include <cstdint>
#include <vector>

#include "kvostats-cli/bin/kvo_read_snapshot/output_sink.h"
#include "kvostats-cli/bin/kvo_read_snapshot/snapshot_list.h"
#include "kvostats-core/base/error.h"

namespace kvostats {

/// Distinct `dump_time` values, ascending; snapshots without one are left out.
std::vector<std::int64_t> snapshot_timestamps(const SnapshotList& snapshots);

/// {"data":[t1,t2,...],"success":1}, compact.
Result<void> write_timestamp_list_json(const SnapshotList& snapshots, OutputSink& sink);

/// "Available snapshots (N timestamps):" and one "  <t> (<local minute>)" line each.
Result<void> write_timestamp_list_text(const SnapshotList& snapshots, OutputSink& sink);

}  // namespace kvostats
