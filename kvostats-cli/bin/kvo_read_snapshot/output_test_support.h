// Shared by the tests of the reader's outputs: snapshot documents from JSON
// text, and the bytes an output writes into a real file sink.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "kvostats-cli/bin/kvo_read_snapshot/output_sink.h"
#include "kvostats-cli/bin/kvo_read_snapshot/snapshot_list.h"
#include "kvostats-core/base/json_reader.h"
#include "kvostats-core/testing/test_support.h"

namespace kvostats::testing {

/// One snapshot document, read as snapshot files are (later duplicates win).
inline json::Value snapshot_document(std::string_view text) {
  auto doc = json::parse(text, {.max_depth = 128, .duplicates = json::Duplicates::LaterWins});
  if (!doc) throw std::runtime_error(doc.error().message);
  return std::move(*doc);
}

inline SnapshotList snapshot_list(const std::vector<std::string>& texts) {
  SnapshotList list;
  for (const auto& text : texts) list.push_back(snapshot_document(text));
  return list;
}

/// Calls `write(sink)` on a file sink, closes it and returns the file's bytes.
template <typename Write>
std::string captured_output(Write&& write) {
  TempDir dir;
  const auto path = (dir / "output").string();
  auto sink = open_output_sink(path);
  if (!sink) throw std::runtime_error(sink.error().message);
  const Result<void> written = write(*sink);
  if (!written) throw std::runtime_error(written.error().message);
  if (!sink->close()) throw std::runtime_error("close failed");
  return read_file(path);
}

}  // namespace kvostats::testing
