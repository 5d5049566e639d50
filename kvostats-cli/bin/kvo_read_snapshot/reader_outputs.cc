/*
 * Keeps one table of the program's outputs and writes the one a run chose. Each row gives an
 * output's option for the parser, how its data is read from the store (a held list of snapshots, a
 * rendered list, a digest folded while reading, or nothing when streamed) and its writers for
 * text, JSON and OpenMetrics. write_chosen_output looks up the row, picks one of its forms, reads
 * the store as the row's delivery says, and hands that reading to the form's writer. The order of
 * the rows sets the precedence used by ReaderCli::chosen().
 */
#include "kvostats-cli/bin/kvo_read_snapshot/reader_outputs.h"

#include <utility>

#include "kvostats-cli/bin/kvo_read_snapshot/account_summary.h"
#include "kvostats-cli/bin/kvo_read_snapshot/digest_json.h"
#include "kvostats-cli/bin/kvo_read_snapshot/digest_sources.h"
#include "kvostats-cli/bin/kvo_read_snapshot/digest_text.h"
#include "kvostats-cli/bin/kvo_read_snapshot/incident_stats.h"
#include "kvostats-cli/bin/kvo_read_snapshot/snapshot_json_output.h"
#include "kvostats-cli/bin/kvo_read_snapshot/snapshot_scan.h"
#include "kvostats-cli/bin/kvo_read_snapshot/sql_item.h"
#include "kvostats-cli/bin/kvo_read_snapshot/store_digest.h"
#include "kvostats-cli/bin/kvo_read_snapshot/summary_openmetrics.h"
#include "kvostats-cli/bin/kvo_read_snapshot/streamed_output.h"
#include "kvostats-cli/bin/kvo_read_snapshot/text_report.h"
#include "kvostats-cli/bin/kvo_read_snapshot/timestamp_list.h"
#include "kvostats-core/base/kept_until_exit.h"

namespace kvostats {
namespace {

/// A writer of a held list into the open sink.
template <Result<void> (*write)(const SnapshotList&, OutputSink&)>
Result<void> held(StoreReading& read, const OutputRequest&, RunOutput& output) {
  // The sink is opened only here, after read_store has succeeded, so a failed read never creates
  // the output file. std::get requires the reading to be a SnapshotList, which read_store gives
  // only to Held rows.
  auto sink = output.sink();
  if (!sink) return std::unexpected(std::move(sink.error()));
  return write(std::get<SnapshotList>(read), **sink);
}

Result<void> sql_item(StoreReading& read, const OutputRequest& request, RunOutput& output) {
  auto sink = output.sink();
  if (!sink) return std::unexpected(std::move(sink.error()));
  // request.value is dereferenced without a check, so a request for this output must carry the
  // index.
  return write_sql_item(std::get<SnapshotList>(read), *request.value, **sink);
}

Result<void> stats_json(StoreReading& read, const OutputRequest& request, RunOutput& output) {
  auto sink = output.sink();
  if (!sink) return std::unexpected(std::move(sink.error()));
  // Unlike the text form, the JSON stats also receive the requested time range.
  return write_incident_stats_json(std::get<SnapshotList>(read), request.range, **sink);
}

Result<void> summary_text(const SnapshotList& snapshots, OutputSink& sink) {
  return write_account_summary_text(snapshots, sink);
}
Result<void> summary_json(const SnapshotList& snapshots, OutputSink& sink) {
  return write_account_summary_json(snapshots, sink);
}

/// The whole exposition at once, so a collector never reads half of it.
Result<void> summary_openmetrics(StoreReading& read, const OutputRequest&, RunOutput& output) {
  // Writes through write_whole with its own file mode instead of the streamed sink.
  return output.write_whole(account_summary_openmetrics(std::get<SnapshotList>(read)), SUMMARY_OPENMETRICS_FILE_MODE);
}

/// The digest's writers; its many counts go back to the system with the
/// process, not one by one.
template <bool json>
Result<void> digest(StoreReading& read, const OutputRequest& request, RunOutput& output) {
  // The same default top as the fold in read_store is used here, and a top of 0 passes through
  // unchanged.
  auto sink = output.sink();
  if (!sink) return std::unexpected(std::move(sink.error()));
  IncidentDigest& folded = std::get<IncidentDigest>(read);
  const std::size_t top = request.top.value_or(DIGEST_DEFAULT_TOP);
  auto written = json ? write_incident_digest_json(folded, top, account_names(), snapshot_refetch(), **sink)
                      : write_incident_digest_text(folded, top, account_names(), **sink);
  // The digest is moved out of the reading only after writing, so the result is computed before
  // the counts are handed off.
  keep_until_exit(std::move(folded));
  return written;
}

template <Result<void> (*write)(RenderedSnapshotList&&, OutputSink&)>
Result<void> rendered(StoreReading& read, const OutputRequest&, RunOutput& output) {
  auto sink = output.sink();
  if (!sink) return std::unexpected(std::move(sink.error()));
  // The rendered list is moved out of the reading, which leaves it empty after this call.
  return write(std::move(std::get<RenderedSnapshotList>(read)), **sink);
}

// Builds the renderer that read_store passes to scan_rendered_snapshots; the text blocks use
// nothing from the request.
BoundedRenderer report_blocks(const OutputRequest&) {
  return [](json::Value& snapshot, std::size_t limit) { return text_report_block(snapshot, limit); };
}
BoundedRenderer json_elements(const OutputRequest& request) {
  // compact is captured by value, so the renderer does not depend on the request outliving it.
  return [compact = request.compact](json::Value& snapshot, std::size_t limit) {
    return snapshot_json_element(snapshot, compact, limit);
  };
}

// Streamed outputs read the store themselves, so the empty reading is ignored and the run's range,
// filters and late window (DEFAULT_LATE_WINDOW when not given) go into a StreamedOutput.
Result<void> streamed(StoreReading&, const OutputRequest& request, RunOutput& output) {
  const StreamedOutput streamed{request.uid,         request.range,       request.json_lines,
                                request.compact,     request.follow,      request.cursor_file,
                                request.late_window.value_or(DEFAULT_LATE_WINDOW)};
  return write_streamed_output(streamed, output);
}

const std::vector<OutputRow>& rows() {
  // Row order is the precedence of chosen() and the order of options within each help place. The
  // snapshots row has no option names and must stay last: chosen() returns it on reaching it, and
  // output_row falls back to the last row. A row that lacks a form has that entry as {} (sql-item
  // has no text writer), and the last braces of a streamed row list the options it excludes.
  static const std::vector<OutputRow> table = {
      {OutputKind::JsonLines,
       {"--json-lines", "Output each snapshot as one compact JSON object per line", "", 2},
       OutputDelivery::Streamed, std::nullopt, {streamed}, {}, {"--json"}},
      {OutputKind::Follow,
       {"-f,--follow", "Keep running and print each snapshot as it lands", "", 2},
       OutputDelivery::Streamed, std::nullopt, {streamed}, {}, {"--json", "--to", "--timestamp"}},
      {OutputKind::SqlItem,
       {"--snap-sql-item", "Return a single SQL query by index (requires --timestamp and --json)", "SNAP_SQL_ITEM", 1},
       OutputDelivery::Held, std::vector<std::string_view>{"snap_sql"}, {}, {sql_item}, {}},
      {OutputKind::List,
       {"-l,--list", "List available snapshots (do not show content)", "", 0},
       OutputDelivery::Held, std::vector<std::string_view>{}, {held<write_timestamp_list_text>}, {held<write_timestamp_list_json>}, {}},
      {OutputKind::Stats,
       {"--stats", "Show statistics summary", "", 1},
       OutputDelivery::Held, std::vector<std::string_view>{"incident_start_time"}, {held<write_incident_stats_text>}, {stats_json}, {}},
      {OutputKind::Summary,
       {"--summary", "One row per account: incidents, snapshots, first and last time", "", 1},
       OutputDelivery::Held, std::vector<std::string_view>{"incident_start_time", "snap_faults"}, {held<summary_text>},
       {held<summary_json>}, {}, true, {summary_openmetrics}},
      {OutputKind::Digest,
       {"--digest", "Show what each incident was made of: faults, processes, SQL, HTTP", "", 1},
       OutputDelivery::Folded, std::nullopt, {digest<false>}, {digest<true>}, {}},
      {OutputKind::Snapshots,
       {},
       OutputDelivery::Rendered, std::nullopt, {rendered<write_rendered_text_report>, report_blocks},
       {rendered<write_rendered_snapshot_json>, json_elements}, {}},
  };
  return table;
}

/// The members a held output reads: the two the walk orders by, then its own.
KeptMembers members_of(const OutputRow& row) {
  // With no member list, every member is kept. Otherwise, for example, the summary row reads
  // dump_time, uid, incident_start_time and snap_faults, counted as kept because its row says so.
  // The list row reads only the first two.
  if (!row.members) return KeptMembers::all();
  std::vector<std::string_view> names = {"dump_time", "uid"};
  names.insert(names.end(), row.members->begin(), row.members->end());
  return row.charged_as_kept ? KeptMembers::only_charged_as_kept(std::move(names))
                             : KeptMembers::only(std::move(names));
}

/// What the chosen output reads of the store.
Result<StoreReading> read_store(const OutputRow& row, const OutputForm& form, const OutputRequest& request) {
  const TimeRange& range = request.range;
  switch (row.delivery) {
    case OutputDelivery::Held: {
      // Held outputs get a full list of the snapshots in range with only the members this row
      // needs.
      auto snapshots = scan_snapshots(request.uid, range.from, range.to, SNAPSHOT_STORE_ROOT, {}, members_of(row));
      if (!snapshots) return std::unexpected(std::move(snapshots.error()));
      return StoreReading(std::move(*snapshots));
    }
    case OutputDelivery::Rendered: {
      // The form's render factory turns the request into the renderer applied to each snapshot as
      // it is scanned.
      auto rendered = scan_rendered_snapshots(request.uid, range.from, range.to, form.render(request));
      if (!rendered) return std::unexpected(std::move(rendered.error()));
      return StoreReading(std::move(*rendered));
    }
    case OutputDelivery::Folded: {
      // Each snapshot is folded into the counts as it is read and then
      // released, so the retained-heap cap does not cut a digest short.
      auto folded = digest_store(request.uid, range.from, range.to, request.top.value_or(DIGEST_DEFAULT_TOP));
      if (!folded) return std::unexpected(std::move(folded.error()));
      return StoreReading(std::move(*folded));
    }
    // Streamed outputs read nothing here, so they get an empty reading.
    case OutputDelivery::Streamed:
      break;
  }
  return StoreReading();
}

}  // namespace

const std::vector<OutputRow>& reader_outputs() { return rows(); }

const OutputRow& output_row(OutputKind kind) {
  for (const OutputRow& row : rows()) {
    if (row.kind == kind) return row;
  }
  // An unknown kind falls back to the last row, the snapshots output.
  return rows().back();
}

std::string output_long_name(const OutputRow& row) {
  const std::string_view names = row.option.names;
  // rfind gives npos when there is no comma, and npos + 1 wraps to 0, so "--json-lines" stays
  // whole while "-f,--follow" gives "--follow". A row with no names gives an empty string.
  return std::string(names.substr(names.rfind(',') + 1));
}

Result<void> write_chosen_output(const OutputRequest& request, RunOutput& output) {
  const OutputRow& row = output_row(request.kind);
  // An output with one form writes it whatever --json says.
  const bool json = request.json ? row.json.write != nullptr : row.text.write == nullptr;
  // --openmetrics changes the form only for a row that has an OpenMetrics writer, which only the
  // summary row has.
  const bool openmetrics = request.openmetrics && row.openmetrics.write != nullptr;
  const OutputForm& form = openmetrics ? row.openmetrics : json ? row.json : row.text;
  // The store is read before the form writes anything, so an error while reading leaves the output
  // untouched.
  auto read = read_store(row, form, request);
  if (!read) return std::unexpected(std::move(read.error()));
  return form.write(*read, request, output);
}

}  // namespace kvostats
