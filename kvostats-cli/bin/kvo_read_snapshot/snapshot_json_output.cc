#include "kvostats-cli/bin/kvo_read_snapshot/snapshot_json_output.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kvostats-cli/bin/kvo_read_snapshot/result_envelope.h"
#include "kvostats-core/base/utf8.h"

namespace kvostats {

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
  std::vector<json::Value> documents = std::move(snapshots);
  if (compact) {
    for (json::Value& doc : documents) compact_sql_queries(doc);
  }
  std::vector<json::Member> data;
  data.emplace_back("snapshots", json::Value::array(std::move(documents)));
  documents = std::vector<json::Value>();
  return write_json_document(sink, success_envelope(json::Value::object(std::move(data))),
                             json::Layout::Pretty);
}

}  // namespace kvostats
