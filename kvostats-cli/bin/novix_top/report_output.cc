/*
 * Turns a finished report document into text and sends it on. report_text picks the renderer,
 * deliver_report writes the text to standard output or replaces a file, and
 * report_goes_to_styled_terminal with colours_allowed decides whether a table carries escapes.
 */
#include "kvostats-cli/bin/novix_top/report_output.h"

#include <unistd.h>

#include <cstdlib>
#include <ctime>

#include "kvostats-cli/bin/novix_top/top_openmetrics.h"
#include "kvostats-cli/bin/novix_top/top_table.h"
#include "kvostats-core/base/json_writer.h"
#include "kvostats-core/base/atomic_file.h"
#include "kvostats-core/base/fd_io.h"
#include "kvostats-core/base/utf8.h"

namespace kvostats {

std::string report_text(const ReportOptions& options, const json::Value& report, double now, bool styled) {
  switch (options.format) {
    case ReportFormat::Table:
      return render_top_table(report, {.order_by = options.order_by, .wide = options.wide, .styled = styled, .now = now});
    case ReportFormat::OpenMetrics: return render_top_openmetrics(report, now);
    case ReportFormat::Json: break;
  }
  // Json breaks out of the switch, so pretty-printed JSON is what any format other than Table or
  // OpenMetrics gives.
  return json::document(report, json::Layout::Pretty);
}

double current_time() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // Nanoseconds become the fractional part: 5 s and 250000000 ns give 5.25.
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

mode_t report_file_mode(ReportFormat format) { return format == ReportFormat::OpenMetrics ? 0640 : 0600; }

Result<void> deliver_report(const std::optional<std::string>& output, std::string_view text, ReportFormat format) {
  if (!output) {
    if (auto written = write_all(STDOUT_FILENO, text); !written) return std::unexpected(os_error(written.error()));
    return {};
  }
  if (auto replaced = replace_file(*output, text, report_file_mode(format)); !replaced) {
    return std::unexpected(
        Error("Failed to write output file: " + utf8_lossy(*output)).caused_by(os_error(replaced.error())));
  }
  return {};
}

bool report_goes_to_styled_terminal(const TopCli& cli) {
  // A report sent to a file never gets escapes; isatty gives 1 only when standard output is a
  // terminal.
  return !cli.output && ::isatty(STDOUT_FILENO) == 1 && colours_allowed();
}

bool colours_allowed() {
  const char* no_color = std::getenv("NO_COLOR");
  // A NO_COLOR that is set but empty leaves colours allowed; any non-empty value turns them off.
  if (no_color != nullptr && *no_color != '\0') return false;
  const char* term = std::getenv("TERM");
  return term != nullptr && *term != '\0' && std::string_view(term) != "dumb";
}

}  // namespace kvostats
