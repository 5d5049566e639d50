/*
 * Streams the snapshot document in pieces instead of building it. The success envelope around an
 * empty snapshots array is rendered once and split just after its "[". Each element's text is then
 * written into that gap by a PieceWriter. Elements come either from documents, optionally cut by
 * compact_sql_queries, or from texts made earlier by snapshot_json_element with the same
 * indentation, and each is released once written.
 */
#include "kvostats-cli/bin/kvo_read_snapshot/snapshot_json_output.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kvostats-cli/bin/kvo_read_snapshot/bounded_text.h"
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
    // Entries that are not arrays of at least three items, and third items that are not strings,
    // are left alone.
    if (!entry.is_array() || entry.items().size() < 3) continue;
    json::Value& query = entry.items()[2];
    if (!query.is_string()) continue;
    const std::string_view text = query.as_string();
    const std::string_view kept = utf8_first_chars(text, COMPACT_QUERY_CHARS);
    // The cut counts code points: a 201-character text keeps 200 and gains "...", while one of
    // exactly 200 is not rewritten.
    if (kept.size() < text.size()) query = json::Value::string(std::string(kept) + "...");
  }
}

namespace {

/// The pretty envelope around an empty array, split where the elements go.
struct Frame {
  std::string text;
  std::size_t open;  ///< just after the "["
};

Frame snapshot_frame() {
  std::vector<json::Member> data;
  data.emplace_back("snapshots", json::Value::empty_array());
  std::string text = json::document(success_envelope(json::Value::object(std::move(data))), json::Layout::Pretty);
  // Plus one sets open between the brackets of "[]", so the prefix ends with "[" and the suffix
  // starts with "]".
  const std::size_t open = text.find("[]") + 1;
  return {std::move(text), open};
}

/// Writes the document, asking `write_element(i, out)` for element i's text.
template <typename WriteElement>
Result<void> write_framed(std::size_t count, PieceWriter& out, const WriteElement& write_element) {
  const Frame frame = snapshot_frame();
  // With no elements the frame goes out whole, keeping "[]" on one line.
  if (count == 0) {
    out.text() += frame.text;
    return out.finish();
  }
  out.text().append(frame.text, 0, frame.open);
  for (std::size_t i = 0; i < count; ++i) {
    out.text() += i == 0 ? "\n" : ",\n";
    // Snapshots sit at depth 3, two spaces a level, hence six spaces before each; json::write
    // indents the rest itself from SNAPSHOT_DEPTH.
    out.text().append(2 * SNAPSHOT_DEPTH, ' ');
    if (!write_element(i, out)) return out.finish();
  }
  out.text() += '\n';
  // The closing bracket goes back one level, to four spaces.
  out.text().append(2 * (SNAPSHOT_DEPTH - 1), ' ');
  out.text().append(frame.text, frame.open);
  return out.finish();
}

}  // namespace

Result<void> write_snapshot_json(SnapshotList&& snapshots, bool compact, OutputSink& sink) {
  PieceWriter out = sink_pieces(sink);
  return write_framed(snapshots.size(), out, [&](std::size_t i, PieceWriter& pieces) {
    json::Value& doc = snapshots[i];
    if (compact) compact_sql_queries(doc);
    const bool written = json::write(pieces, doc, json::Layout::Pretty, SNAPSHOT_DEPTH);
    doc = json::Value();  // released as soon as it is written
    return written;
  });
}

std::optional<std::string> snapshot_json_element(json::Value& snapshot, bool compact, std::size_t limit) {
  if (compact) compact_sql_queries(snapshot);
  return bounded_text(
      [&snapshot](PieceWriter& out) { return json::write(out, snapshot, json::Layout::Pretty, SNAPSHOT_DEPTH); },
      limit);
}

Result<void> write_rendered_snapshot_json(RenderedSnapshotList&& snapshots, OutputSink& sink) {
  PieceWriter out = sink_pieces(sink);
  return write_framed(snapshots.size(), out, [&](std::size_t i, PieceWriter& pieces) {
    RenderedSnapshot& snapshot = snapshots[i];
    const bool written = snapshot.text ? pieces.pass(*snapshot.text)
                                       : json::write(pieces, snapshot.document, json::Layout::Pretty, SNAPSHOT_DEPTH);
    snapshot = RenderedSnapshot();  // released as soon as it is written
    return written;
  });
}

}  // namespace kvostats
