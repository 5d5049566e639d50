#include "kvostats-cli/bin/kvo_read_snapshot/incident_digest.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <map>

#include "kvostats-cli/bin/kvo_read_snapshot/escape_control_chars.h"
#include "kvostats-cli/bin/kvo_read_snapshot/snapshot_int.h"
#include "kvostats-core/base/background_task.h"
#include "kvostats-core/base/json_writer.h"
#include "kvostats-core/base/utf8.h"

namespace kvostats {
namespace {

using json::Value;

// Characters of a query and of a command that the text form shows.
constexpr std::size_t SHOWN_QUERY_CHARS = 100;
constexpr std::size_t SHOWN_COMMAND_CHARS = 60;
constexpr std::string_view ELLIPSIS = "\u2026";

// A CPU or MEM text as a number: decimal digits with an optional fraction
// ("12", "0.5"); a sign, an exponent, a unit or anything else reads as nothing.
std::optional<double> decimal_number(std::string_view text) {
  const std::size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  const std::string_view fraction = point == std::string_view::npos ? "" : text.substr(point + 1);
  const auto digits = [](std::string_view part) {
    return !part.empty() && std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (!digits(whole) || (point != std::string_view::npos && !digits(fraction))) return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

const Value* text_member(const Value& object, std::string_view name) {
  const Value* member = object.is_object() ? object.find(name) : nullptr;
  return member != nullptr && member->is_string() ? member : nullptr;
}

// Element `index` of an entry when the entry is an array and the element a text.
const Value* text_element(const Value& entry, std::size_t index) {
  if (!entry.is_array()) return nullptr;
  const auto items = entry.items();
  return index < items.size() && items[index].is_string() ? &items[index] : nullptr;
}

void raise(std::optional<double>& highest, std::optional<double> seen) {
  if (seen && (!highest || *seen > *highest)) highest = seen;
}

template <typename Tally>
void note_first(Tally& tally, FirstSeen seen) {
  if (tally.count++ == 0 || seen < tally.first) tally.first = seen;
}

// The count of `text` in `tallies`, a new one when the text is not there yet.
template <typename Map>
typename Map::mapped_type& tally_of(Map& tallies, std::string_view text) {
  const TextKeyView key = TextKeyView::of(text);
  auto it = tallies.lower_bound(key);
  if (it == tallies.end() || key < it->first) it = tallies.emplace_hint(it, key.key(), typename Map::mapped_type());
  return it->second;
}

void fold_faults(IncidentTally& tally, const Value& doc) {
  const Value* faults = doc.find("snap_faults");
  if (faults == nullptr || !faults->is_object()) return;
  for (const auto& member : faults->members()) ++tally_of(tally.faults, member.key());
}

// Within one snapshot: a command counts once, first seen at its first entry.
void fold_processes(IncidentTally& tally, const Value& doc, std::int64_t time) {
  const Value* processes = doc.find("snap_proc");
  if (processes == nullptr || !processes->is_object()) return;
  std::uint64_t index = 0;
  for (const auto& member : processes->members()) {
    const FirstSeen seen{time, index++};
    const Value* cmd = text_member(member.value, "CMD");
    if (cmd == nullptr) continue;
    CommandTally& command = tally_of(tally.commands, cmd->as_string());
    if (command.snapshots == 0) {
      command.snapshots = 1;
      command.first = seen;
    }
    if (const Value* cpu = text_member(member.value, "CPU")) raise(command.max_cpu, decimal_number(cpu->as_string()));
    if (const Value* mem = text_member(member.value, "MEM")) raise(command.max_mem, decimal_number(mem->as_string()));
  }
}

void fold_queries(IncidentTally& tally, const Value& doc, std::int64_t time) {
  const Value* queries = doc.find("snap_sql");
  if (queries == nullptr || !queries->is_array()) return;
  const auto entries = queries->items();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (const Value* query = text_element(entries[i], 2)) {
      note_first(tally_of(tally.queries, query->as_string()), {time, i});
    }
  }
}

void fold_requests(IncidentTally& tally, const Value& doc, std::int64_t time) {
  const Value* requests = doc.find("snap_http");
  if (requests == nullptr || !requests->is_array()) return;
  const auto entries = requests->items();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Value* domain = text_element(entries[i], 1);
    const Value* path = text_element(entries[i], 3);
    if (domain == nullptr || path == nullptr) continue;
    note_first(tally.urls[{TextKey::of(domain->as_string()), TextKey::of(path->as_string())}], {time, i});
  }
}

// Sorts the entries of `tallies` by `before` and keeps the first `top` (0: all).
template <typename Map, typename Before>
std::vector<const typename Map::value_type*> rank(const Map& tallies, std::size_t top, Before before) {
  std::vector<const typename Map::value_type*> ranked;
  ranked.reserve(tallies.size());
  for (const auto& entry : tallies) ranked.push_back(&entry);
  const std::size_t kept = top == 0 ? ranked.size() : std::min(top, ranked.size());
  std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(kept), ranked.end(),
                    [&](const auto* a, const auto* b) { return before(*a, *b); });
  ranked.resize(kept);
  return ranked;
}

// A highest figure for ordering: any number above none.
bool higher(const std::optional<double>& a, const std::optional<double>& b) {
  return a.has_value() && (!b.has_value() || *a > *b);
}


// --- Rendering ---------------------------------------------------------------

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

// A highest CPU or MEM figure as the JSON output writes it, without the ".0"
// of a whole number ("120", "98.5"); "?" when no text read as a number.
std::string figure(const std::optional<double>& value) {
  if (!value) return "?";
  std::string text;
  json::write_double(text, *value);
  if (text.ends_with(".0")) text.resize(text.size() - 2);
  return text;
}

// Appends a text for the terminal: its first `chars` characters (0: all that
// the key holds), escaped, with an ellipsis when the text goes on.
void append_shown(std::string& out, const TextKey& key, std::size_t chars = 0) {
  const std::string_view first = chars == 0 ? std::string_view(key.head) : utf8_first_chars(key.head, chars);
  append_escaped(out, first);
  if (first.size() < key.length) out += ELLIPSIS;
}

// Appends "  Title: 5 of 8 (columns)" and its line feed.
void append_section_head(std::string& out, std::string_view title, std::size_t shown_count, std::size_t total,
                         std::string_view columns) {
  out += "  ";
  out += title;
  out += ": ";
  append_number(out, std::uint64_t{shown_count});
  out += " of ";
  append_number(out, std::uint64_t{total});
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
    append_escaped(out, *name);
  } else {
    append_number(out, incident.key.uid);
  }
  out += " (uid ";
  append_number(out, incident.key.uid);
  out += ") ";
  out += incident_span_text(incident.key.start, incident.to, incident.snapshots);
  out += " ===\n";
  if (!incident.faults.empty()) {
    append_section_head(out, "Faults", incident.faults.size(), incident.fault_total, "snapshots, fault");
    for (const auto* fault : incident.faults) {
      append_count_column(out, fault->second);
      append_shown(out, fault->first);
      out += '\n';
    }
  }
  if (!incident.commands.empty()) {
    append_section_head(out, "Processes", incident.commands.size(), incident.command_total,
                        "highest CPU, highest MEM, snapshots, command");
    for (const auto* command : incident.commands) {
      out += "    ";
      append_right_aligned(out, figure(command->second.max_cpu), 6);
      out += "  ";
      append_right_aligned(out, figure(command->second.max_mem), 6);
      out += "  ";
      append_number(out, command->second.snapshots, 6);
      out += "  ";
      append_shown(out, command->first, SHOWN_COMMAND_CHARS);
      out += '\n';
    }
  }
  if (!incident.queries.empty()) {
    append_section_head(out, "SQL queries", incident.queries.size(), incident.query_total,
                        "count, first at --timestamp and --snap-sql-item, query");
    for (const auto* query : incident.queries) {
      append_count_column(out, query->second.count);
      append_number(out, query->second.first.time);
      out += ' ';
      append_number(out, query->second.first.index);
      out += "  ";
      append_shown(out, query->first, SHOWN_QUERY_CHARS);
      out += '\n';
    }
  }
  if (!incident.urls.empty()) {
    append_section_head(out, "HTTP requests", incident.urls.size(), incident.url_total, "count, domain, path");
    for (const auto* url : incident.urls) {
      append_count_column(out, url->second.count);
      append_shown(out, url->first.first);
      out += "  ";
      append_shown(out, url->first.second);
      out += '\n';
    }
  }
  out += '\n';
}

// Listed texts longer than their keys, read again from the snapshots they
// were first seen in; the last snapshot read is kept for the next text.
class FullTexts {
 public:
  FullTexts(const SnapshotRefetch& refetch, std::uint64_t budget) : refetch_(refetch), budget_(budget) {}

  /// Bytes of whole texts given so far.
  std::uint64_t used() const { return used_; }

  /// The whole text of `key`, first seen in account `uid`'s snapshot at
  /// `first.time`, where `locate` finds it; the key's bytes when it cannot be had.
  template <typename Locate>
  std::string of(const TextKey& key, std::int64_t uid, FirstSeen first, Locate locate) {
    if (!key.is_cut() || key.length > budget_) return key.head;
    if (!fetched_ || fetched_uid_ != uid || fetched_time_ != first.time) {
      fetched_ = refetch_(uid, first.time);
      fetched_uid_ = uid;
      fetched_time_ = first.time;
    }
    const Value* text = fetched_ ? locate(*fetched_, first.index) : nullptr;
    if (text == nullptr || !text->is_string() || !(TextKey::of(text->as_string()) == key)) return key.head;
    budget_ -= key.length;
    used_ += key.length;
    return std::string(text->as_string());
  }

 private:
  const SnapshotRefetch& refetch_;
  std::uint64_t budget_;
  std::uint64_t used_ = 0;
  std::optional<Value> fetched_;
  std::int64_t fetched_uid_ = 0;
  std::int64_t fetched_time_ = 0;
};

// Entry `index` of the section `name` of a snapshot: an array's element, an
// object's member in key order.
const Value* section_entry(const Value& doc, std::string_view name, std::uint64_t index) {
  const Value* section = doc.find(name);
  if (section == nullptr) return nullptr;
  if (section->is_array()) return index < section->items().size() ? &section->items()[index] : nullptr;
  if (section->is_object()) return index < section->members().size() ? &section->members()[index].value : nullptr;
  return nullptr;
}

const Value* process_command(const Value& doc, std::uint64_t index) {
  const Value* process = section_entry(doc, "snap_proc", index);
  return process != nullptr ? text_member(*process, "CMD") : nullptr;
}

// Finds the text at `element` of the entries of `section`.
auto entry_text(std::string_view section, std::size_t element) {
  return [section, element](const Value& doc, std::uint64_t index) {
    const Value* entry = section_entry(doc, section, index);
    return entry != nullptr ? text_element(*entry, element) : nullptr;
  };
}

Value optional_number(const std::optional<double>& value) { return value ? Value::number(*value) : Value(); }

// An object of the members given, moved in.
template <typename... Members>
Value object_of(Members&&... members) {
  std::vector<json::Member> list;
  list.reserve(sizeof...(members));
  (list.emplace_back(std::forward<Members>(members)), ...);
  return Value::object(std::move(list));
}

using M = json::Member;

Value json_incident(const RankedIncident& incident, const AccountNameLookup& names, FullTexts& full) {
  const std::int64_t uid = incident.key.uid;
  std::vector<Value> faults, processes, queries, urls;
  for (const auto* fault : incident.faults) {
    faults.push_back(
        object_of(M("name", Value::string(fault->first.head)), M("snapshots", Value::uinteger(fault->second))));
  }
  for (const auto* command : incident.commands) {
    const CommandTally& seen = command->second;
    const std::string cmd = full.of(command->first, uid, seen.first, process_command);
    processes.push_back(object_of(M("cmd", Value::string(cmd)), M("max_cpu", optional_number(seen.max_cpu)),
                                  M("max_mem", optional_number(seen.max_mem)),
                                  M("snapshots", Value::uinteger(seen.snapshots))));
  }
  for (const auto* query : incident.queries) {
    const FirstSeen first = query->second.first;
    const std::string text = full.of(query->first, uid, first, entry_text("snap_sql", 2));
    queries.push_back(object_of(M("count", Value::uinteger(query->second.count)),
                                M("index", Value::uinteger(first.index)), M("query", Value::string(text)),
                                M("timestamp", Value::integer(first.time))));
  }
  for (const auto* url : incident.urls) {
    const FirstSeen first = url->second.first;
    const std::string domain = full.of(url->first.first, uid, first, entry_text("snap_http", 1));
    const std::string path = full.of(url->first.second, uid, first, entry_text("snap_http", 3));
    urls.push_back(object_of(M("count", Value::uinteger(url->second.count)), M("domain", Value::string(domain)),
                             M("path", Value::string(path))));
  }
  const std::optional<std::string> name = names(uid);
  return object_of(M("duration", incident_duration(incident.key.start, incident.to)),
                   M("faults", Value::array(std::move(faults))), M("from", Value::integer(incident.key.start)),
                   M("http", Value::array(std::move(urls))), M("processes", Value::array(std::move(processes))),
                   M("snapshots", Value::uinteger(incident.snapshots)), M("sql", Value::array(std::move(queries))),
                   M("to", Value::integer(incident.to)), M("uid", Value::integer(uid)),
                   M("user", name ? Value::string(*name) : Value()));
}

}  // namespace

TextKeyView TextKeyView::of(std::string_view text) {
  if (text.size() <= DIGEST_KEY_CAP) return {text, text.size(), 0};
  return {utf8_prefix(text, DIGEST_KEY_CAP), text.size(), std::hash<std::string_view>{}(text)};
}

TextKey TextKey::of(std::string_view text) { return TextKeyView::of(text).key(); }

SnapshotTally SnapshotTally::of(const json::Value& doc) {
  SnapshotTally snapshot{incident_of(doc), {}};
  IncidentTally& tally = snapshot.tally;
  const std::int64_t time = snapshot_int_member(doc, "dump_time").value_or(0);
  tally.to = time;
  tally.snapshots = 1;
  fold_faults(tally, doc);
  fold_processes(tally, doc, time);
  fold_queries(tally, doc, time);
  fold_requests(tally, doc, time);
  return snapshot;
}

void IncidentDigest::add(const json::Value& doc) { add(SnapshotTally::of(doc)); }

namespace {

// Moves the counts of `from` into `into`: texts new to `into` are moved over
// whole, the others combined by `combine`.
template <typename Map, typename Combine>
void merge_counts(Map& into, Map& from, Combine combine) {
  into.merge(from);
  for (auto& [key, counted] : from) combine(into.find(key)->second, counted);
}

template <typename Tally>
void add_count(Tally& into, const Tally& counted) {
  into.count += counted.count;
  into.first = std::min(into.first, counted.first);
}

}  // namespace

void IncidentDigest::add(SnapshotTally&& snapshot) {
  IncidentTally& tally = incidents_[snapshot.incident];
  IncidentTally& counted = snapshot.tally;
  tally.to = tally.snapshots == 0 ? counted.to : std::max(tally.to, counted.to);
  tally.snapshots += counted.snapshots;
  merge_counts(tally.faults, counted.faults, [](std::uint64_t& into, std::uint64_t more) { into += more; });
  merge_counts(tally.commands, counted.commands, [](CommandTally& into, const CommandTally& more) {
    into.snapshots += more.snapshots;
    into.first = std::min(into.first, more.first);
    raise(into.max_cpu, more.max_cpu);
    raise(into.max_mem, more.max_mem);
  });
  merge_counts(tally.queries, counted.queries, add_count<QueryTally>);
  merge_counts(tally.urls, counted.urls, add_count<UrlTally>);
}

namespace {

RankedIncident rank_incident(const IncidentKey& key, const IncidentTally& tally, std::size_t top) {
  RankedIncident incident{key, tally.to, tally.snapshots, tally.faults.size(), tally.commands.size(),
                          tally.queries.size(), tally.urls.size(), {}, {}, {}, {}};
  incident.faults = rank(tally.faults, top, [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second > b.second : a.first < b.first;
  });
  incident.commands = rank(tally.commands, top, [](const auto& a, const auto& b) {
    if (higher(a.second.max_cpu, b.second.max_cpu) || higher(b.second.max_cpu, a.second.max_cpu)) {
      return higher(a.second.max_cpu, b.second.max_cpu);
    }
    return a.second.snapshots != b.second.snapshots ? a.second.snapshots > b.second.snapshots : a.first < b.first;
  });
  incident.queries = rank(tally.queries, top, [](const auto& a, const auto& b) {
    return a.second.count != b.second.count ? a.second.count > b.second.count : a.second.first < b.second.first;
  });
  incident.urls = rank(tally.urls, top, [](const auto& a, const auto& b) {
    return a.second.count != b.second.count ? a.second.count > b.second.count : a.first < b.first;
  });
  return incident;
}

// Copies the entries `ranked` points at, in their order.
template <typename Entry>
std::vector<Entry> copied(const std::vector<const Entry*>& ranked) {
  std::vector<Entry> kept;
  kept.reserve(ranked.size());
  for (const Entry* entry : ranked) kept.push_back(*entry);
  return kept;
}

// Points at the first `top` (0: all) of the entries `kept`.
template <typename Entry>
void point_at(std::vector<const Entry*>& ranked, const std::vector<Entry>& kept, std::size_t top) {
  const std::size_t shown = top == 0 ? kept.size() : std::min(top, kept.size());
  for (std::size_t i = 0; i < shown; ++i) ranked.push_back(&kept[i]);
}

}  // namespace

void IncidentDigest::finish_account(std::int64_t uid, std::size_t top) {
  // Incidents order by start first: the account's are spread over the map.
  for (auto it = incidents_.begin(); it != incidents_.end();) {
    if (it->first.uid != uid) {
      ++it;
      continue;
    }
    RankedIncident incident = rank_incident(it->first, it->second, top);
    Finished& done = finished_[it->first];
    done.faults = copied(incident.faults);
    done.commands = copied(incident.commands);
    done.queries = copied(incident.queries);
    done.urls = copied(incident.urls);
    incident.faults.clear();
    incident.commands.clear();
    incident.queries.clear();
    incident.urls.clear();
    done.heading = std::move(incident);
    it = incidents_.erase(it);
  }
}

void IncidentDigest::drop_account(std::int64_t uid) {
  std::erase_if(incidents_, [uid](const auto& incident) { return incident.first.uid == uid; });
  std::erase_if(finished_, [uid](const auto& incident) { return incident.first.uid == uid; });
}

std::vector<RankedIncident> IncidentDigest::ranked(std::size_t top) const {
  std::vector<RankedIncident> incidents;
  incidents.reserve(incidents_.size() + finished_.size());
  auto open = incidents_.begin();
  auto done = finished_.begin();
  while (open != incidents_.end() || done != finished_.end()) {
    if (done == finished_.end() || (open != incidents_.end() && open->first < done->first)) {
      incidents.push_back(rank_incident(open->first, open->second, top));
      ++open;
      continue;
    }
    RankedIncident& incident = incidents.emplace_back(done->second.heading);
    point_at(incident.faults, done->second.faults, top);
    point_at(incident.commands, done->second.commands, top);
    point_at(incident.queries, done->second.queries, top);
    point_at(incident.urls, done->second.urls, top);
    ++done;
  }
  return incidents;
}

Result<void> write_incident_digest_text(const IncidentDigest& digest, std::size_t top,
                                        const AccountNameLookup& names, OutputSink& sink) {
  if (digest.empty()) return sink.write("No snapshots found.\n");
  PieceWriter out = sink_pieces(sink);
  for (const RankedIncident& incident : digest.ranked(top)) {
    append_text_block(out.text(), incident, names);
    if (!out.checkpoint()) break;
  }
  return out.finish();
}

Result<void> write_incident_digest_json(const IncidentDigest& digest, std::size_t top,
                                        const AccountNameLookup& names, const SnapshotRefetch& refetch,
                                        OutputSink& sink, std::uint64_t full_text_budget) {
  const std::vector<RankedIncident> incidents = digest.ranked(top);
  // The names are looked up here, once each: the lookup is for one thread.
  std::map<std::int64_t, std::optional<std::string>> known;
  for (const RankedIncident& incident : incidents) {
    if (!known.contains(incident.key.uid)) known.emplace(incident.key.uid, names(incident.key.uid));
  }
  const AccountNameLookup known_names = [&known](std::int64_t uid) { return known.at(uid); };
  const auto separator = [](std::size_t i) { return i == 0 ? "\n      " : ",\n      "; };

  // The second half of the incidents is set out on a thread of its own while
  // this one sets out and writes the first, each reading its whole texts
  // again with the whole budget. When the two together stay within it, the
  // second half came out as it would after the first; otherwise it is set
  // out again here with what the first half left of the budget.
  const std::size_t half = incidents.size() / 2;
  struct SetOut {
    std::string text;
    std::uint64_t used = 0;
  };
  BackgroundTask<SetOut> second_half([&incidents, &known_names, &refetch, &separator, half, full_text_budget] {
    SetOut done;
    FullTexts full(refetch, full_text_budget);
    PieceWriter into([&done](std::string_view piece) {
      done.text += piece;
      return Result<void>();
    });
    for (std::size_t i = half; i < incidents.size(); ++i) {
      into.text() += separator(i);
      json::write(into, json_incident(incidents[i], known_names, full), json::Layout::Pretty, 3);
    }
    (void)into.finish();
    done.used = full.used();
    return done;
  });

  // The envelope {"data": {"incidents": [...]}, "success": 1} written around
  // one incident at a time, as the pretty layout sets it out.
  FullTexts full(refetch, full_text_budget);
  PieceWriter out = sink_pieces(sink);
  out.text() += "{\n  \"data\": {\n    \"incidents\": [";
  for (std::size_t i = 0; i < half; ++i) {
    out.text() += separator(i);
    if (!json::write(out, json_incident(incidents[i], known_names, full), json::Layout::Pretty, 3)) break;
  }
  const SetOut rest = second_half.get();
  if (!out.ok()) return out.finish();
  if (full.used() + rest.used <= full_text_budget) {
    out.append(rest.text);
  } else {
    for (std::size_t i = half; i < incidents.size(); ++i) {
      out.text() += separator(i);
      if (!json::write(out, json_incident(incidents[i], known_names, full), json::Layout::Pretty, 3)) break;
    }
  }
  out.text() += incidents.empty() ? "]" : "\n    ]";
  out.text() += "\n  },\n  \"success\": 1\n}\n";
  return out.finish();
}

}  // namespace kvostats
