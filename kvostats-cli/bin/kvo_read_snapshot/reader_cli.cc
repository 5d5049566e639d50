#include "kvostats-cli/bin/kvo_read_snapshot/reader_cli.h"

#include <deque>
#include <string_view>

#include "kvostats-cli/bin/kvo_read_snapshot/snapshot_position.h"
#include "kvostats-cli/common/time_range.h"
#include "kvostats-core/base/decimal.h"
#include "kvostats-core/base/utf8.h"

namespace kvostats {
namespace {

// What --help says after the options: the range of a run without one, what
// the program reads from its environment, where the manual is, how it ends.
constexpr const char* HELP_FOOTER =
    "Without --from, --to, --period or --timestamp: the last hour (--period 1h).\n"
    "Times for --from and --to: YYYY-MM-DD [HH:MM[:SS]], YYYY-MM-DDTHH:MM[:SS],\n"
    "  @UNIX-TIME, now, today, yesterday, tomorrow (local midnight), HH:MM[:SS]\n"
    "  (today), or -/+ a duration from now (-2h, -1d12h, +30m; units w d h m s).\n"
    "--since and --until are the same as --from and --to.\n"
    "--summary --openmetrics [--output FILE]: counts per account for a textfile collector.\n"
    "--late-window DURATION (with --follow or --cursor-file): how long after the time\n"
    "  in its name a snapshot may land and still be printed (default 1h, at most 1d).\n"
    "Environment: TZ, KVO_LOG, NO_COLOR.\n"
    "Manual: man kvo-read-snapshot\n"
    "Exit status: 0 output written, 1 the run failed, 2 usage error.";

/// The option of each output listed at `place` in --help, in table order;
/// its flag or value goes to the row's place in `flags` or `values`.
void add_output_options(CLI::App& app, int place, std::deque<bool>& flags,
                        std::deque<std::optional<std::string>>& values) {
  const auto& rows = reader_outputs();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const OutputOption& option = rows[i].option;
    if (option.names.empty() || option.help_place != place) continue;
    const std::string names(option.names), help(option.help);
    if (option.value_text.empty()) {
      app.add_flag(names, flags[i], help);
    } else {
      app.add_option(names, values[i], help)->option_text(std::string(option.value_text))->check(strict_unsigned());
    }
  }
}

/// A streamed output cannot be used with one that is not, nor with its own
/// excluded options.
void exclude_other_outputs(CLI::App& app) {
  for (const OutputRow& row : reader_outputs()) {
    if (row.delivery != OutputDelivery::Streamed) continue;
    CLI::Option* streamed = app.get_option(output_long_name(row));
    for (const std::string_view other : row.excludes) streamed->excludes(std::string(other));
    for (const OutputRow& other : reader_outputs()) {
      if (other.delivery != OutputDelivery::Streamed && !other.option.names.empty()) {
        streamed->excludes(output_long_name(other));
      }
    }
  }
}

/// --openmetrics: a form of the summary alone, neither JSON nor with another output.
void add_openmetrics_option(CLI::App& app, bool& openmetrics) {
  const OutputRow& summary = output_row(OutputKind::Summary);
  CLI::Option* option =
      app.add_flag("--openmetrics", openmetrics, "With --summary: OpenMetrics text for a textfile collector")
          ->needs(app.get_option(output_long_name(summary)))
          ->excludes(app.get_option("--json"));
  for (const OutputRow& row : reader_outputs()) {
    if (row.kind != OutputKind::Summary && !row.option.names.empty() && row.option.help_place <= 1) {
      option->excludes(app.get_option(output_long_name(row)));
    }
  }
}

/// The seconds of a late window: a duration (see parse_duration) of at most
/// MAX_LATE_WINDOW, in any letter case.
std::optional<std::int64_t> late_window_seconds(std::string_view text) {
  if (!is_valid_utf8(text)) return std::nullopt;
  const auto seconds = parse_duration(unicode_lower(text));
  if (!seconds || *seconds > MAX_LATE_WINDOW) return std::nullopt;
  return *seconds;
}

CLI::Validator late_window_duration() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        const auto seconds = late_window_seconds(text);
        return seconds ? std::string() : "a duration from 1s to 1d (such as 30m, 2h or 1d)";
      },
      "DURATION");
}

}  // namespace

OutputKind ReaderCli::chosen() const {
  for (const OutputRow& row : reader_outputs()) {
    if (given(row.kind) || row.option.names.empty()) return row.kind;
  }
  return OutputKind::Snapshots;
}

std::variant<ReaderCli, CommandLineExit> parse_reader_cli(int argc, char** argv) {
  CLI::App app("Read KVO snapshots", "kvo-read-snapshot");
  app.set_version_flag("-V,--version", std::string("kvo-read-snapshot ") + READER_VERSION);
  app.footer(HELP_FOOTER);

  ReaderCli cli;
  std::optional<std::string> timestamp, id, top;
  std::deque<bool> flags(reader_outputs().size(), false);
  std::deque<std::optional<std::string>> values(reader_outputs().size());
  CLI::Option* from = app.add_option("--from", cli.from, "Start of time range (YYYY-MM-DD [HH:MM])")->option_text("FROM");
  CLI::Option* to = app.add_option("--to", cli.to, "End of time range (YYYY-MM-DD [HH:MM])")->option_text("TO");
  // The names journal readers type for the same ends; named in the footer,
  // not listed among the options.
  app.add_option("--since", cli.from)->group("")->excludes(from);
  app.add_option("--until", cli.to)->group("")->excludes(to);
  app.add_option("-p,--period", cli.period,
                 "Time period to display (e.g. 5m, 4h, 2d, today, yesterday)")
      ->option_text("PERIOD");
  app.add_option("--timestamp", timestamp, "Show snapshot at this exact timestamp")
      ->option_text("TIMESTAMP")
      ->check(strict_signed("a Unix time in seconds"));
  app.add_option("--id", id, "Filter by KVO ID")->option_text("ID")->check(strict_unsigned(UINT32_MAX));
  app.add_option("-u,--user", cli.user, "Filter by username")->option_text("USER");
  add_output_options(app, 0, flags, values);
  app.add_option("-o,--output", cli.output, "Output file (default: stdout)")->option_text("OUTPUT");
  app.add_flag("-j,--json", cli.json, "Output in JSON format");
  app.add_flag("--compact", cli.compact, "Truncate SQL queries to 200 chars");
  add_output_options(app, 1, flags, values);
  add_openmetrics_option(app, cli.openmetrics);
  app.add_option("--top", top, "Entries of each --digest list (default 5; 0: all)")
      ->option_text("N")
      ->check(strict_unsigned());
  add_output_options(app, 2, flags, values);
  app.add_option("--cursor-file", cli.cursor_file,
                 "Print only what follows the position saved in FILE, then save the new one (with --json-lines)")
      ->option_text("FILE")
      ->needs(app.get_option(output_long_name(output_row(OutputKind::JsonLines))));
  // Named in the footer, not listed among the options.
  std::optional<std::string> late_window;
  app.add_option("--late-window", late_window)->group("")->check(late_window_duration());
  exclude_other_outputs(app);
  // Conflicts are told by the usage error; --help lists none of them, as the
  // parser would after a flag without a value text.
  for (CLI::Option* option : app.get_options()) {
    if (option->get_option_text().empty()) option->option_text(" ");
  }
  allow_each_option_once(app);

  if (auto stop = parse_command_line(app, argc, argv)) return *stop;
  // The validators above accepted these texts, so the conversions succeed.
  if (timestamp) cli.timestamp = parse_signed(*timestamp);
  if (id) cli.id = static_cast<std::uint32_t>(*parse_unsigned(*id, UINT32_MAX));
  for (std::size_t i = 0; i < reader_outputs().size(); ++i) {
    if (values[i]) {
      cli.outputs[reader_outputs()[i].kind] = parse_unsigned(*values[i]);
    } else if (flags[i]) {
      cli.outputs[reader_outputs()[i].kind] = std::nullopt;
    }
  }
  if (top) cli.top = parse_unsigned(*top);
  if (late_window) {
    if (!cli.given(OutputKind::Follow) && !cli.cursor_file) {
      return usage_error_exit(app, "--late-window requires --follow or --cursor-file");
    }
    cli.late_window = late_window_seconds(*late_window);
  }
  return cli;
}

}  // namespace kvostats
