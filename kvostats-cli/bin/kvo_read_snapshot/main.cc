// kvo-read-snapshot: shows the snapshots the statistics daemon wrote when an
// account hit one of its limits, for one account or all, in one time range,
// as a text report, JSON, a timestamp list, incident statistics or one query.
#include <csignal>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "kvostats-cli/bin/kvo_read_snapshot/account_summary.h"
#include "kvostats-cli/bin/kvo_read_snapshot/diagnostics.h"
#include "kvostats-cli/bin/kvo_read_snapshot/digest_sources.h"
#include "kvostats-cli/bin/kvo_read_snapshot/incident_digest.h"
#include "kvostats-cli/bin/kvo_read_snapshot/incident_stats.h"
#include "kvostats-cli/bin/kvo_read_snapshot/output_sink.h"
#include "kvostats-cli/bin/kvo_read_snapshot/reader_cli.h"
#include "kvostats-cli/bin/kvo_read_snapshot/snapshot_json_output.h"
#include "kvostats-cli/bin/kvo_read_snapshot/snapshot_scan.h"
#include "kvostats-cli/bin/kvo_read_snapshot/sql_item.h"
#include "kvostats-cli/bin/kvo_read_snapshot/store_digest.h"
#include "kvostats-cli/bin/kvo_read_snapshot/streamed_output.h"
#include "kvostats-cli/bin/kvo_read_snapshot/text_report.h"
#include "kvostats-cli/bin/kvo_read_snapshot/timestamp_list.h"
#include "kvostats-cli/common/account_uid.h"
#include "kvostats-cli/common/run_output.h"
#include "kvostats-cli/common/time_range.h"
#include "kvostats-core/base/kept_until_exit.h"

namespace kvostats {
namespace {

// Step 4: --user names the account; otherwise --id or all accounts.
Result<std::optional<std::uint32_t>> resolve_uid_filter(const ReaderCli& cli) {
  if (!cli.user) return cli.id;
  auto uid = resolve_user_uid(*cli.user);
  if (!uid) return std::unexpected(uid.error());
  return std::optional<std::uint32_t>(*uid);
}

// Step 5: an exact --timestamp selects its one second; otherwise the options.
Result<TimeRange> resolve_range(const ReaderCli& cli) {
  if (cli.timestamp) return TimeRange{*cli.timestamp, *cli.timestamp};
  return resolve_time_range(cli.period, cli.from, cli.to, DEFAULT_PERIOD);
}

// Step 6.1: the combination error document, written and flushed; status 1.
int refuse_sql_item(const ReaderCli& cli) {
  auto sink = open_output_sink(cli.output);
  if (!sink) return report_failure(sink.error());
  if (auto written = write_sql_item_requirement_error(*sink); !written) return report_failure(written.error());
  if (auto closed = sink->close(); !closed) return report_failure(closed.error());
  return 1;
}

// Steps 6 and 7: the members of each document the chosen output reads, besides
// the two the scan orders by; the whole document for JSON and the text report.
KeptMembers members_read_by(const ReaderCli& cli) {
  if (cli.snap_sql_item) return KeptMembers::only({"dump_time", "uid", "snap_sql"});
  if (cli.list) return KeptMembers::only({"dump_time", "uid"});
  if (cli.stats || cli.summary) return KeptMembers::only({"dump_time", "uid", "incident_start_time"});
  return KeptMembers::all();
}

// Step 7: --digest, unless an output above it is chosen.
bool folds_digest(const ReaderCli& cli) {
  return cli.digest && !cli.snap_sql_item && !cli.list && !cli.stats && !cli.summary;
}

// Step 7 for --digest: each snapshot is folded into the counts as it is read
// and then released, so the retained-heap cap does not cut a digest short;
// then the sink is opened and the digest written.
int write_digest_of_store(const ReaderCli& cli, std::optional<std::uint32_t> uid, const TimeRange& range) {
  const std::size_t top = cli.top.value_or(DIGEST_DEFAULT_TOP);
  auto digest = digest_store(uid, range.from, range.to, top);
  if (!digest) return report_failure(digest.error());
  auto sink = open_output_sink(cli.output);
  if (!sink) return report_failure(sink.error());
  auto written = cli.json ? write_incident_digest_json(*digest, top, account_names(), snapshot_refetch(), *sink)
                          : write_incident_digest_text(*digest, top, account_names(), *sink);
  // Its many counts go back to the system with the process, not one by one.
  keep_until_exit(std::move(*digest));
  if (!written) return report_failure(written.error());
  if (auto closed = sink->close(); !closed) return report_failure(closed.error());
  return 0;
}

// Step 7: exactly one output of a held list, the first that applies.
Result<void> write_output(const ReaderCli& cli, SnapshotList&& snapshots, const TimeRange& range, OutputSink& sink) {
  if (cli.snap_sql_item) return write_sql_item(snapshots, *cli.snap_sql_item, sink);
  if (cli.list) {
    return cli.json ? write_timestamp_list_json(snapshots, sink) : write_timestamp_list_text(snapshots, sink);
  }
  if (cli.stats) {
    return cli.json ? write_incident_stats_json(snapshots, range, sink) : write_incident_stats_text(snapshots, sink);
  }
  // What is left is --summary: JSON and the text report are written as they are read.
  return cli.json ? write_account_summary_json(snapshots, sink) : write_account_summary_text(snapshots, sink);
}

// Step 7 for JSON Lines and following: written snapshot by snapshot.
int write_streamed(const ReaderCli& cli, std::optional<std::uint32_t> uid, const TimeRange& range) {
  const StreamedOutput request{uid, range, cli.json_lines, cli.compact, cli.follow, cli.cursor_file, cli.output};
  if (auto written = write_streamed_output(request); !written) return report_failure(written.error());
  return 0;
}

// Step 7 for JSON and the text report: each document is rendered by the
// worker that read it, so this thread only writes the texts in order.
int write_rendered(const ReaderCli& cli, std::optional<std::uint32_t> uid, const TimeRange& range) {
  BoundedRenderer render = [](json::Value& snapshot, std::size_t limit) { return text_report_block(snapshot, limit); };
  if (cli.json) {
    render = [compact = cli.compact](json::Value& snapshot, std::size_t limit) {
      return snapshot_json_element(snapshot, compact, limit);
    };
  }
  auto snapshots = scan_rendered_snapshots(uid, range.from, range.to, render);
  if (!snapshots) return report_failure(snapshots.error());
  auto sink = open_output_sink(cli.output);
  if (!sink) return report_failure(sink.error());
  auto written = cli.json ? write_rendered_snapshot_json(std::move(*snapshots), *sink)
                          : write_rendered_text_report(std::move(*snapshots), *sink);
  if (!written) return report_failure(written.error());
  if (auto closed = sink->close(); !closed) return report_failure(closed.error());
  return 0;
}

int run(int argc, char** argv) {
  // 1. A reader of our output that goes away ends the run quietly.
  (void)std::signal(SIGPIPE, SIG_DFL);
  // 2. Diagnostics, before anything that could log.
  init_diagnostics();
  // 3. The command line.
  auto parsed = parse_reader_cli(argc, argv);
  if (const auto* stop = std::get_if<CommandLineExit>(&parsed)) return end_command_line(*stop);
  const ReaderCli& cli = std::get<ReaderCli>(parsed);
  // 4. The account filter.
  const auto uid = resolve_uid_filter(cli);
  if (!uid) return report_failure(uid.error());
  // 5. The time range.
  const auto range = resolve_range(cli);
  if (!range) return report_failure(range.error());
  // 6. A single SQL query needs one exact second and JSON.
  if (cli.snap_sql_item && (!cli.timestamp || !cli.json)) return refuse_sql_item(cli);
  // 7. JSON Lines and following stream the store instead of holding a list;
  // the digest folds each snapshot as it is read; the snapshots themselves
  // are rendered as they are read.
  if (cli.json_lines || cli.follow) return write_streamed(cli, *uid, *range);
  if (folds_digest(cli)) return write_digest_of_store(cli, *uid, *range);
  if (!cli.snap_sql_item && !cli.list && !cli.stats && !cli.summary) return write_rendered(cli, *uid, *range);
  // Otherwise scan first, so a failed scan leaves the output file untouched; then one output.
  auto snapshots = scan_snapshots(*uid, range->from, range->to, SNAPSHOT_STORE_ROOT, {}, members_read_by(cli));
  if (!snapshots) return report_failure(snapshots.error());
  auto sink = open_output_sink(cli.output);
  if (!sink) return report_failure(sink.error());
  if (auto written = write_output(cli, std::move(*snapshots), *range, *sink); !written) {
    return report_failure(written.error());
  }
  // 8. Release the sink; a file whose last bytes cannot be written is a failed run.
  if (auto closed = sink->close(); !closed) return report_failure(closed.error());
  return 0;
}

}  // namespace
}  // namespace kvostats

int main(int argc, char** argv) { return kvostats::run_guarded(kvostats::run, argc, argv); }
