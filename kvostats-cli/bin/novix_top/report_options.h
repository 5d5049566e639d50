// What the command line asks of the report, made once from TopCli: the
// figure that ranks, the filters and the cut, what is hidden or added, and
// the form. The selection, the report document and the forms read this
// record, never the command line itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kvostats {

struct ReportFigure;
struct TopCli;

/// The form of the report: the JSON document, a table for people, or the
/// OpenMetrics text exposition for a metrics scraper.
enum class ReportFormat { Json, Table, OpenMetrics };

struct ReportOptions {
  const ReportFigure* order_by = nullptr;   ///< the figure that ranks the users, a row of REPORT_FIGURES
  std::uint64_t max = 0;                    ///< at most this many users
  std::optional<std::string> username;      ///< only users whose name contains it
  std::optional<std::string> domain;        ///< only users whose domain contains it
  std::optional<std::string> for_reseller;  ///< the reseller the report is about
  bool hide_mysql = false;                  ///< no MySQL figure or restriction
  bool domains = false;                     ///< each user's domains with their figures
  ReportFormat format = ReportFormat::Json;
  bool wide = false;  ///< in a table, every figure
  /// --near-limit as a share (0.9 for 90): keep the users at or above it of
  /// any limit, nearest first.
  std::optional<double> near_limit;
  /// --top-each: keep the first this many consumers of each figure too.
  std::optional<std::uint64_t> top_each;

  /// Whether the report keeps only the users near a limit and the top
  /// consumers (both under --max) rather than the first --max users.
  bool bounded() const { return near_limit.has_value() || top_each.has_value(); }
};

/// The options `cli` asks for: --order-by read by order_figure, the form as
/// --json and --format decide it.
ReportOptions report_options(const TopCli& cli);

}  // namespace kvostats
