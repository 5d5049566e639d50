/*
 * Turns a snapshot selection into its list of distinct dump times, written either as a compact
 * JSON success envelope or as a counted text list with local-minute renderings. Both writers use
 * the vector from snapshot_timestamps, so the two forms list the same times in the same ascending
 * order.
 */
#include "kvostats-cli/bin/kvo_read_snapshot/timestamp_list.h"

#include <algorithm>
#include <string>

#include "kvostats-cli/bin/kvo_read_snapshot/result_envelope.h"
#include "kvostats-cli/bin/kvo_read_snapshot/snapshot_int.h"
#include "kvostats-cli/common/local_time.h"

namespace kvostats {

std::vector<std::int64_t> snapshot_timestamps(const SnapshotList& snapshots) {
  std::vector<std::int64_t> times;
  times.reserve(snapshots.size());
  for (const json::Value& doc : snapshots) {
    // Documents where snapshot_int_member yields no value are skipped, so the list can be shorter
    // than the selection.
    if (const auto t = snapshot_int_member(doc, "dump_time")) times.push_back(*t);
  }
  std::sort(times.begin(), times.end());
  // std::unique removes only adjacent repeats, so the sort must come first; two snapshots at
  // 1700000060 give one entry.
  times.erase(std::unique(times.begin(), times.end()), times.end());
  return times;
}

Result<void> write_timestamp_list_json(const SnapshotList& snapshots, OutputSink& sink) {
  std::vector<json::Value> items;
  for (const std::int64_t t : snapshot_timestamps(snapshots)) {
    items.push_back(json::Value::integer(t));
  }
  return write_json_document(sink, success_envelope(json::Value::array(std::move(items))),
                             json::Layout::Compact);
}

Result<void> write_timestamp_list_text(const SnapshotList& snapshots, OutputSink& sink) {
  const auto times = snapshot_timestamps(snapshots);
  PieceWriter out = sink_pieces(sink);
  bool going = out.append("Available snapshots (" + std::to_string(times.size()) + " timestamps):\n");
  // Appending stops after the first append that returns false, and finish produces the result.
  for (std::size_t i = 0; going && i < times.size(); ++i) {
    going = out.append("  " + std::to_string(times[i]) + " (" + format_local_minute(times[i]) + ")\n");
  }
  return out.finish();
}

}  // namespace kvostats
