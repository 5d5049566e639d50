// The figures of a user's usage and limits as the report document holds
// them, named once for every form of the report: the --order-by word that
// ranks by each, its member in the document, and what it measures. The
// table and the OpenMetrics text read the document through this list, so
// they show exactly the figures the JSON shows.
#pragma once

#include <optional>
#include <string_view>

#include "kvostats-cli/bin/novix_top/top_selection.h"
#include "kvostats-core/base/json_value.h"

namespace kvostats {

struct ReportFigure {
  std::string_view order_word;  ///< the --order-by word; the table's heading
  OrderBy order_by;
  std::string_view member;  ///< of a figures object: "cpu", "mem", ...
  std::string_view share;   ///< "all" or "mysql" for CPU and I/O, empty for a plain number
  std::string_view metric;  ///< the OpenMetrics name after the prefix and "user_"
  std::string_view what;    ///< what the figure measures, capitalised, for the HELP line
  bool main;                ///< in the table that fits 80 columns
  bool mysql;               ///< the quellor's share, shown only when the document has it
};

inline constexpr ReportFigure REPORT_FIGURES[] = {
    {"cpu", OrderBy::Cpu, "cpu", "all", "cpu", "CPU usage", true, false},
    {"pmem", OrderBy::Pmem, "mem", "", "memory", "Physical memory", true, false},
    {"io", OrderBy::Io, "io", "all", "io", "I/O throughput", true, false},
    {"iops", OrderBy::Iops, "iops", "", "iops", "I/O operations", false, false},
    {"ep", OrderBy::Ep, "ep", "", "entry_processes", "Entry processes", true, false},
    {"nproc", OrderBy::Nproc, "pno", "", "processes", "Processes", false, false},
    {"mysql_cpu", OrderBy::MysqlCpu, "cpu", "mysql", "mysql_cpu", "MySQL CPU usage",
     false, true},
    {"mysql_io", OrderBy::MysqlIo, "io", "mysql", "mysql_io", "MySQL I/O", false, true},
};

/// The figure's value in a figures object of the document (a usage or a
/// limit, of a user or a domain), or nullptr when the object lacks it.
const json::Value* figure_value(const json::Value& figures, const ReportFigure& figure);

/// A number of the document as a double; nothing for any other value.
std::optional<double> number_of(const json::Value* value);

/// Whether any user of the report has a MySQL figure in its usage or limits.
bool report_has_mysql(const json::Value& report);

}  // namespace kvostats
