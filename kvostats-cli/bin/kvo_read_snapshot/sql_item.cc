/*
 * Builds the --snap-sql-item answer: it requires exactly one snapshot holding a snap_sql array,
 * wraps the entry at the index in a success envelope, and otherwise gives the error envelope of
 * the first check that fails; the writers print either one pretty.
 */
#include "kvostats-cli/bin/kvo_read_snapshot/sql_item.h"

#include <string>

#include "kvostats-cli/bin/kvo_read_snapshot/result_envelope.h"

namespace kvostats {

json::Value sql_item_document(const SnapshotList& snapshots, std::uint64_t index) {
  if (snapshots.empty()) return error_envelope("No snapshot found for the specified timestamp");
  // Several snapshots at the second are refused rather than one being picked.
  if (snapshots.size() > 1) {
    return error_envelope("--snap-sql-item only works with --timestamp for single snapshots");
  }
  const json::Value* queries = snapshots.front().find("snap_sql");
  // A missing member, a snap_sql that is not an array such as an object, or a document that is not
  // an object all end here.
  if (queries == nullptr || !queries->is_array()) return error_envelope("No SQL data in snapshot");
  const auto entries = queries->items();
  if (index < entries.size()) return success_envelope(entries[index]);
  // With an empty array last stays 0, so index 0 of [] reports Available indices: 0-0.
  const std::size_t last = entries.empty() ? 0 : entries.size() - 1;
  return error_envelope("SQL item index " + std::to_string(index) +
                        " out of range. Available indices: 0-" + std::to_string(last));
}

Result<void> write_sql_item(const SnapshotList& snapshots, std::uint64_t index, OutputSink& sink) {
  return write_json_document(sink, sql_item_document(snapshots, index), json::Layout::Pretty);
}

Result<void> write_sql_item_requirement_error(OutputSink& sink) {
  return write_json_document(sink, error_envelope(SNAP_SQL_ITEM_REQUIREMENT),
                             json::Layout::Pretty);
}

}  // namespace kvostats
