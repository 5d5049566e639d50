#include "kvostats-cli/bin/kvo_read_snapshot/digest_text.h"

#include <charconv>
#include <optional>
#include <string>
#include <string_view>

#include "kvostats-cli/common/terminal_safe_text.h"
#include "kvostats-core/base/json_writer.h"
#include "kvostats-core/base/utf8.h"

namespace kvostats {
namespace {

// Characters of a query and of a command that the text form shows.
constexpr std::size_t SHOWN_QUERY_CHARS = 100;
constexpr std::size_t SHOWN_COMMAND_CHARS = 60;
constexpr std::size_t SHOWN_PATH_CHARS = 1024;

// Appends `text` right-aligned in `width` columns.
void append_right_aligned(std::string& out, std::string_view text, std::size_t width) {
  if (text.size() < width) out.append(width - text.size(), ' ');
  out += text;
}

void append_number(std::string& out, std::uint64_t number, std::size_t width = 0) {
  char digits[20];
  const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
  append_right_aligned(out, std::string_view(digits, static_cast<std::size_t>(end - digits)), width);
}

void append_number(std::string& out, std::int64_t number) {
  char digits[21];
  const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
  out.append(digits, end);
}

// A number as the JSON output writes it, without the ".0" of a whole number
// ("120", "98.5"); "?" for none.
std::string figure(const std::optional<double>& value) {
  if (!value) return "?";
  std::string text;
  json::write_double(text, *value);
  if (text.ends_with(".0")) text.resize(text.size() - 2);
  return text;
}

// A highest CPU or MEM figure as written ("97.5", "547M"); "?" when no text
// read as a figure. It passed unit_number, so it holds nothing to escape.
std::string_view shown_figure(const HighestFigure& highest) {
  return highest.number ? std::string_view(highest.text) : std::string_view("?");
}

// A fault's largest value as written: a number as the JSON output writes it
// without the ".0" of a whole number, a text as it is (it reads as a number,
// so it holds nothing to escape), true as "true".
std::string fault_figure(const FaultPeak& largest) {
  const json::Value& value = largest.value();
  if (value.is_string()) return std::string(value.as_string());
  if (value.kind() == json::Kind::Bool) return value.as_bool() ? "true" : "false";
  return figure(largest.number());
}

// Appends a text for the terminal: its first `chars` characters (0: all that
// the key holds), escaped, with an ellipsis when the text goes on.
void append_shown(std::string& out, const TextKey& key, std::size_t chars = 0) {
  const std::string_view first = chars == 0 ? std::string_view(key.head) : utf8_first_chars(key.head, chars);
  out += escape_for_terminal(first);
  if (first.size() < key.length) out += ELLIPSIS;
}

// Appends an example as kept: its first `chars` characters (0: all),
// escaped, with an ellipsis when it goes on.
void append_example(std::string& out, std::string_view example, bool cut, std::size_t chars = 0) {
  const std::string_view first = chars == 0 ? example : utf8_first_chars(example, chars);
  out += escape_for_terminal(first);
  if (cut || first.size() < example.size()) out += ELLIPSIS;
}

// Appends "  Title: 5 of 8 (columns)" and its line feed; for counts that are
// no longer exact, "5 of over 1000, counts up to 37 too high".
void append_section_head(std::string& out, std::string_view title, std::size_t shown_count, std::size_t total,
                         std::string_view columns, CountBound bound = {}) {
  out += "  ";
  out += title;
  out += ": ";
  append_number(out, std::uint64_t{shown_count});
  out += bound.exact ? " of " : " of over ";
  append_number(out, std::uint64_t{total});
  if (!bound.exact) {
    out += ", counts up to ";
    append_number(out, bound.error);
    out += " too high";
  }
  out += " (";
  out += columns;
  out += ")\n";
}

// Appends a count in its column: four blanks and six places, then two blanks.
void append_count_column(std::string& out, std::uint64_t count) {
  out += "    ";
  append_number(out, count, 6);
  out += "  ";
}

// Appends one incident's block: every list line set out in place, with no
// text made on the way, since a digest may hold thousands of incidents.
void append_text_block(std::string& out, const RankedIncident& incident, const AccountNameLookup& names) {
  const std::optional<std::string> name = names(incident.key.uid);
  out += "=== ";
  if (name) {
    out += escape_for_terminal(*name);
  } else {
    append_number(out, incident.key.uid);
  }
  out += " (uid ";
  append_number(out, incident.key.uid);
  out += ") ";
  out += incident_span_text(incident.key.start, incident.to, incident.snapshots);
  out += " ===\n";
  if (!incident.faults.empty()) {
    append_section_head(out, "Faults", incident.faults.size(), incident.fault_total,
                        "snapshots hit, largest value, fault", incident.fault_bound);
    for (const auto* fault : incident.faults) {
      append_count_column(out, fault->second.snapshots);
      append_right_aligned(out, fault_figure(fault->second.largest), 6);
      out += "  ";
      append_shown(out, fault->first);
      out += '\n';
    }
  }
  if (!incident.commands.empty()) {
    append_section_head(out, "Processes", incident.commands.size(), incident.command_total,
                        "highest CPU, highest MEM, snapshots, command", incident.command_bound);
    for (const auto* command : incident.commands) {
      out += "    ";
      append_right_aligned(out, shown_figure(command->second.figures.max_cpu), 6);
      out += "  ";
      append_right_aligned(out, shown_figure(command->second.figures.max_mem), 6);
      out += "  ";
      append_number(out, command->second.snapshots, 6);
      out += "  ";
      append_shown(out, command->first, SHOWN_COMMAND_CHARS);
      out += '\n';
    }
  }
  if (!incident.queries.empty()) {
    append_section_head(out, "SQL queries", incident.queries.size(), incident.query_total,
                        "count, first at --timestamp and --snap-sql-item, query", incident.query_bound);
    for (const HeavyHitter* listed : incident.queries) {
    const HeavyHitter& query = *listed;
      const ItemPosition first = query.where.value_or(ItemPosition{});
      append_count_column(out, query.count);
      append_number(out, first.timestamp);
      out += ' ';
      append_number(out, first.item);
      out += "  ";
      append_example(out, query.example, query.example_cut, SHOWN_QUERY_CHARS);
      out += '\n';
    }
  }
  if (!incident.urls.empty()) {
    append_section_head(out, "HTTP requests", incident.urls.size(), incident.url_total, "count, domain, path",
                        incident.url_bound);
    for (const HeavyHitter* listed : incident.urls) {
    const HeavyHitter& url = *listed;
      const RequestExample example = split_request_example(url.example);
      append_count_column(out, url.count);
      append_example(out, example.domain, false);
      out += "  ";
      append_example(out, example.path, url.example_cut, SHOWN_PATH_CHARS);
      out += '\n';
    }
  }
  out += '\n';
}

}  // namespace

Result<void> write_incident_digest_text(IncidentDigest& digest, std::size_t top,
                                        const AccountNameLookup& names, OutputSink& sink) {
  if (digest.empty()) return sink.write("No snapshots found.\n");
  PieceWriter out = sink_pieces(sink);
  for (const RankedIncident& incident : digest.ranked(top)) {
    append_text_block(out.text(), incident, names);
    if (!out.checkpoint()) break;
  }
  return out.finish();
}

}  // namespace kvostats
