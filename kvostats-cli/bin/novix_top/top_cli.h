// The command line of novix-top: one field per option.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "kvostats-cli/bin/novix_top/report_options.h"
#include "kvostats-cli/common/command_line.h"

namespace kvostats {

// The project version, defined by the build (kvostats-cli/common/CMakeLists.txt).
inline constexpr const char* TOP_VERSION = KVOSTATS_VERSION;

/// --max all: every user.
inline constexpr std::uint64_t MAX_ALL = UINT64_MAX;

struct TopCli {
  bool json = false;
  bool hide_mysql = false;
  std::optional<std::string> username;
  std::optional<std::string> for_reseller;
  std::optional<std::string> domain;
  std::uint64_t max = 25;
  std::string order_by = "cpu";
  bool domains = false;
  /// --format; nothing when not given (then --json decides).
  std::optional<ReportFormat> format;
  bool wide = false;
  /// --output: the file the report replaces instead of going to standard output.
  std::optional<std::string> output;
  /// --live: the table redrawn in place at a terminal until q.
  bool live = false;
  /// --near-limit: the share of a limit, in percent, from which a user is kept.
  std::optional<double> near_limit_percent;
  /// --top-each: how many of the largest consumers of each figure are kept.
  std::optional<std::uint64_t> top_each;

  /// Whether a report is asked for at all: --json, --format or --live.
  bool report_asked() const { return json || format.has_value() || live; }
  /// The form asked for; JSON when only --json is given, a table when --live is.
  ReportFormat report_format() const { return format.value_or(live ? ReportFormat::Table : ReportFormat::Json); }
};

/// The parsed command line, or how the run ends (help, version, usage error).
/// --json with a --format other than json is a usage error, and so are --live
/// with --json, --output or a --format other than table, and in a table an
/// --order-by word that names no figure.
std::variant<TopCli, CommandLineExit> parse_top_cli(int argc, char** argv);

/// A usage error of novix-top found after parsing, such as --live without a terminal.
CommandLineExit top_usage_error(const std::string& what);

}  // namespace kvostats
