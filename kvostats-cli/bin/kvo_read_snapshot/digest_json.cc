#include "kvostats-cli/bin/kvo_read_snapshot/digest_json.h"

#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kvostats-core/base/background_task.h"
#include "kvostats-core/base/json_writer.h"

namespace kvostats {
namespace {

using json::Value;

// Listed texts longer than their keys, read again from the snapshots they
// were first seen in; the last snapshot read is kept for the next text.
class FullTexts {
 public:
  FullTexts(const SnapshotRefetch& refetch, std::uint64_t budget) : refetch_(refetch), budget_(budget) {}

  /// Bytes of whole texts given so far.
  std::uint64_t used() const { return used_; }
  /// Counts `bytes` of whole texts given by another reader as given here.
  void spent_elsewhere(std::uint64_t bytes) {
    budget_ -= bytes;
    used_ += bytes;
  }

  /// The whole text of `key`, first seen in account `uid`'s snapshot at
  /// `first.time`, where `locate` finds it; the key's bytes when it cannot be had.
  template <typename Locate>
  std::string of(const TextKey& key, std::int64_t uid, FirstSeen first, Locate locate) {
    if (!key.is_cut() || key.length > budget_) return key.head;
    const Value* text = fetch(uid, first.time, first.index, locate);
    if (text == nullptr || !(TextKey::of(text->as_string()) == key)) return key.head;
    return spend(text->as_string());
  }

  /// The whole example of a counted group, whose kept example is cut; the
  /// kept one when the snapshot no longer holds a text that starts with it.
  /// `whole` makes the example from the snapshot read again (or nothing).
  template <typename Whole>
  std::string example(const HeavyHitter& group, std::int64_t uid, Whole whole) {
    if (!group.example_cut || !group.where) return group.example;
    const Value* doc = snapshot(uid, group.where->timestamp);
    std::optional<std::string> text = doc != nullptr ? whole(*doc, group.where->item) : std::nullopt;
    if (!text || !text->starts_with(group.example) || text->size() > budget_) return group.example;
    return spend(*text);
  }

 private:
  // Account `uid`'s snapshot at `time`, read again unless it was the last one.
  const Value* snapshot(std::int64_t uid, std::int64_t time) {
    if (!fetched_ || fetched_uid_ != uid || fetched_time_ != time) {
      fetched_ = refetch_(uid, time);
      fetched_uid_ = uid;
      fetched_time_ = time;
    }
    return fetched_ ? &*fetched_ : nullptr;
  }

  // The text `locate` finds at `index` in account `uid`'s snapshot at `time`.
  template <typename Locate>
  const Value* fetch(std::int64_t uid, std::int64_t time, std::uint64_t index, Locate locate) {
    const Value* doc = snapshot(uid, time);
    const Value* text = doc != nullptr ? locate(*doc, index) : nullptr;
    return text != nullptr && text->is_string() ? text : nullptr;
  }

  std::string spend(std::string_view text) {
    budget_ -= text.size();
    used_ += text.size();
    return std::string(text);
  }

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
  return process != nullptr ? digest_text_member(*process, "CMD") : nullptr;
}

// Finds the text at `element` of the entries of `section`.
auto entry_text(std::string_view section, std::size_t element) {
  return [section, element](const Value& doc, std::uint64_t index) {
    const Value* entry = section_entry(doc, section, index);
    return entry != nullptr ? digest_text_element(*entry, element) : nullptr;
  };
}

// The whole query at `index` of a snapshot's SQL section.
std::optional<std::string> whole_query(const Value& doc, std::uint64_t index) {
  const Value* text = entry_text("snap_sql", 2)(doc, index);
  return text != nullptr ? std::optional<std::string>(text->as_string()) : std::nullopt;
}

// The whole request example at `index` of a snapshot's HTTP section.
std::optional<std::string> whole_request(const Value& doc, std::uint64_t index) {
  const Value* domain = entry_text("snap_http", 1)(doc, index);
  const Value* path = entry_text("snap_http", 3)(doc, index);
  if (domain == nullptr || path == nullptr) return std::nullopt;
  return request_example(domain->as_string(), path->as_string());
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
    faults.push_back(object_of(M("largest", fault->second.largest.value()), M("name", Value::string(fault->first.head)),
                               M("snapshots", Value::uinteger(fault->second.snapshots))));
  }
  for (const auto* command : incident.commands) {
    const CommandFigures& seen = command->second.figures;
    const std::string cmd = full.of(command->first, uid, seen.first.value_or(FirstSeen{}), process_command);
    processes.push_back(object_of(M("cmd", Value::string(cmd)), M("max_cpu", optional_number(seen.max_cpu.number)),
                                  M("max_mem", optional_number(seen.max_mem.number)),
                                  M("snapshots", Value::uinteger(command->second.snapshots))));
  }
  for (const HeavyHitter* listed : incident.queries) {
    const HeavyHitter& query = *listed;
    const ItemPosition first = query.where.value_or(ItemPosition{});
    const std::string text = full.example(query, uid, whole_query);
    queries.push_back(object_of(M("count", Value::uinteger(query.count)), M("fingerprint", Value::string(query.key)),
                                M("index", Value::uinteger(first.item)), M("query", Value::string(text)),
                                M("timestamp", Value::integer(first.timestamp))));
  }
  for (const HeavyHitter* listed : incident.urls) {
    const HeavyHitter& url = *listed;
    const std::string example = full.example(url, uid, whole_request);
    const RequestExample request = split_request_example(example);
    const std::string_view key = split_request_example(url.key).path;
    urls.push_back(object_of(M("count", Value::uinteger(url.count)), M("domain", Value::string(request.domain)),
                             M("key", Value::string(key)), M("path", Value::string(request.path))));
  }
  const std::optional<std::string> name = names(uid);
  return object_of(M("duration", incident_duration(incident.key.start, incident.to)),
                   M("faults", Value::array(std::move(faults))),
                   M("faults_error_bound", Value::uinteger(incident.fault_bound.error)),
                   M("faults_exact", Value::boolean(incident.fault_bound.exact)),
                   M("from", Value::integer(incident.key.start)),
                   M("http", Value::array(std::move(urls))), M("http_error_bound", Value::uinteger(incident.url_bound.error)),
                   M("http_exact", Value::boolean(incident.url_bound.exact)),
                   M("processes", Value::array(std::move(processes))),
                   M("processes_error_bound", Value::uinteger(incident.command_bound.error)),
                   M("processes_exact", Value::boolean(incident.command_bound.exact)),
                   M("snapshots", Value::uinteger(incident.snapshots)), M("sql", Value::array(std::move(queries))),
                   M("sql_error_bound", Value::uinteger(incident.query_bound.error)),
                   M("sql_exact", Value::boolean(incident.query_bound.exact)),
                   M("to", Value::integer(incident.to)), M("uid", Value::integer(uid)),
                   M("user", name ? Value::string(*name) : Value()));
}

}  // namespace

Result<void> write_incident_digest_json(IncidentDigest& digest, std::size_t top,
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
  const auto set_out = [&incidents, &known_names, &separator](PieceWriter& into, FullTexts& full, std::size_t begin,
                                                              std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      into.text() += separator(i);
      if (!json::write(into, json_incident(incidents[i], known_names, full), json::Layout::Pretty, 3)) return;
    }
  };

  // The incidents go out in turns of two runs: the second run of a turn is
  // set out on a thread of its own while this one sets out and writes the
  // first, each reading its whole texts again. The second run is set out
  // with the whole budget: when what it used fits in what the output so far
  // left, it came out as it would after the first; otherwise it is set out
  // again here with what is left. A turn holds no more than one run in memory.
  struct SetOut {
    std::string text;
    std::uint64_t used = 0;
  };
  FullTexts full(refetch, full_text_budget);
  PieceWriter out = sink_pieces(sink);
  out.text() += "{\n  \"data\": {\n    \"incidents\": [";
  for (std::size_t begin = 0; begin < incidents.size() && out.ok(); begin += 2 * DIGEST_JSON_RUN) {
    const std::size_t middle = std::min(begin + DIGEST_JSON_RUN, incidents.size());
    const std::size_t end = std::min(middle + DIGEST_JSON_RUN, incidents.size());
    BackgroundTask<SetOut> second_run([&set_out, &refetch, middle, end, full_text_budget] {
      SetOut done;
      FullTexts ahead(refetch, full_text_budget);
      PieceWriter into([&done](std::string_view piece) {
        done.text += piece;
        return Result<void>();
      });
      set_out(into, ahead, middle, end);
      (void)into.finish();
      done.used = ahead.used();
      return done;
    });
    set_out(out, full, begin, middle);
    const SetOut rest = second_run.get();
    if (!out.ok()) break;
    if (full.used() + rest.used <= full_text_budget) {
      out.append(rest.text);
      full.spent_elsewhere(rest.used);
    } else {
      set_out(out, full, middle, end);
    }
  }
  if (!out.ok()) return out.finish();
  out.text() += incidents.empty() ? "]" : "\n    ]";
  out.text() += "\n  },\n  \"success\": 1\n}\n";
  return out.finish();
}

}  // namespace kvostats
