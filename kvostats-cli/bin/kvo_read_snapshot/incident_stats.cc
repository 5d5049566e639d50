/*
 * Groups snapshot documents into incidents, keyed by incident start and signed uid, and reports
 * each incident's span as JSON statistics or as text lines. group_incidents gathers each
 * snapshot's dump time under its key in a std::map, so incidents come out ordered by start and
 * then uid. summarize_incident takes the latest dump time as the end and computes a duration that
 * copes with 64-bit overflow. Both writers share these steps.
 */
#include "kvostats-cli/bin/kvo_read_snapshot/incident_stats.h"

#include <algorithm>
#include <map>
#include <string>
#include <utility>

#include "kvostats-cli/bin/kvo_read_snapshot/result_envelope.h"
#include "kvostats-cli/bin/kvo_read_snapshot/snapshot_int.h"
#include "kvostats-cli/bin/kvo_read_snapshot/snapshot_uid.h"
#include "kvostats-cli/common/local_time.h"
#include "kvostats-core/base/json_writer.h"

namespace kvostats {

IncidentKey incident_of(const json::Value& doc) {
  // A missing or unreadable start counts as 0, so all such snapshots of one uid fall into a single
  // incident.
  return {snapshot_int_member(doc, "incident_start_time").value_or(0), snapshot_signed_uid(doc)};
}

// Start and times come from the files, so the difference may not fit in 64
// signed bits: a positive one is still exact as an unsigned integer, a hugely
// negative one is given as a double.
json::Value incident_duration(std::int64_t from, std::int64_t to) {
  std::int64_t difference = 0;
  // The plain case: from 600 to 540 gives -60 exactly.
  if (!__builtin_sub_overflow(to, from, &difference)) return json::Value::integer(difference);
  // The subtraction overflowed. For example, to = INT64_MAX and from = -1 wrap as unsigned to
  // exactly 2^63.
  if (to > from) {
    return json::Value::uinteger(static_cast<std::uint64_t>(to) - static_cast<std::uint64_t>(from));
  }
  return json::Value::number(static_cast<double>(to) - static_cast<double>(from));
}

IncidentSummary summarize_incident(const Incident& incident) {
  // The end is the largest dump time, not the last one read, so it does not depend on file order
  // and may lie before the start. Every incident from group_incidents holds at least one time.
  const std::int64_t latest = *std::max_element(incident.times.begin(), incident.times.end());
  return {incident.start, latest, incident.times.size(), incident_duration(incident.start, latest)};
}

std::string incident_span_text(std::int64_t from, std::int64_t to, std::size_t snapshots) {
  std::string duration;
  // The duration goes through the JSON writer, so an overflowing duration prints here just as it
  // does in the JSON form.
  json::write(duration, incident_duration(from, to), json::Layout::Compact);
  return format_local_minute(from) + " \u2014 " + format_local_minute(to) + " (" + std::to_string(snapshots) +
         " snapshots, " + duration + "s duration)";
}

std::vector<Incident> group_incidents(const SnapshotList& snapshots) {
  std::map<IncidentKey, std::vector<std::int64_t>> groups;
  for (const json::Value& doc : snapshots) {
    // A snapshot without a readable dump_time contributes 0.
    groups[incident_of(doc)].push_back(snapshot_int_member(doc, "dump_time").value_or(0));
  }
  std::vector<Incident> incidents;
  incidents.reserve(groups.size());
  for (auto& [key, times] : groups) {
    incidents.push_back({key.start, key.uid, std::move(times)});
  }
  return incidents;
}

Result<void> write_incident_stats_json(const SnapshotList& snapshots, const TimeRange& range,
                                       OutputSink& sink) {
  std::vector<json::Value> stats;
  for (const Incident& incident : group_incidents(snapshots)) {
    IncidentSummary summary = summarize_incident(incident);
    std::vector<json::Member> members;
    members.emplace_back("duration", std::move(summary.duration));
    members.emplace_back("from", json::Value::integer(summary.from));
    // Each entry stands for one incident, so this count is always 1.
    members.emplace_back("incidents", json::Value::integer(1));
    members.emplace_back("snapshots", json::Value::uinteger(summary.snapshots));
    members.emplace_back("to", json::Value::integer(summary.to));
    stats.push_back(json::Value::object(std::move(members)));
  }
  std::vector<json::Member> data;
  data.emplace_back("from", json::Value::integer(range.from));
  data.emplace_back("stats", json::Value::array(std::move(stats)));
  data.emplace_back("to", json::Value::integer(range.to));
  return write_json_document(sink, success_envelope(json::Value::object(std::move(data))),
                             json::Layout::Compact);
}

Result<void> write_incident_stats_text(const SnapshotList& snapshots, OutputSink& sink) {
  const std::vector<Incident> incidents = group_incidents(snapshots);
  // With no snapshots, only this line is written and the totals are left out.
  if (incidents.empty()) return sink.write("No snapshots found.\n");
  std::size_t total = 0;
  for (const Incident& incident : incidents) total += incident.times.size();
  PieceWriter out = sink_pieces(sink);
  bool going = out.append("Snapshot statistics:\n  Total incidents: " + std::to_string(incidents.size()) +
                          "\n  Total snapshots: " + std::to_string(total) + "\n");
  // Stops at the first failed append; finish reports the result.
  for (std::size_t i = 0; going && i < incidents.size(); ++i) {
    const IncidentSummary summary = summarize_incident(incidents[i]);
    going = out.append("  Incident: " + incident_span_text(summary.from, summary.to, summary.snapshots) + "\n");
  }
  return out.finish();
}

}  // namespace kvostats
