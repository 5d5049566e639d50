#include "kvostats-cli/bin/kvo_read_snapshot/snapshot_json_output.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kvostats-cli/bin/kvo_read_snapshot/result_envelope.h"
#include "kvostats-core/base/utf8.h"

namespace kvostats {
namespace {

// The nesting of each snapshot in the document: envelope, data, snapshots.
constexpr std::size_t SNAPSHOT_DEPTH = 3;

}  // namespace

void compact_sql_queries(json::Value& snapshot) {
  json::Value* queries = snapshot.find("snap_sql");
  if (queries == nullptr || !queries->is_array()) return;
  for (json::Value& entry : queries->items()) {
    if (!entry.is_array() || entry.items().size() < 3) continue;
    json::Value& query = entry.items()[2];
    if (!query.is_string()) continue;
    const std::string_view text = query.as_string();
    const std::string_view kept = utf8_first_chars(text, COMPACT_QUERY_CHARS);
    if (kept.size() < text.size()) query = json::Value::string(std::string(kept) + "...");
  }
}

Result<void> write_snapshot_json(SnapshotList&& snapshots, bool compact, OutputSink& sink) {
  // The envelope around an empty array, split where the documents go.
  std::vector<json::Member> data;
  data.emplace_back("snapshots", json::Value::empty_array());
  const std::string frame =
      json::document(success_envelope(json::Value::object(std::move(data))), json::Layout::Pretty);
  PieceWriter out = sink_pieces(sink);
  if (snapshots.empty()) {
    out.text() += frame;
    return out.finish();
  }
  const std::size_t open = frame.find("[]") + 1;
  out.text().append(frame, 0, open);
  for (std::size_t i = 0; i < snapshots.size(); ++i) {
    out.text() += i == 0 ? "\n" : ",\n";
    out.text().append(2 * SNAPSHOT_DEPTH, ' ');
    json::Value& doc = snapshots[i];
    if (compact) compact_sql_queries(doc);
    const bool written = json::write(out, doc, json::Layout::Pretty, SNAPSHOT_DEPTH);
    doc = json::Value();  // released as soon as it is written
    if (!written) return out.finish();
  }
  out.text() += '\n';
  out.text().append(2 * (SNAPSHOT_DEPTH - 1), ' ');
  out.text().append(frame, open);
  return out.finish();
}

}  // namespace kvostats
