/*
 * Makes one snapshot's compact JSON line, first cutting its SQL query texts when compact is asked
 * for.
 */
#include "kvostats-cli/bin/kvo_read_snapshot/json_lines_output.h"

#include "kvostats-cli/bin/kvo_read_snapshot/snapshot_json_output.h"
#include "kvostats-core/base/json_writer.h"

namespace kvostats {

std::string json_line(json::Value&& snapshot, bool compact) {
  if (compact) compact_sql_queries(snapshot);
  return json::document(snapshot, json::Layout::Compact);
}

}  // namespace kvostats
