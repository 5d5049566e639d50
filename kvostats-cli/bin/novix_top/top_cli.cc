/*
 * Defines the novix-top options with CLI11, parses them into a TopCli, and then checks the
 * combinations that single-option validators cannot see. --max, --format, --near-limit and
 * --top-each are first read as text and validated, then converted only after parsing succeeded.
 * That is why those conversions dereference without checks. Help, version and usage errors come
 * back as a CommandLineExit instead of a TopCli.
 */
#include "kvostats-cli/bin/novix_top/top_cli.h"

#include <optional>
#include <string_view>

#include "kvostats-cli/bin/novix_top/report_figures.h"
#include "kvostats-core/base/decimal.h"
#include "kvostats-core/base/utf8.h"

namespace kvostats {
namespace {

// What --help says after the options: what some options do beyond their
// line, what the program reads from its environment, where the manual is,
// how it ends.
std::string help_footer() {
  return "--max all shows every user.\n"
         "--near-limit and --top-each keep those users only, at most --max of them.\n"
         "--wide also writes every figure exact; the table that fits 80 columns writes them short (317M/1.00G).\n"
         "--live redraws the table at a terminal as the data changes; keys sort it (" +
         order_keys_for_help() +
         "), q quits.\n"
         "Environment: NO_COLOR, TZ.\n"
         "Manual: man novix-top\n"
         "Exit status: 0 report printed or daemon stopped, 1 refused or failed, 2 usage error, "
         "3 daemon stopped in a table.";
}

constexpr const char* MAX_ALL_TEXT = "all";

// --max: a whole number, or "all". A refused value is answered with the
// number form alone, as before "all" existed.
CLI::Validator max_value() {
  // The lambda returns an empty string to accept. For "all" it accepts; for any other text it
  // returns whatever the strict_unsigned validator returns, so errors read as for a plain number.
  CLI::Validator number = strict_unsigned();
  return CLI::Validator(
      [number](std::string& text) -> std::string { return text == MAX_ALL_TEXT ? "" : number(text); },
      "UINT|all");
}

struct FormatName {
  std::string_view name;
  ReportFormat format;
};
constexpr FormatName FORMAT_NAMES[] = {
    {"json", ReportFormat::Json}, {"table", ReportFormat::Table}, {"openmetrics", ReportFormat::OpenMetrics}};

// Matching is exact and case-sensitive, so "JSON" is refused.
std::optional<ReportFormat> format_from_text(std::string_view text) {
  for (const FormatName& f : FORMAT_NAMES) {
    if (f.name == text) return f.format;
  }
  return std::nullopt;
}

CLI::Validator format_value() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        return format_from_text(text) ? "" : "json, table or openmetrics";
      },
      "FORMAT");
}

// The --order-by words as one choice: "cpu, mysql_cpu, ... or pmem".
std::string order_words_as_choice() {
  std::string words = order_words_for_help();
  // Only the last ", " becomes " or ": "cpu, mysql_cpu, pmem" turns into "cpu, mysql_cpu or pmem".
  // A list without a comma is returned unchanged.
  const std::size_t last = words.rfind(", ");
  if (last != std::string::npos) words.replace(last, 2, " or ");
  return words;
}

}  // namespace

std::variant<TopCli, CommandLineExit> parse_top_cli(int argc, char** argv) {
  CLI::App app("Show current KVO resource usage", "novix-top");
  app.set_version_flag("-V,--version", std::string("novix-top ") + TOP_VERSION);
  app.footer(help_footer());

  TopCli cli;
  // --max is read as text so that "all" can pass the validator. Its default "25" matches the
  // default of TopCli::max.
  std::string max = "25";
  app.add_flag("-j,--json", cli.json, "Return data in JSON format (required)");
  app.add_flag("--hide-mysql", cli.hide_mysql, "Don't show MySQL related info");
  CLI::Option* username = app.add_option("-u,--username", cli.username,
                                         "Filter: show users matching username pattern")
                              ->option_text("USERNAME");
  CLI::Option* reseller = app.add_option("-r,--for-reseller", cli.for_reseller,
                                         "Get information only about specified reseller and his users")
                              ->option_text("FOR_RESELLER");
  // --username and --for-reseller may not be given together.
  username->excludes(reseller);
  app.add_option("-d,--domain", cli.domain, "Filter: show users with domain matching pattern")
      ->option_text("DOMAIN");
  app.add_option("-m,--max", max, "Show up to N records (default top 25)")
      ->option_text("MAX")
      ->default_str("25")
      ->check(max_value());
  app.add_option("-o,--order-by", cli.order_by, "Sort order: " + order_words_for_help())
      ->option_text("ORDER_BY")
      ->default_str("cpu");
  app.add_flag("--domains", cli.domains, "Include per-domain usage for isolated accounts (NVX-6819)");
  std::string format;
  app.add_option("--format", format, "Report format: json (the same as --json), table or openmetrics")
      ->option_text("FORMAT")
      ->check(format_value());
  app.add_flag("--wide", cli.wide, "In a table, show every figure, not only those that fit 80 columns");
  app.add_option("--output", cli.output, "Write the report to FILE, replacing it atomically, not to standard output")
      ->option_text("FILE");
  app.add_flag("--live", cli.live, "Show the table at a terminal, redrawn as the data changes, until q");
  std::string near_limit;
  app.add_option("--near-limit", near_limit,
                 "Keep the users at or above PERCENT of any limit, nearest first (with --top-each, both)")
      ->option_text("PERCENT")
      ->check(strict_unsigned());
  std::string top_each;
  app.add_option("--top-each", top_each, "Keep the top N consumers of each figure (with --near-limit, both)")
      ->option_text("N")
      ->check(strict_unsigned());
  allow_each_option_once(app);

  if (auto stop = parse_command_line(app, argc, argv)) return *stop;
  // The validators above accepted the texts, so the conversions succeed.
  cli.max = max == MAX_ALL_TEXT ? MAX_ALL : *parse_unsigned(max);
  // This conversion cannot fail, because format_value accepted the same text. An empty string
  // means --format was not given, so cli.format stays empty.
  if (!format.empty()) cli.format = format_from_text(format);
  // The percent is parsed as a whole number and stored as a double, so --near-limit 90 becomes
  // 90.0.
  if (!near_limit.empty()) cli.near_limit_percent = static_cast<double>(*parse_unsigned(near_limit));
  if (!top_each.empty()) cli.top_each = *parse_unsigned(top_each);
  // --json with --format json is accepted, since both name the same report; only a different
  // format conflicts.
  if (cli.json && cli.format && *cli.format != ReportFormat::Json) {
    return usage_error_exit(app, "options '--json' and '--format " + format + "' cannot be used together");
  }
  // The live table is drawn on the terminal, as a table.
  if (cli.live && cli.json) return usage_error_exit(app, "options '--live' and '--json' cannot be used together");
  if (cli.live && cli.output) return usage_error_exit(app, "options '--live' and '--output' cannot be used together");
  // --live with --format table is accepted; any other format is refused.
  if (cli.live && cli.format && *cli.format != ReportFormat::Table) {
    return usage_error_exit(app, "options '--live' and '--format " + format + "' cannot be used together");
  }
  // A person reading a table should learn of a mistyped word; JSON readers
  // (panels) rely on an unknown word ranking by CPU.
  if (cli.report_format() == ReportFormat::Table && cli.report_asked() &&
      named_order_figure(cli.order_by) == nullptr) {
    // The check applies only when a table report is asked for; with no report option or with JSON,
    // an unknown word passes. The word is raw command-line bytes, so it goes through utf8_lossy
    // before it enters the message.
    return usage_error_exit(app, "--order-by takes " + order_words_as_choice() + " in a table, not '" +
                                     utf8_lossy(cli.order_by) + "'");
  }
  return cli;
}

// Builds a temporary app named novix-top only so that usage_error_exit can report errors found
// after parsing through the same path as errors found during parsing.
CommandLineExit top_usage_error(const std::string& what) { return usage_error_exit(CLI::App("", "novix-top"), what); }

}  // namespace kvostats
