// The top report as a table for a person at a terminal, drawn from the same
// document that --json prints, so it shows nothing that the JSON does not.
// The first line gives the data's time and age (with a warning when the data
// is stale); then one row per user in the report's order, each figure beside
// its limit where the limit is known; domain rows and the resellers follow
// when the document has them. All text from the document is terminal-safe.
#pragma once

#include <string>

#include "kvostats-cli/bin/novix_top/report_figures.h"
#include "kvostats-core/base/json_value.h"

namespace kvostats {

/// Data older than this many seconds is called stale.
inline constexpr double STALE_DATA_SECONDS = 300;

/// A share of its limit from which a figure stands out.
inline constexpr double NEAR_LIMIT_SHARE = 0.9;

struct TableOptions {
  const ReportFigure* order_by = nullptr;  ///< the column marked as the sorting one; shown also when not a main one
  bool wide = false;                       ///< every figure, not only the main ones
  bool styled = false;                     ///< bold and colour escapes (a terminal); else "!" marks
  double now = 0;                          ///< the current time, for the data's age
};

/// The table of `report` (a document of build_top_document), ending with a line feed.
std::string render_top_table(const json::Value& report, const TableOptions& options);

}  // namespace kvostats
