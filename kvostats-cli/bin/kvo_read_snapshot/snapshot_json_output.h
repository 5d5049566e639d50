// The snapshot JSON document: every selected snapshot, members sorted, inside
// the success envelope as {"data": {"snapshots": [...]}, "success": 1}. With
// --compact, SQL query texts longer than COMPACT_QUERY_CHARS characters are cut.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "kvostats-cli/bin/kvo_read_snapshot/output_sink.h"
#include "kvostats-cli/bin/kvo_read_snapshot/snapshot_list.h"
#include "kvostats-cli/bin/kvo_read_snapshot/rendered_snapshot.h"
#include "kvostats-core/base/error.h"
#include "kvostats-core/base/json_value.h"

namespace kvostats {

/// Characters (code points) of a query text kept by --compact; "..." follows.
inline constexpr std::size_t COMPACT_QUERY_CHARS = 200;

/// Cuts, in place, every `snap_sql` query text (element 2 of an entry array)
/// longer than COMPACT_QUERY_CHARS characters to that many plus "...".
void compact_sql_queries(json::Value& snapshot);

/// Writes the pretty document in pieces, never whole. The list is consumed:
/// each document is cut (with `compact`), written and released in turn, since
/// the selection and its text can be large.
Result<void> write_snapshot_json(SnapshotList&& snapshots, bool compact, OutputSink& sink);

/// One snapshot's text in the document, as it stands in the array: pretty,
/// indented for its depth, without the indent of its first line; nothing when
/// it would pass `limit` bytes. With `compact` the snapshot is cut first, in place.
std::optional<std::string> snapshot_json_element(json::Value& snapshot, bool compact, std::size_t limit = SIZE_MAX);

/// Writes the same document from elements made by snapshot_json_element (a
/// snapshot without one is written from its document, already cut),
/// releasing each once it is written.
Result<void> write_rendered_snapshot_json(RenderedSnapshotList&& snapshots, OutputSink& sink);

}  // namespace kvostats
