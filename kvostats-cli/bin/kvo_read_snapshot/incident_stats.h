// Incident statistics (--stats): snapshots grouped by the incident they belong
// to, that is by (`incident_start_time`, `uid`), with each incident's span from
// its start to its latest snapshot.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kvostats-cli/bin/kvo_read_snapshot/output_sink.h"
#include "kvostats-cli/bin/kvo_read_snapshot/snapshot_list.h"
#include "kvostats-cli/common/time_range.h"
#include "kvostats-core/base/error.h"
#include "kvostats-core/base/json_value.h"

namespace kvostats {

/// The incident a snapshot belongs to: its `incident_start_time` (0 without
/// one) and its `uid` as a signed integer (0 otherwise). Incidents order by
/// start, then uid.
struct IncidentKey {
  std::int64_t start = 0;
  std::int64_t uid = 0;
  friend auto operator<=>(const IncidentKey&, const IncidentKey&) = default;
};

/// The incident of one snapshot document (start 0, uid 0 for one that is not an object).
IncidentKey incident_of(const json::Value& doc);

/// `to` − `from` in seconds as a JSON number, exact wherever the difference
/// does not fit in 64 signed bits but is positive.
json::Value incident_duration(std::int64_t from, std::int64_t to);

/// "<from> — <to> (<snapshots> snapshots, <duration>s duration)", times in local minutes.
std::string incident_span_text(std::int64_t from, std::int64_t to, std::size_t snapshots);

struct Incident {
  std::int64_t start = 0;  ///< `incident_start_time`, 0 without one
  std::int64_t uid = 0;    ///< `uid` as a signed integer, 0 otherwise
  std::vector<std::int64_t> times;  ///< `dump_time` of each member (0 without one), list order
};

/// The incidents of the list, ordered by (start, uid).
std::vector<Incident> group_incidents(const SnapshotList& snapshots);

/// The figures shown for one incident.
struct IncidentSummary {
  std::int64_t from;       ///< its start
  std::int64_t to;         ///< its latest snapshot
  std::size_t snapshots;
  json::Value duration;    ///< `to` − `from` in seconds, exact even beyond 64 signed bits
};

/// The figures of `incident`, which has at least one snapshot.
IncidentSummary summarize_incident(const Incident& incident);

/// {"data":{"from":F,"stats":[...],"to":T},"success":1}, compact; `range` is the run's.
Result<void> write_incident_stats_json(const SnapshotList& snapshots, const TimeRange& range,
                                       OutputSink& sink);

/// The summary lines, or "No snapshots found." for an empty list.
Result<void> write_incident_stats_text(const SnapshotList& snapshots, OutputSink& sink);

}  // namespace kvostats
