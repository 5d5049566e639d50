#include "kvostats-cli/bin/kvo_read_snapshot/reader_cli.h"

#include "kvostats-core/base/decimal.h"

namespace kvostats {
namespace {

// What --help says after the options: the range of a run without one, what
// the program reads from its environment, where the manual is, how it ends.
constexpr const char* HELP_FOOTER =
    "Without --from, --to, --period or --timestamp: the last hour (--period 1h).\n"
    "Times for --from and --to: YYYY-MM-DD [HH:MM[:SS]], YYYY-MM-DDTHH:MM[:SS],\n"
    "  @UNIX-TIME, now, today, yesterday, tomorrow (local midnight), HH:MM[:SS]\n"
    "  (today), or -/+ a duration from now (-2h, -1d12h, +30m; units w d h m s).\n"
    "Environment: TZ, KVO_LOG, NO_COLOR.\n"
    "Manual: man kvo-read-snapshot\n"
    "Exit status: 0 output written, 1 the run failed, 2 usage error.";

}  // namespace

std::variant<ReaderCli, CommandLineExit> parse_reader_cli(int argc, char** argv) {
  CLI::App app("Read KVO snapshots", "kvo-read-snapshot");
  app.set_version_flag("-V,--version", std::string("kvo-read-snapshot ") + READER_VERSION);
  app.footer(HELP_FOOTER);

  ReaderCli cli;
  std::optional<std::string> timestamp, id, snap_sql_item, top;
  app.add_option("--from", cli.from, "Start of time range (YYYY-MM-DD [HH:MM])")->option_text("FROM");
  app.add_option("--to", cli.to, "End of time range (YYYY-MM-DD [HH:MM])")->option_text("TO");
  app.add_option("-p,--period", cli.period,
                 "Time period to display (e.g. 5m, 4h, 2d, today, yesterday)")
      ->option_text("PERIOD");
  app.add_option("--timestamp", timestamp, "Show snapshot at this exact timestamp")
      ->option_text("TIMESTAMP")
      ->check(strict_signed("a Unix time in seconds"));
  app.add_option("--id", id, "Filter by KVO ID")->option_text("ID")->check(strict_unsigned(UINT32_MAX));
  app.add_option("-u,--user", cli.user, "Filter by username")->option_text("USER");
  app.add_flag("-l,--list", cli.list, "List available snapshots (do not show content)");
  app.add_option("-o,--output", cli.output, "Output file (default: stdout)")->option_text("OUTPUT");
  app.add_flag("-j,--json", cli.json, "Output in JSON format");
  app.add_flag("--compact", cli.compact, "Truncate SQL queries to 200 chars");
  app.add_option("--snap-sql-item", snap_sql_item,
                 "Return a single SQL query by index (requires --timestamp and --json)")
      ->option_text("SNAP_SQL_ITEM")
      ->check(strict_unsigned());
  app.add_flag("--stats", cli.stats, "Show statistics summary");
  app.add_flag("--summary", cli.summary, "One row per account: incidents, snapshots, first and last time");
  app.add_flag("--digest", cli.digest, "Show what each incident was made of: faults, processes, SQL, HTTP");
  app.add_option("--top", top, "Entries of each --digest list (default 5; 0: all)")
      ->option_text("N")
      ->check(strict_unsigned());
  auto* json_lines = app.add_flag("--json-lines", cli.json_lines,
                                  "Output each snapshot as one compact JSON object per line");
  auto* follow = app.add_flag("-f,--follow", cli.follow, "Keep running and print each snapshot as it lands");
  app.add_option("--cursor-file", cli.cursor_file,
                 "Print only what follows the position saved in FILE, then save the new one (with --json-lines)")
      ->option_text("FILE")
      ->needs(json_lines);
  for (const std::string other : {"--json", "--list", "--stats", "--snap-sql-item", "--summary", "--digest"}) {
    json_lines->excludes(other);
  }
  for (const std::string other :
       {"--json", "--list", "--stats", "--snap-sql-item", "--summary", "--digest", "--to", "--timestamp"}) {
    follow->excludes(other);
  }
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
  if (snap_sql_item) cli.snap_sql_item = parse_unsigned(*snap_sql_item);
  if (top) cli.top = parse_unsigned(*top);
  return cli;
}

}  // namespace kvostats
