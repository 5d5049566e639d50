#include "kvostats-cli/bin/kvo_read_snapshot/text_report.h"

#include <cstdint>
#include <string>
#include <string_view>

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

void append_faults(std::string& out, const Value& faults) {
  out += "  Faults:";
  std::string value_text;
  for (const auto& member : faults.members()) {
    out += ' ';
    append_escaped(out, member.key());
    out += '=';
    value_text.clear();
    json::write(value_text, member.value, json::Layout::Compact);
    append_escaped(out, value_text);
  }
  out += '\n';
}

void append_processes(std::string& out, const Value& processes) {
  out += "  Processes: " + std::to_string(processes.members().size()) + "\n";
  for (const auto& member : processes.members()) {
    const Value& process = member.value;
    const auto field = [&](std::string_view name) {
      return process.is_object() ? process.find(name) : nullptr;
    };
    out += "    PID ";
    append_text_or_unknown(out, field("PID"));
    out += " CPU=";
    append_text_or_unknown(out, field("CPU"));
    out += " MEM=";
    append_text_or_unknown(out, field("MEM"));
    out += ' ';
    append_text_or_unknown(out, field("CMD"));
    out += '\n';
  }
}

void append_queries(std::string& out, const Value& queries) {
  out += "  SQL queries: " + std::to_string(queries.items().size()) + "\n";
  for (const Value& entry : queries.items()) {
    if (!entry.is_array()) continue;
    out += "    ";
    append_text_or_unknown(out, element(entry, 2));
    out += '\n';
  }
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

void append_http_row(std::string& out, const std::string (&cells)[6]) {
  out += "    ";
  for (std::size_t i = 0; i < 6; ++i) {
    if (i > 0) out += "  ";
    append_cell(out, HTTP_COLUMNS[i], cells[i]);
  }
  out += '\n';
}

void append_requests(std::string& out, const Value& requests) {
  out += "  HTTP requests: " + std::to_string(requests.items().size()) + "\n";
  std::string cells[6];
  for (std::size_t i = 0; i < 6; ++i) cells[i] = HTTP_COLUMNS[i].header;
  append_http_row(out, cells);
  for (const Value& entry : requests.items()) {
    if (!entry.is_array()) continue;
    for (std::size_t i = 0; i < 6; ++i) {
      cells[i].clear();
      append_text_or_unknown(cells[i], element(entry, i));
    }
    append_http_row(out, cells);
  }
}

std::string snapshot_text(const Value& doc) {
  std::string out;
  append_header(out, doc);
  if (const Value* faults = doc.find("snap_faults"); faults && faults->is_object()) {
    append_faults(out, *faults);
  }
  if (const Value* processes = doc.find("snap_proc"); processes && processes->is_object()) {
    append_processes(out, *processes);
  }
  if (const Value* queries = doc.find("snap_sql");
      queries && queries->is_array() && !queries->items().empty()) {
    append_queries(out, *queries);
  }
  if (const Value* requests = doc.find("snap_http");
      requests && requests->is_array() && !requests->items().empty()) {
    append_requests(out, *requests);
  }
  out += '\n';
  return out;
}

}  // namespace

Result<void> write_text_report(const SnapshotList& snapshots, OutputSink& sink) {
  if (snapshots.empty()) return sink.write("No snapshots found.\n");
  for (const Value& doc : snapshots) {
    if (auto written = sink.write(snapshot_text(doc)); !written) return written;
  }
  return {};
}

}  // namespace kvostats
