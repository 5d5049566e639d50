/*
 * Folds snapshot JSON documents into per-incident tallies and ranks them. SnapshotTally::of reads
 * one document's dump_time, faults, processes, SQL and HTTP entries into per-snapshot parts.
 * IncidentDigest::add merges those parts into the counters of the snapshot's IncidentKey.
 * finish_account ranks one account's incidents into finished_ and erases their counters. ranked
 * finishes whatever is left, then hands out RankedIncident headings whose entries point into
 * finished_. A text longer than DIGEST_KEY_CAP is keyed by a cut head, its length and its hash,
 * packed into one string by TextKeyView::counted and read back by of_counted.
 */
#include "kvostats-cli/bin/kvo_read_snapshot/incident_digest.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>

#include "kvostats-cli/bin/kvo_read_snapshot/query_fingerprint.h"
#include "kvostats-cli/bin/kvo_read_snapshot/snapshot_int.h"
#include "kvostats-cli/bin/kvo_read_snapshot/unit_number.h"
#include "kvostats-core/base/decimal.h"
#include "kvostats-core/base/utf8.h"

namespace kvostats {
namespace {

using json::Value;

// Only members that fault_hit accepts count. add_once counts a name once for this snapshot, and
// the callback offers each hit's value to the name's FaultPeak.
void fold_faults(SnapshotTally& tally, const Value& doc) {
  const Value* faults = doc.find("snap_faults");
  if (faults == nullptr || !faults->is_object()) return;
  // counted() returns a view into this buffer for a cut key, so each view is used before the next
  // call overwrites it.
  std::string counted;
  for (const auto& member : faults->members()) {
    if (!fault_hit(member.value)) continue;
    tally.faults.add_once(TextKeyView::of(member.key()).counted(counted),
                          [&member](FaultPeak& largest) { largest.offer(member.value); });
  }
}

// Within one snapshot: a command counts once, first seen at its first entry.
void fold_processes(SnapshotTally& tally, const Value& doc, std::int64_t time) {
  const Value* processes = doc.find("snap_proc");
  if (processes == nullptr || !processes->is_object()) return;
  std::string counted;
  // index advances for every member, even those skipped for lacking a CMD text, so FirstSeen
  // records the member's own position in snap_proc.
  std::uint64_t index = 0;
  for (const auto& member : processes->members()) {
    const FirstSeen seen{time, index++};
    const Value* cmd = digest_text_member(member.value, "CMD");
    if (cmd == nullptr) continue;
    // Each entry of a command lowers its FirstSeen if earlier and offers its CPU and MEM texts;
    // entries without them add nothing there.
    tally.commands.add_once(TextKeyView::of(cmd->as_string()).counted(counted), [&](CommandFigures& command) {
      command.seen_at(seen);
      if (const Value* cpu = digest_text_member(member.value, "CPU")) command.max_cpu.offer(cpu->as_string());
      if (const Value* mem = digest_text_member(member.value, "MEM")) command.max_mem.offer(mem->as_string());
    });
  }
}

void fold_queries(SnapshotTally& tally, const Value& doc, std::int64_t time) {
  const Value* queries = doc.find("snap_sql");
  if (queries == nullptr || !queries->is_array()) return;
  const auto entries = queries->items();
  // The first pass only sizes the reservation: each query adds at most its capped key and its
  // capped example, so the part can reserve once before the second pass writes them.
  std::size_t bytes = 0;  // about what the part keeps of them
  for (const Value& entry : entries) {
    if (const Value* query = digest_text_element(entry, 2)) {
      bytes += std::min(query->as_string().size(), HEAVY_HITTER_KEY_CAP) +
               std::min(query->as_string().size(), HEAVY_HITTER_EXAMPLE_CAP);
    }
  }
  tally.queries.reserve(entries.size(), bytes);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (const Value* query = digest_text_element(entries[i], 2)) {
      const std::string_view text = query->as_string();
      // The fingerprint is written straight into the part's buffer. The raw text is the example,
      // and {time, i} uses the array position, counting skipped entries.
      tally.queries.add_written([text](std::string& to) { sql_fingerprint(text, to); }, text, {time, i});
    }
  }
}

void fold_requests(SnapshotTally& tally, const Value& doc, std::int64_t time) {
  const Value* requests = doc.find("snap_http");
  if (requests == nullptr || !requests->is_array()) return;
  const auto entries = requests->items();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // Element 1 is the domain and element 3 the path; an entry lacking either text is skipped.
    const Value* domain = digest_text_element(entries[i], 1);
    const Value* path = digest_text_element(entries[i], 3);
    if (domain == nullptr || path == nullptr) continue;
    const std::string_view on = domain->as_string();
    const std::string_view request = path->as_string();
    // Both lambdas capture by reference, which holds because add_written calls them before this
    // iteration ends.
    tally.urls.add_written([&](std::string& to) { request_group_key(on, request, to); },
                           [&](std::string& to) { request_example(on, request, to); }, {time, i});
  }
}

// The domain with its length in front ("3:a.b").
void append_domain(std::string_view domain, std::string& to) {
  // 24 bytes hold any 64-bit size in decimal, so to_chars cannot run out of room here.
  char digits[24];
  const auto length = std::to_chars(std::begin(digits), std::end(digits), domain.size()).ptr;
  to.append(digits, length);
  to += ':';
  to += domain;
}

// A highest figure for ordering: any number above none.
bool higher(const std::optional<double>& a, const std::optional<double>& b) {
  // higher(2, none) and higher(2, 1) are true; higher(none, 1), higher(none, none) and higher(1,
  // 1) are false.
  return a.has_value() && (!b.has_value() || *a > *b);
}

// Texts counted under TextKeyView::counted, in the order of their keys.
bool text_before(std::string_view a, std::string_view b) {
  // Counted texts are decoded first, so cut keys compare by head, length, then hash, not by their
  // padding and trailer bytes.
  return TextKeyView::of_counted(a) < TextKeyView::of_counted(b);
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
  // A whole text is its own head, with hash 0.
  if (text.size() <= DIGEST_KEY_CAP) return {text, text.size(), 0};
  // utf8_prefix may cut below the cap to stay between characters, so the head can be shorter than
  // DIGEST_KEY_CAP.
  return {utf8_prefix(text, DIGEST_KEY_CAP), text.size(), std::hash<std::string_view>{}(text)};
}

TextKey TextKey::of(std::string_view text) { return TextKeyView::of(text).key(); }

std::string_view TextKeyView::counted(std::string& buffer) const {
  // A whole text needs no copy and is returned as it is.
  if (head.size() == length) return head;
  buffer.assign(head);
  // Padding with NUL bytes puts the trailer at the same offset for every cut key. A 2000-byte text
  // with a 1022-byte head becomes 1022 bytes, 2 NULs, then 24 bytes of trailer: 1048 in all,
  // longer than any whole text.
  buffer.resize(DIGEST_KEY_CAP, '\0');
  const std::uint64_t trailer[] = {head.size(), length, hash};
  buffer.append(reinterpret_cast<const char*>(trailer), sizeof trailer);
  return buffer;
}

TextKeyView TextKeyView::of_counted(std::string_view counted) {
  // Any text up to the cap is a whole one, since cut keys are always longer.
  if (counted.size() <= DIGEST_KEY_CAP) return {counted, counted.size(), 0};
  std::uint64_t trailer[3];
  // memcpy reads the trailer whatever the alignment of the bytes; the head's true size comes from
  // trailer[0], not from the padding.
  std::memcpy(trailer, counted.data() + DIGEST_KEY_CAP, sizeof trailer);
  return {counted.substr(0, trailer[0]), trailer[1], trailer[2]};
}

// Both texts start with the domain's length, so that no domain and path
// read as another pair: "3:a.bx" is domain "a.b", then "x".
void request_group_key(std::string_view domain, std::string_view path, std::string& appended_to) {
  append_domain(domain, appended_to);
  http_request_key(path, appended_to);
}

std::string request_example(std::string_view domain, std::string_view path) {
  std::string example;
  request_example(domain, path, example);
  return example;
}

void request_example(std::string_view domain, std::string_view path, std::string& appended_to) {
  append_domain(domain, appended_to);
  appended_to += path;
}

RequestExample split_request_example(std::string_view example) {
  const std::size_t colon = example.find(':');
  if (colon == std::string_view::npos) return {{}, example};
  const std::string_view rest = example.substr(colon + 1);
  // "3:a.bx" splits into "a.b" and "x". When parse_unsigned yields nothing, the whole rest is
  // taken as the domain and the path is empty.
  const std::size_t length = parse_unsigned(example.substr(0, colon), rest.size()).value_or(rest.size());
  return {rest.substr(0, length), rest.substr(length)};
}

void HighestFigure::offer(std::string_view seen) {
  if (seen.size() > FIGURE_TEXT_CAP) return;
  const std::optional<double> figure = unit_number(seen);
  if (!figure) return;
  // A lower number is ignored, and so is an equal one unless its text sorts first: with "2048K"
  // kept, an offered "2M" is ignored, since '0' < 'M'.
  if (number && (*figure < *number || (*figure == *number && text <= seen))) return;
  number = figure;
  text = seen;
}

void HighestFigure::merge(const HighestFigure& other) {
  // Re-offering the text applies the same tie rule, so merges in any order keep the same figure.
  if (other.number) offer(other.text);
}

void CommandFigures::seen_at(FirstSeen entry) {
  // The earliest entry wins, by time and then index.
  if (!first || entry < *first) first = entry;
}

void CommandFigures::merge(const CommandFigures& other) {
  max_cpu.merge(other.max_cpu);
  max_mem.merge(other.max_mem);
  if (other.first) seen_at(*other.first);
}

SnapshotTally SnapshotTally::of(const json::Value& doc) {
  SnapshotTally snapshot;
  snapshot.incident = incident_of(doc);
  // A missing dump_time reads as 0; the time is set before the folds, which stamp their FirstSeen
  // with it.
  const std::int64_t time = snapshot.time = snapshot_int_member(doc, "dump_time").value_or(0);
  fold_faults(snapshot, doc);
  fold_processes(snapshot, doc, time);
  fold_queries(snapshot, doc, time);
  fold_requests(snapshot, doc, time);
  return snapshot;
}

void IncidentDigest::add(const json::Value& doc) { add(SnapshotTally::of(doc)); }

void IncidentDigest::add(SnapshotTally&& snapshot) {
  // operator[] creates the incident's tally on its first snapshot.
  IncidentTally& tally = incidents_[snapshot.incident];
  // The first snapshot sets `to` outright, so the default 0 never beats a negative dump_time.
  tally.to = tally.snapshots == 0 ? snapshot.time : std::max(tally.to, snapshot.time);
  ++tally.snapshots;
  std::move(snapshot.faults).count_into(tally.faults);
  std::move(snapshot.commands).count_into(tally.commands);
  std::move(snapshot.queries).count_into(tally.queries);
  std::move(snapshot.urls).count_into(tally.urls);
}

namespace {

// The incident without its entries.
RankedIncident heading_of(const IncidentKey& key, const IncidentTally& tally) {
  RankedIncident incident;
  incident.key = key;
  incident.to = tally.to;
  incident.snapshots = tally.snapshots;
  incident.fault_total = tally.faults.size();
  incident.command_total = tally.commands.size();
  incident.query_total = tally.queries.size();
  incident.url_total = tally.urls.size();
  // Totals and bounds come from the full counters, before ranking cuts the lists.
  incident.fault_bound = CountBound::of(tally.faults);
  incident.command_bound = CountBound::of(tally.commands);
  incident.query_bound = CountBound::of(tally.queries);
  incident.url_bound = CountBound::of(tally.urls);
  return incident;
}

// The first `top` (0: all) texts of `counters` in the order of `before`,
// each with its key and its tally made by `tally_of`.
template <typename Extra, typename Before, typename TallyOf>
auto ranked_texts(const KeyCounters<Extra>& counters, std::size_t top, Before before, TallyOf tally_of) {
  const auto ranked = counters.ranked(top, before);
  // decltype does not evaluate ranked.front(), so an empty ranking is fine here.
  std::vector<std::pair<const TextKey, decltype(tally_of(*ranked.front()))>> kept;
  kept.reserve(ranked.size());
  for (const CountedKey<Extra>* counted : ranked) {
    // Keys are decoded into owning TextKeys, because finish_account erases the counters that hold
    // their text.
    kept.emplace_back(TextKeyView::of_counted(counted->key).key(), tally_of(*counted));
  }
  return kept;
}

std::vector<std::pair<const TextKey, FaultTally>> ranked_faults(const KeyCounters<FaultPeak>& faults,
                                                                std::size_t top) {
  const auto before = [](const CountedKey<FaultPeak>& a, const CountedKey<FaultPeak>& b) {
    // More snapshots rank first, and equal counts fall back to key order.
    return a.count != b.count ? a.count > b.count : text_before(a.key, b.key);
  };
  return ranked_texts(faults, top, before,
                      [](const CountedKey<FaultPeak>& fault) { return FaultTally{fault.count, fault.extra}; });
}

std::vector<std::pair<const TextKey, CommandTally>> ranked_commands(const KeyCounters<CommandFigures>& commands,
                                                                    std::size_t top) {
  const auto before = [](const CountedKey<CommandFigures>& a, const CountedKey<CommandFigures>& b) {
    const auto& cpu_a = a.extra.max_cpu.number;
    const auto& cpu_b = b.extra.max_cpu.number;
    // A CPU figure decides only when one is higher, a figure beating none. With a CPU of 5 against
    // none, the first ranks ahead; equal or absent figures fall through to count, then key.
    if (higher(cpu_a, cpu_b) || higher(cpu_b, cpu_a)) return higher(cpu_a, cpu_b);
    return a.count != b.count ? a.count > b.count : text_before(a.key, b.key);
  };
  return ranked_texts(commands, top, before, [](const CountedKey<CommandFigures>& command) {
    return CommandTally{command.count, command.extra};
  });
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
    // operator[] makes the Finished entry, which is filled in whole here.
    Finished& done = finished_[it->first];
    done.heading = heading_of(it->first, it->second);
    done.faults = ranked_faults(it->second.faults, top);
    done.commands = ranked_commands(it->second.commands, top);
    done.queries = it->second.queries.top(top);
    done.urls = it->second.urls.top(top);
    // erase returns the next iterator, so the scan continues past the removed incident.
    it = incidents_.erase(it);
  }
}

void IncidentDigest::drop_account(std::int64_t uid) {
  // Both maps are cleared, so a later count of the account starts from nothing, whether it was
  // finished or not.
  std::erase_if(incidents_, [uid](const auto& incident) { return incident.first.uid == uid; });
  std::erase_if(finished_, [uid](const auto& incident) { return incident.first.uid == uid; });
}

std::vector<RankedIncident> IncidentDigest::ranked(std::size_t top) {
  while (!incidents_.empty()) finish_account(incidents_.begin()->first.uid, top);
  std::vector<RankedIncident> incidents;
  incidents.reserve(finished_.size());
  for (const auto& [key, done] : finished_) {
    // The heading is copied, while the entries are pointers into finished_'s vectors, valid while
    // the digest is unchanged.
    RankedIncident& incident = incidents.emplace_back(done.heading);
    point_at(incident.faults, done.faults, top);
    point_at(incident.commands, done.commands, top);
    point_at(incident.queries, done.queries, top);
    point_at(incident.urls, done.urls, top);
  }
  return incidents;
}

}  // namespace kvostats
