// The human-readable report of a snapshot list: per snapshot a header line and
// the faults, processes, SQL queries and HTTP requests it holds. No field is
// required; a field of an unexpected type is shown as "?" or leaves its section
// out, and every snapshot text is escaped before it reaches a terminal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "kvostats-cli/bin/kvo_read_snapshot/output_sink.h"
#include "kvostats-cli/bin/kvo_read_snapshot/snapshot_list.h"
#include "kvostats-cli/bin/kvo_read_snapshot/rendered_snapshot.h"
#include "kvostats-core/base/error.h"

namespace kvostats {

/// Writes the report snapshot by snapshot, in pieces, releasing each
/// document once it is written; returns the first write error.
Result<void> write_text_report(SnapshotList&& snapshots, OutputSink& sink);

/// The report's block for one snapshot, its closing empty line included, or
/// nothing when it would pass `limit` bytes.
std::optional<std::string> text_report_block(const json::Value& snapshot, std::size_t limit = SIZE_MAX);

/// Writes the report from blocks made by text_report_block (a snapshot
/// without one is written from its document).
Result<void> write_rendered_text_report(RenderedSnapshotList&& snapshots, OutputSink& sink);

}  // namespace kvostats
