// Snapshots turned into the text of an output by the read worker that read
// them, so the calling thread only writes texts in order.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kvostats-cli/bin/kvo_read_snapshot/snapshot_order.h"
#include "kvostats-core/base/json_value.h"

namespace kvostats {

/// Turns one document, read from the store file `path`, into its output text.
/// Runs on the read workers, on several documents at once: it must only touch
/// its arguments (or guard what it shares).
using SnapshotRenderer = std::function<std::string(const std::string& path, json::Value&& document)>;

/// Renders one document for a held output on a read worker, given the most
/// bytes its text may take (the document's retained-size estimate, so what the
/// scan holds stays within what its heap cap allows); nothing when the text
/// would take more. May change the document; must only touch its arguments.
using BoundedRenderer = std::function<std::optional<std::string>(json::Value& document, std::size_t limit)>;

/// One document of a scan as the text of an output, made on the read worker
/// that read it, or the document itself when its text passed the bound.
struct RenderedSnapshot {
  SnapshotOrderKey key;
  std::optional<std::string> text;
  json::Value document;  ///< null when there is a text
};
using RenderedSnapshotList = std::vector<RenderedSnapshot>;

}  // namespace kvostats
