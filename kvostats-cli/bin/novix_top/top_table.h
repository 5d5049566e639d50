// The top report as a table for a person at a terminal, drawn from the same
// document that --json prints, so it shows nothing that the JSON does not.
// The first line gives the data's time and age (with a warning when the data
// is stale); then one row per user in the report's order, each figure beside
// its limit where the limit is known, written short (three digits and a unit:
// 317M/1.00G) unless every figure is asked for; domain rows and the resellers follow
// when the document has them. All text from the document is terminal-safe.
// On a terminal, colours tell how close a figure is to its limit.
#pragma once

#include <string>

#include "kvostats-cli/bin/novix_top/report_figures.h"
#include "kvostats-core/base/json_value.h"

namespace kvostats {

/// Data older than this many seconds is called stale.
inline constexpr double STALE_DATA_SECONDS = 300;

/// A share of its limit from which a figure stands out: marked "!" (or red
/// on a terminal).
inline constexpr double NEAR_LIMIT_SHARE = 0.9;

/// A share of its limit from which a figure is shown yellow on a terminal.
inline constexpr double HIGH_SHARE = 0.75;

struct TableOptions {
  const ReportFigure* order_by = nullptr;  ///< the column marked as the sorting one; shown also when not a main one
  bool wide = false;                       ///< every figure, not only the main ones, each exact
  /// Escapes for a terminal: the heading bold, the sorting column's heading
  /// underlined, figures near their limit red and high ones yellow, and a
  /// legend that says so; else "!" marks the figures near their limit.
  bool styled = false;
  double now = 0;                          ///< the current time, for the data's age
};

/// The table of `report` (a document of build_top_document), ending with a line feed.
std::string render_top_table(const json::Value& report, const TableOptions& options);

}  // namespace kvostats
