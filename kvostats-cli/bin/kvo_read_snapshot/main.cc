// kvo-read-snapshot: shows the snapshots the statistics daemon wrote when an
// account hit one of its limits, for one account or all, in one time range,
// as a text report, JSON, a timestamp list, incident statistics or one query.
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kvostats-cli/bin/kvo_read_snapshot/diagnostics.h"
#include "kvostats-cli/bin/kvo_read_snapshot/output_sink.h"
#include "kvostats-cli/bin/kvo_read_snapshot/reader_cli.h"
#include "kvostats-cli/bin/kvo_read_snapshot/reader_outputs.h"
#include "kvostats-cli/bin/kvo_read_snapshot/sql_item.h"
#include "kvostats-cli/common/account_uid.h"
#include "kvostats-cli/common/run_output.h"
#include "kvostats-cli/common/time_range.h"
#include "kvostats-core/base/fd_io.h"

namespace kvostats {
namespace {

// --user names the account; otherwise --id or all accounts.
Result<std::optional<std::uint32_t>> resolve_uid_filter(const ReaderCli& cli) {
  if (!cli.user) return cli.id;
  auto uid = resolve_user_uid(*cli.user);
  if (!uid) return std::unexpected(uid.error());
  return std::optional<std::uint32_t>(*uid);
}

// A follow or a cursor run told to start "now" without an end: a shipper set
// up today that is to go on from this second, not send the past.
bool starts_now(const ReaderCli& cli) {
  return cli.from && *cli.from == "now" && !cli.to && !cli.period &&
         (cli.given(OutputKind::Follow) || cli.cursor_file);
}

// An exact --timestamp selects its one second; a run that starts now, that
// second and what lands later; otherwise the options, read against the clock
// at `now`.
Result<TimeRange> resolve_range(const ReaderCli& cli, std::int64_t now) {
  if (cli.timestamp) return TimeRange{*cli.timestamp, *cli.timestamp};
  if (starts_now(cli)) return TimeRange{now, now};
  return resolve_time_range(cli.period, cli.from, cli.to, DEFAULT_PERIOD, now);
}

// What --from and --to resolved to, when they were written as words or clock
// times and the range is wrong or lies ahead: "14:05" typed at 01:54 means
// today 14:05, which nobody reading past snapshots meant.
std::vector<std::string> range_hints(const ReaderCli& cli, std::int64_t now) {
  if (cli.timestamp || starts_now(cli)) return {};
  return time_range_hints(cli.from, cli.to, DEFAULT_PERIOD, now);
}

// Hint lines go to standard error, under an error if there is one; standard
// output stays as it is.
void print_hints(const std::vector<std::string>& hints) {
  // Nothing more can be done when standard error itself fails.
  for (const std::string& hint : hints) (void)write_all(STDERR_FILENO, hint + "\n");
}

// The output the command line chose, with what the other options say about it.
OutputRequest output_request(const ReaderCli& cli, std::optional<std::uint32_t> uid, const TimeRange& range) {
  const OutputKind kind = cli.chosen();
  const auto value = cli.outputs.find(kind);
  return OutputRequest{kind,
                       uid,
                       range,
                       cli.json,
                       cli.openmetrics,
                       cli.compact,
                       value != cli.outputs.end() ? value->second : std::nullopt,
                       cli.top,
                       cli.given(OutputKind::JsonLines),
                       cli.given(OutputKind::Follow),
                       cli.cursor_file,
                       cli.late_window};
}

// A single SQL query is given only for one exact second, as JSON.
bool sql_item_refused(const ReaderCli& cli, const OutputRequest& request) {
  return request.kind == OutputKind::SqlItem && (!cli.timestamp || !cli.json);
}

int run(int argc, char** argv) {
  // A reader of our output that goes away ends the run quietly.
  (void)std::signal(SIGPIPE, SIG_DFL);
  // Diagnostics, before anything that could log.
  init_diagnostics();
  // The command line.
  auto parsed = parse_reader_cli(argc, argv);
  if (const auto* stop = std::get_if<CommandLineExit>(&parsed)) return end_command_line(*stop);
  const ReaderCli& cli = std::get<ReaderCli>(parsed);
  // The account filter.
  const auto uid = resolve_uid_filter(cli);
  if (!uid) return report_failure(uid.error());
  // The time range.
  const std::int64_t now = unix_now();
  const auto range = resolve_range(cli, now);
  const std::vector<std::string> hints = range_hints(cli, now);
  if (!range) {
    const int status = report_failure(range.error());
    print_hints(hints);
    return status;
  }
  print_hints(hints);
  const OutputRequest request = output_request(cli, *uid, *range);
  RunOutput output(cli.output);
  // A query asked for without its second or without JSON: the combination
  // error document is written, and the run fails.
  if (sql_item_refused(cli, request)) {
    auto sink = output.sink();
    if (!sink) return report_failure(sink.error());
    if (auto written = write_sql_item_requirement_error(**sink); !written) return report_failure(written.error());
    if (auto closed = output.close(); !closed) return report_failure(closed.error());
    return 1;
  }
  // The chosen output: the store read as it reads it, then written.
  if (auto written = write_chosen_output(request, output); !written) return report_failure(written.error());
  // Release the sink; a file whose last bytes cannot be written is a failed run.
  if (auto closed = output.close(); !closed) return report_failure(closed.error());
  return 0;
}

}  // namespace
}  // namespace kvostats

int main(int argc, char** argv) { return kvostats::run_guarded(kvostats::run, argc, argv); }
