#include "kvostats-cli/bin/kvo_read_snapshot/incident_digest.h"

#include <algorithm>
#include <functional>
#include <map>

#include "kvostats-cli/bin/kvo_read_snapshot/query_fingerprint.h"
#include "kvostats-cli/bin/kvo_read_snapshot/snapshot_int.h"
#include "kvostats-cli/bin/kvo_read_snapshot/unit_number.h"
#include "kvostats-core/base/decimal.h"
#include "kvostats-core/base/utf8.h"

namespace kvostats {
namespace {

using json::Value;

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
  for (const auto& member : faults->members()) {
    if (!fault_hit(member.value)) continue;
    FaultTally& fault = tally_of(tally.faults, member.key());
    fault.snapshots = 1;
    fault.largest.offer(member.value);
  }
}

// Within one snapshot: a command counts once, first seen at its first entry.
void fold_processes(IncidentTally& tally, const Value& doc, std::int64_t time) {
  const Value* processes = doc.find("snap_proc");
  if (processes == nullptr || !processes->is_object()) return;
  std::uint64_t index = 0;
  for (const auto& member : processes->members()) {
    const FirstSeen seen{time, index++};
    const Value* cmd = digest_text_member(member.value, "CMD");
    if (cmd == nullptr) continue;
    CommandTally& command = tally_of(tally.commands, cmd->as_string());
    if (command.snapshots == 0) {
      command.snapshots = 1;
      command.first = seen;
    }
    if (const Value* cpu = digest_text_member(member.value, "CPU")) command.max_cpu.offer(cpu->as_string());
    if (const Value* mem = digest_text_member(member.value, "MEM")) command.max_mem.offer(mem->as_string());
  }
}

void fold_queries(IncidentTally& tally, const Value& doc, std::int64_t time) {
  const Value* queries = doc.find("snap_sql");
  if (queries == nullptr || !queries->is_array()) return;
  const auto entries = queries->items();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (const Value* query = digest_text_element(entries[i], 2)) {
      const std::string_view text = query->as_string();
      tally.queries.add(sql_fingerprint(text), text, {time, i});
    }
  }
}

void fold_requests(IncidentTally& tally, const Value& doc, std::int64_t time) {
  const Value* requests = doc.find("snap_http");
  if (requests == nullptr || !requests->is_array()) return;
  const auto entries = requests->items();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Value* domain = digest_text_element(entries[i], 1);
    const Value* path = digest_text_element(entries[i], 3);
    if (domain == nullptr || path == nullptr) continue;
    tally.urls.add(request_group_key(domain->as_string(), path->as_string()),
                   request_example(domain->as_string(), path->as_string()), {time, i});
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


}  // namespace

const Value* digest_text_member(const Value& object, std::string_view name) {
  const Value* member = object.is_object() ? object.find(name) : nullptr;
  return member != nullptr && member->is_string() ? member : nullptr;
}

// Element `index` of an entry when the entry is an array and the element a text.
const Value* digest_text_element(const Value& entry, std::size_t index) {
  if (!entry.is_array()) return nullptr;
  const auto items = entry.items();
  return index < items.size() && items[index].is_string() ? &items[index] : nullptr;
}

TextKeyView TextKeyView::of(std::string_view text) {
  if (text.size() <= DIGEST_KEY_CAP) return {text, text.size(), 0};
  return {utf8_prefix(text, DIGEST_KEY_CAP), text.size(), std::hash<std::string_view>{}(text)};
}

TextKey TextKey::of(std::string_view text) { return TextKeyView::of(text).key(); }

// Both texts start with the domain's length, so that no domain and path
// read as another pair: "3:a.bx" is domain "a.b", then "x".
std::string request_group_key(std::string_view domain, std::string_view path) {
  return std::to_string(domain.size()) + ':' + std::string(domain) + http_request_key(path);
}

std::string request_example(std::string_view domain, std::string_view path) {
  return std::to_string(domain.size()) + ':' + std::string(domain) + std::string(path);
}

RequestExample split_request_example(std::string_view example) {
  const std::size_t colon = example.find(':');
  if (colon == std::string_view::npos) return {{}, example};
  const std::string_view rest = example.substr(colon + 1);
  const std::size_t length = parse_unsigned(example.substr(0, colon), rest.size()).value_or(rest.size());
  return {rest.substr(0, length), rest.substr(length)};
}

void HighestFigure::offer(std::string_view seen) {
  if (seen.size() > FIGURE_TEXT_CAP) return;
  const std::optional<double> figure = unit_number(seen);
  if (!figure) return;
  if (number && (*figure < *number || (*figure == *number && text <= seen))) return;
  number = figure;
  text = seen;
}

void HighestFigure::merge(const HighestFigure& other) {
  if (other.number) offer(other.text);
}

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

}  // namespace

void IncidentDigest::add(SnapshotTally&& snapshot) {
  IncidentTally& tally = incidents_[snapshot.incident];
  IncidentTally& counted = snapshot.tally;
  tally.to = tally.snapshots == 0 ? counted.to : std::max(tally.to, counted.to);
  tally.snapshots += counted.snapshots;
  merge_counts(tally.faults, counted.faults, [](FaultTally& into, const FaultTally& more) {
    into.snapshots += more.snapshots;
    into.largest.merge(more.largest);
  });
  merge_counts(tally.commands, counted.commands, [](CommandTally& into, const CommandTally& more) {
    into.snapshots += more.snapshots;
    into.first = std::min(into.first, more.first);
    into.max_cpu.merge(more.max_cpu);
    into.max_mem.merge(more.max_mem);
  });
  tally.queries.merge(std::move(counted.queries));
  tally.urls.merge(std::move(counted.urls));
}

namespace {

// The incident's heading and its faults and commands ranked; its queries
// and URLs are ranked by their counters.
RankedIncident rank_incident(const IncidentKey& key, const IncidentTally& tally, std::size_t top) {
  RankedIncident incident{key,
                          tally.to,
                          tally.snapshots,
                          tally.faults.size(),
                          tally.commands.size(),
                          tally.queries.size(),
                          tally.urls.size(),
                          CountBound::of(tally.queries),
                          CountBound::of(tally.urls),
                          {},
                          {},
                          {},
                          {}};
  incident.faults = rank(tally.faults, top, [](const auto& a, const auto& b) {
    return a.second.snapshots != b.second.snapshots ? a.second.snapshots > b.second.snapshots : a.first < b.first;
  });
  incident.commands = rank(tally.commands, top, [](const auto& a, const auto& b) {
    const auto& cpu_a = a.second.max_cpu.number;
    const auto& cpu_b = b.second.max_cpu.number;
    if (higher(cpu_a, cpu_b) || higher(cpu_b, cpu_a)) {
      return higher(cpu_a, cpu_b);
    }
    return a.second.snapshots != b.second.snapshots ? a.second.snapshots > b.second.snapshots : a.first < b.first;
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
    done.queries = it->second.queries.top(top);
    done.urls = it->second.urls.top(top);
    incident.faults.clear();
    incident.commands.clear();
    done.heading = std::move(incident);
    it = incidents_.erase(it);
  }
}

void IncidentDigest::drop_account(std::int64_t uid) {
  std::erase_if(incidents_, [uid](const auto& incident) { return incident.first.uid == uid; });
  std::erase_if(finished_, [uid](const auto& incident) { return incident.first.uid == uid; });
}

std::vector<RankedIncident> IncidentDigest::ranked(std::size_t top) {
  while (!incidents_.empty()) finish_account(incidents_.begin()->first.uid, top);
  std::vector<RankedIncident> incidents;
  incidents.reserve(finished_.size());
  for (const auto& [key, done] : finished_) {
    RankedIncident& incident = incidents.emplace_back(done.heading);
    point_at(incident.faults, done.faults, top);
    point_at(incident.commands, done.commands, top);
    point_at(incident.queries, done.queries, top);
    point_at(incident.urls, done.urls, top);
  }
  return incidents;
}

}  // namespace kvostats
