#include "kvostats-cli/bin/kvo_read_snapshot/text_report.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "kvostats-cli/bin/kvo_read_snapshot/bounded_text.h"
#include "kvostats-cli/bin/kvo_read_snapshot/escape_control_chars.h"
#include "kvostats-cli/bin/kvo_read_snapshot/snapshot_int.h"
#include "kvostats-cli/bin/kvo_read_snapshot/snapshot_uid.h"
#include "kvostats-cli/common/local_time.h"
#include "kvostats-core/base/json_writer.h"
#include "kvostats-core/base/utf8.h"

namespace kvostats {
namespace {

using json::Value;

struct HttpColumn {
  std::string_view header;
  std::size_t width;
  bool right_aligned;
};

constexpr HttpColumn HTTP_COLUMNS[] = {
    {"Pid", 6, true},       {"Domain", 30, false},   {"Http type", 10, false},
    {"Path", 40, false},    {"Http ver", 10, false}, {"Time", 6, true},
};

// The text of `value` when it is a JSON string, otherwise "?"; escaped.
void append_text_or_unknown(std::string& out, const Value* value) {
  if (value != nullptr && value->is_string()) {
    append_escaped(out, value->as_string());
  } else {
    out += '?';
  }
}

// The same written in pieces, for a text that can be long.
bool write_text_or_unknown(PieceWriter& out, const Value* value) {
  if (value != nullptr && value->is_string()) return write_escaped(out, value->as_string());
  out.text() += '?';
  return true;
}

// Element `index` of an array entry, when there is one.
const Value* element(const Value& entry, std::size_t index) {
  const auto items = entry.items();
  return index < items.size() ? &items[index] : nullptr;
}

void append_header(std::string& out, const Value& doc) {
  const std::int64_t dump_time = snapshot_int_member(doc, "dump_time").value_or(0);
  out += "=== UID " + std::to_string(snapshot_uid(doc)) + " at " + std::to_string(dump_time) + " (" +
         format_local_minute(dump_time) + ") ===\n";
}

// A fault's value as compact JSON, escaped, in pieces: the value can be large.
// A piece of JSON text that ends in the first byte of a C1 control keeps that
// byte for the next one, so the escaping sees the character whole.
bool write_fault_value(PieceWriter& out, const Value& value) {
  std::string held;
  PieceWriter json_text([&](std::string_view piece) -> Result<void> {
    held += piece;
    const std::size_t ready = static_cast<unsigned char>(held.back()) == 0xC2 ? held.size() - 1 : held.size();
    const bool going = write_escaped(out, std::string_view(held).substr(0, ready));
    held.erase(0, ready);
    // The output's own error is kept by `out`; this one only stops the JSON.
    if (!going) return std::unexpected(Error("output stopped"));
    return {};
  });
  if (!json::write(json_text, value, json::Layout::Compact) || !json_text.finish()) return false;
  return write_escaped(out, held);
}

bool write_faults(PieceWriter& out, const Value& faults) {
  out.text() += "  Faults:";
  for (const auto& member : faults.members()) {
    out.text() += ' ';
    if (!write_escaped(out, member.key())) return false;
    out.text() += '=';
    if (!write_fault_value(out, member.value)) return false;
  }
  return out.append("\n");
}

bool write_processes(PieceWriter& out, const Value& processes) {
  if (!out.append("  Processes: " + std::to_string(processes.members().size()) + "\n")) return false;
  for (const auto& member : processes.members()) {
    const Value& process = member.value;
    const auto field = [&](std::string_view name) {
      return process.is_object() ? process.find(name) : nullptr;
    };
    out.text() += "    PID ";
    if (!write_text_or_unknown(out, field("PID"))) return false;
    out.text() += " CPU=";
    if (!write_text_or_unknown(out, field("CPU"))) return false;
    out.text() += " MEM=";
    if (!write_text_or_unknown(out, field("MEM"))) return false;
    out.text() += ' ';
    if (!write_text_or_unknown(out, field("CMD")) || !out.append("\n")) return false;
  }
  return true;
}

bool write_queries(PieceWriter& out, const Value& queries) {
  if (!out.append("  SQL queries: " + std::to_string(queries.items().size()) + "\n")) return false;
  for (const Value& entry : queries.items()) {
    if (!entry.is_array()) continue;
    out.text() += "    ";
    if (!write_text_or_unknown(out, element(entry, 2)) || !out.append("\n")) return false;
  }
  return true;
}

// Pads `cell` to its column's width, counted in characters; a longer cell is
// kept whole and pushes the rest of the row to the right.
void append_cell(std::string& out, const HttpColumn& column, std::string_view cell) {
  const std::size_t length = utf8_length(cell);
  const std::size_t padding = length < column.width ? column.width - length : 0;
  if (column.right_aligned) out.append(padding, ' ');
  out += cell;
  if (!column.right_aligned) out.append(padding, ' ');
}

bool write_http_row(PieceWriter& out, const std::string (&cells)[6]) {
  out.text() += "    ";
  for (std::size_t i = 0; i < 6; ++i) {
    if (i > 0) out.text() += "  ";
    append_cell(out.text(), HTTP_COLUMNS[i], cells[i]);
  }
  return out.append("\n");
}

bool write_requests(PieceWriter& out, const Value& requests) {
  if (!out.append("  HTTP requests: " + std::to_string(requests.items().size()) + "\n")) return false;
  std::string cells[6];
  for (std::size_t i = 0; i < 6; ++i) cells[i] = HTTP_COLUMNS[i].header;
  if (!write_http_row(out, cells)) return false;
  for (const Value& entry : requests.items()) {
    if (!entry.is_array()) continue;
    for (std::size_t i = 0; i < 6; ++i) {
      cells[i].clear();
      append_text_or_unknown(cells[i], element(entry, i));
    }
    if (!write_http_row(out, cells)) return false;
  }
  return true;
}

bool write_snapshot(PieceWriter& out, const Value& doc) {
  append_header(out.text(), doc);
  if (const Value* faults = doc.find("snap_faults"); faults && faults->is_object()) {
    if (!write_faults(out, *faults)) return false;
  }
  if (const Value* processes = doc.find("snap_proc"); processes && processes->is_object()) {
    if (!write_processes(out, *processes)) return false;
  }
  if (const Value* queries = doc.find("snap_sql");
      queries && queries->is_array() && !queries->items().empty()) {
    if (!write_queries(out, *queries)) return false;
  }
  if (const Value* requests = doc.find("snap_http");
      requests && requests->is_array() && !requests->items().empty()) {
    if (!write_requests(out, *requests)) return false;
  }
  return out.append("\n");
}

}  // namespace

Result<void> write_text_report(SnapshotList&& snapshots, OutputSink& sink) {
  if (snapshots.empty()) return sink.write("No snapshots found.\n");
  PieceWriter out = sink_pieces(sink);
  for (Value& doc : snapshots) {
    const bool written = write_snapshot(out, doc);
    doc = Value();  // released as soon as it is written
    if (!written) break;
  }
  return out.finish();
}

std::optional<std::string> text_report_block(const json::Value& snapshot, std::size_t limit) {
  return bounded_text([&snapshot](PieceWriter& out) { return write_snapshot(out, snapshot); }, limit);
}

Result<void> write_rendered_text_report(RenderedSnapshotList&& snapshots, OutputSink& sink) {
  if (snapshots.empty()) return sink.write("No snapshots found.\n");
  PieceWriter out = sink_pieces(sink);
  for (RenderedSnapshot& snapshot : snapshots) {
    const bool written = snapshot.text ? out.pass(*snapshot.text) : write_snapshot(out, snapshot.document);
    snapshot = RenderedSnapshot();  // released as soon as it is written
    if (!written) break;
  }
  return out.finish();
}

}  // namespace kvostats
