// Where a finished report goes: standard output, or with --output a file
// that is replaced as a whole (see atomic_file.h), so that a reader such as
// node_exporter never sees half a report and a failed run leaves the file as
// it was; and the form of the report, styled where it goes to a terminal.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "kvostats-cli/bin/novix_top/report_options.h"
#include "kvostats-cli/bin/novix_top/top_cli.h"
#include "kvostats-core/base/error.h"
#include "kvostats-core/base/json_value.h"

namespace kvostats {

/// The text of `report` (a document of build_top_document) in the form
/// `options` ask for, the data's age taken at `now`; a table with bold and
/// colour escapes when `styled`.
std::string report_text(const ReportOptions& options, const json::Value& report, double now, bool styled);

/// The current time, in seconds since the Unix epoch.
double current_time();

/// Permission bits of a report file. Every form names users and their usage,
/// which one tenant must not read of another: the owner's alone, and for
/// OpenMetrics also the file's group, the one a scraper runs in (the service
/// runs with node_exporter's group, which the new file takes).
mode_t report_file_mode(ReportFormat format);

/// Writes `text` to standard output, or with `output` replaces that file by
/// it. Errors: the OS error of standard output; "Failed to write output
/// file: <path>" caused by the OS error of the replacement.
Result<void> deliver_report(const std::optional<std::string>& output, std::string_view text, ReportFormat format);

/// Whether a report on standard output may carry bold and colour escapes:
/// no --output, standard output a terminal, and colours_allowed.
bool report_goes_to_styled_terminal(const TopCli& cli);

/// Whether the environment allows colours on a terminal: NO_COLOR unset or
/// empty, and TERM set and not "dumb".
bool colours_allowed();

}  // namespace kvostats
