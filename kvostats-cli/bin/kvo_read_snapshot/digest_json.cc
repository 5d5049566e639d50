#include "kvostats-cli/bin/kvo_read_snapshot/digest_json.h"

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
  return process != nullptr ? digest_text_member(*process, "CMD") : nullptr;
}

// Finds the text at `element` of the entries of `section`.
auto entry_text(std::string_view section, std::size_t element) {
  return [section, element](const Value& doc, std::uint64_t index) {
    const Value* entry = section_entry(doc, section, index);
    return entry != nullptr ? digest_text_element(*entry, element) : nullptr;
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
    faults.push_back(object_of(M("largest", fault->second.largest.value()), M("name", Value::string(fault->first.head)),
                               M("snapshots", Value::uinteger(fault->second.snapshots))));
  }
  for (const auto* command : incident.commands) {
    const CommandTally& seen = command->second;
    const std::string cmd = full.of(command->first, uid, seen.first, process_command);
    processes.push_back(object_of(M("cmd", Value::string(cmd)), M("max_cpu", optional_number(seen.max_cpu.number)),
                                  M("max_mem", optional_number(seen.max_mem.number)),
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
