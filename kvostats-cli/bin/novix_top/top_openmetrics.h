// The top report as an OpenMetrics 1.0 text exposition, for a metrics
// scraper (node_exporter's textfile collector, Prometheus), drawn from the
// same document that --json prints. Every metric is a gauge named with one
// prefix, with HELP and TYPE lines; label values are escaped, so no user
// name can forge a series or a line; every label set appears once, as a
// scraper requires; the text ends with "# EOF".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "kvostats-core/base/json_value.h"

namespace kvostats {

/// The prefix of every metric name.
inline constexpr std::string_view METRIC_PREFIX = "kvostats_";

/// The exposition of `report` (a document of build_top_document) at time
/// `now`: the daemon up, the data's time and age, the quellor's state and
/// mode, each shown user's figures, limits and restriction as labelled
/// gauges, each user's usage over limit of every figure with a limit above
/// 0 (one family, a `resource` label naming the figure), and the figures and limits of the domains the document has (with
/// --domains). A user or domain whose label set came before is left out.
std::string render_top_openmetrics(const json::Value& report, double now);

/// The exposition of a run that found the statistics daemon not running:
/// the daemon down and, when the saved document could be read
/// (`data_time`, seconds since the Unix epoch), its time and age at `now`,
/// so that an alert on stale data stays true while the daemon is down. No
/// user series.
std::string openmetrics_daemon_down(std::optional<double> data_time, double now);

}  // namespace kvostats
