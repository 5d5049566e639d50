// The single SQL query output (--snap-sql-item N): entry N of the `snap_sql`
// array of the one snapshot taken at the requested second, or an error
// envelope saying why there is none. Both are normal output of a successful run.
#pragma once

#include <cstdint>
#include <string_view>

#include "kvostats-cli/bin/kvo_read_snapshot/output_sink.h"
#include "kvostats-cli/bin/kvo_read_snapshot/snapshot_list.h"
#include "kvostats-core/base/error.h"
#include "kvostats-core/base/json_value.h"

namespace kvostats {

/// The error of a --snap-sql-item run without --timestamp or --json.
inline constexpr std::string_view SNAP_SQL_ITEM_REQUIREMENT =
    "--snap-sql-item requires --timestamp and --json";

/// The success or error envelope for item `index` of the list's one snapshot.
json::Value sql_item_document(const SnapshotList& snapshots, std::uint64_t index);

/// Writes `sql_item_document`, pretty.
Result<void> write_sql_item(const SnapshotList& snapshots, std::uint64_t index, OutputSink& sink);

/// Writes the error envelope with SNAP_SQL_ITEM_REQUIREMENT, pretty.
Result<void> write_sql_item_requirement_error(OutputSink& sink);

}  // namespace kvostats
