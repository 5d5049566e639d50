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
  std::string_view member;      ///< of a figures object: "cpu", "mem", ...
  std::string_view share;       ///< "all" or "mysql" for CPU and I/O, empty for a plain number
  std::string_view metric;      ///< the OpenMetrics name after the prefix and "user_"
  std::string_view what;        ///< what the figure measures, capitalised, for the HELP line
  OrderBy order_by;
  bool main;                    ///< in the table that fits 80 columns
  bool mysql;                   ///< the quellor's share, shown only when the document has it
};

inline constexpr ReportFigure REPORT_FIGURES[] = {
    {"cpu", "cpu", "all", "cpu", "CPU usage", OrderBy::Cpu, true, false},
    {"pmem", "mem", "", "memory", "Physical memory", OrderBy::Pmem, true, false},
    {"io", "io", "all", "io", "I/O throughput", OrderBy::Io, true, false},
    {"iops", "iops", "", "iops", "I/O operations", OrderBy::Iops, false, false},
    {"ep", "ep", "", "entry_processes", "Entry processes", OrderBy::Ep, true, false},
    {"nproc", "pno", "", "processes", "Processes", OrderBy::Nproc, false, false},
    {"mysql_cpu", "cpu", "mysql", "mysql_cpu", "MySQL CPU usage", OrderBy::MysqlCpu,
     false, true},
    {"mysql_io", "io", "mysql", "mysql_io", "MySQL I/O", OrderBy::MysqlIo, false, true},
};

/// The figure's value in a figures object of the document (a usage or a
/// limit, of a user or a domain), or nullptr when the object lacks it.
const json::Value* figure_value(const json::Value& figures, const ReportFigure& figure);

/// A number of the document as a double; nothing for any other value.
std::optional<double> number_of(const json::Value* value);

/// Whether any user of the report has a MySQL figure in its usage or limits.
bool report_has_mysql(const json::Value& report);

}  // namespace kvostats
