/*
 * Builds the sort key from dump_time under the integer rule, 0 when it has none, and snapshot_uid.
 */
#include "kvostats-cli/bin/kvo_read_snapshot/snapshot_order.h"

#include "kvostats-cli/bin/kvo_read_snapshot/snapshot_int.h"
#include "kvostats-cli/bin/kvo_read_snapshot/snapshot_uid.h"

namespace kvostats {

SnapshotOrderKey snapshot_order_key(const json::Value& document) {
  return {snapshot_int_member(document, "dump_time").value_or(0), snapshot_uid(document)};
}

}  // namespace kvostats
