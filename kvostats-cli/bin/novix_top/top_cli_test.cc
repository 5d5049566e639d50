/*
 * Tests parse_top_cli, which turns novix-top's command line into either a TopCli of parsed options
 * or a CommandLineExit that carries an exit status and the text for standard output or standard
 * error. Every test goes through the local parse helper, which puts the program name first and
 * builds a char* argv over the strings. The cases cover the defaults and each option's spellings,
 * and how --json, --format and --live choose the report format. They also check the
 * bounded-selection options as report_options converts them, the exact usage error with status 2
 * for each mistyped line, and the help and version text with status 0.
 */
#include "kvostats-cli/bin/novix_top/top_cli.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "kvostats-cli/bin/novix_top/report_options.h"

namespace kvostats {
namespace {

// args is taken by value, so its strings outlive the call that reads argv. data() gives the
// mutable char* that the C-style signature needs, and each buffer is nul-terminated.
std::variant<TopCli, CommandLineExit> parse(std::vector<std::string> args) {
  // argv[0] is the program name that each usage error repeats at its start ("novix-top: ...").
  args.insert(args.begin(), "novix-top");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  return parse_top_cli(static_cast<int>(argv.size()), argv.data());
}

// A bare command line gives 25 records ordered by cpu without --json. The second parse mixes short
// and long spellings, "--name=value" and separate values, and a leading plus on a number.
TEST(TopCli, DefaultsAndEveryOption) {
  const auto defaults = std::get<TopCli>(parse({}));
  EXPECT_FALSE(defaults.json);
  EXPECT_EQ(defaults.max, 25u);
  EXPECT_EQ(defaults.order_by, "cpu");

  // "+7" parses as 7 for --max, while "-1" and " 7" are refused in the mistyped-line cases.
  const auto r = parse({"-j", "--hide-mysql", "-u", "bo", "--domain=example", "--max", "+7", "-o", "mysql_cpu",
                        "--domains"});
  ASSERT_TRUE(std::holds_alternative<TopCli>(r)) << std::get<CommandLineExit>(r).err;
  const TopCli& cli = std::get<TopCli>(r);
  EXPECT_TRUE(cli.json && cli.hide_mysql && cli.domains);
  EXPECT_EQ(cli.username, "bo");
  EXPECT_EQ(cli.domain, "example");
  EXPECT_EQ(cli.max, 7u);
  EXPECT_EQ(cli.order_by, "mysql_cpu");
  // The largest 64-bit value is accepted for --max, and one more is refused below. --for-reseller
  // alone parses, because only its pairing with --username is refused.
  EXPECT_EQ(std::get<TopCli>(parse({"--for-reseller=bob", "--max=18446744073709551615"})).max, UINT64_MAX);
  // -j does not fill --format, yet report_format still gives Json for this command line.
  EXPECT_FALSE(cli.format || cli.wide || cli.output);
  EXPECT_EQ(cli.report_format(), ReportFormat::Json);
}

// report_asked is true once --json, --format or --live is given. With none of them the format
// still falls back to Json, as the first case shows.
TEST(TopCli, FormatsMaxAllWideAndOutput) {
  struct Case {
    std::vector<std::string> args;
    bool asked;
    ReportFormat format;
  };
  // --json with --format json is accepted because the two agree, and --live means a table. --json
  // with any other format is a usage error below.
  const std::vector<Case> cases = {
      {{}, false, ReportFormat::Json},
      {{"--json"}, true, ReportFormat::Json},
      {{"--format", "json"}, true, ReportFormat::Json},
      {{"--json", "--format=json"}, true, ReportFormat::Json},
      {{"--format", "table"}, true, ReportFormat::Table},
      {{"--format=openmetrics"}, true, ReportFormat::OpenMetrics},
      {{"--live"}, true, ReportFormat::Table},
      {{"--live", "--format", "table"}, true, ReportFormat::Table},
  };
  for (const Case& c : cases) {
    const auto r = parse(c.args);
    ASSERT_TRUE(std::holds_alternative<TopCli>(r)) << std::get<CommandLineExit>(r).err;
    EXPECT_EQ(std::get<TopCli>(r).report_asked(), c.asked) << testing::PrintToString(c.args);
    EXPECT_EQ(std::get<TopCli>(r).report_format(), c.format) << testing::PrintToString(c.args);
  }
  // "all" for --max becomes MAX_ALL, -m is the short form of --max and -o of --order-by.
  const auto all = std::get<TopCli>(parse({"--max", "all", "--wide", "--output", "/tmp/x.prom", "-o", "io"}));
  EXPECT_EQ(all.max, MAX_ALL);
  EXPECT_TRUE(all.wide);
  EXPECT_EQ(all.output, "/tmp/x.prom");
  EXPECT_EQ(all.order_by, "io");
  EXPECT_EQ(std::get<TopCli>(parse({"-m", "all"})).max, MAX_ALL);
  // Words are known whatever their case; JSON keeps any word, which ranks by CPU.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--format", "table", "-o", "PMEM"},
                                               {"--json", "-o", "mem"}, {"--format", "json", "-o", "memory"},
                                               {"--format", "openmetrics", "-o", "x"}}) {
    // These lines parse. That a table refuses an unknown word such as "mem" is checked with the
    // mistyped lines, while JSON and openmetrics keep the word as given.
    EXPECT_TRUE(std::holds_alternative<TopCli>(parse(args))) << testing::PrintToString(args);
  }
}

// The bounded selection: both options, each alone, and neither (then the
// report is the first --max users, as ever).
TEST(TopCli, NearLimitAndTopEach) {
  // near_limit is expected as a share, as report_options converts the percent given, so 90 becomes
  // 0.9 and 120 becomes 1.2; values above 100 are allowed.
  struct Case {
    std::vector<std::string> args;
    std::optional<double> near_limit;  // as a share
    std::optional<std::uint64_t> top_each;
  };
  // --top-each=0 is kept as 0 rather than left unset, so that line still counts as bounded.
  const std::vector<Case> cases = {
      {{}, std::nullopt, std::nullopt},
      {{"--near-limit", "90", "--top-each", "5"}, 0.9, 5},
      {{"--near-limit=+120"}, 1.2, std::nullopt},
      {{"--top-each=0"}, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    const auto r = parse(c.args);
    ASSERT_TRUE(std::holds_alternative<TopCli>(r)) << std::get<CommandLineExit>(r).err;
    // report_options builds the ReportOptions that report building uses from the parsed TopCli.
    const ReportOptions options = report_options(std::get<TopCli>(r));
    EXPECT_EQ(options.near_limit, c.near_limit) << testing::PrintToString(c.args);
    EXPECT_EQ(options.top_each, c.top_each) << testing::PrintToString(c.args);
    // The expectation tests whether each optional is set, not its number, so a top_each of 0 makes
    // bounded() true.
    EXPECT_EQ(options.bounded(), c.near_limit || c.top_each) << testing::PrintToString(c.args);
  }
}

// Mistyped command lines, each with the first line of its usage error.
TEST(TopCli, MistypedCommandLinesSayWhatIsWrong) {
  // These are the words a table accepts, joined as the error message writes them.
  const std::string ORDER_WORDS = "cpu, mysql_cpu, io, mysql_io, iops, ep, nproc or pmem";
  // Each --max case adds the offending text in quotes, and that text is empty for "--max=".
  const std::string max_form = "--max takes a whole number from 0 to 18446744073709551615, not ";
  // Conflicting options are named in the order they were given, short options are reported under
  // their long names, and near misses get a suggestion. A --live conflict names --live first
  // whatever the order, as "-j --live" shows.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--max", "-1"}, max_form + "'-1'"},
      {{"--max", "1.5"}, max_form + "'1.5'"},
      {{"--max", "abc"}, max_form + "'abc'"},
      {{"--max", " 7"}, max_form + "' 7'"},
      {{"--max", "18446744073709551616"}, max_form + "'18446744073709551616'"},
      {{"--max="}, max_form + "''"},
      {{"--username", "a", "--for-reseller", "b"}, "options '--username' and '--for-reseller' cannot be used together"},
      {{"-r", "b", "-u", "a"}, "options '--for-reseller' and '--username' cannot be used together"},
      {{"-j", "-j"}, "option '--json' given more than once"},
      {{"--json", "-j"}, "option '--json' given more than once"},
      {{"--max", "1", "--max", "2"}, "option '--max' given more than once"},
      {{"-json"}, "unrecognized option '-json'; did you mean '--json'?"},
      {{"--jsno"}, "unrecognized option '--jsno'; did you mean '--json'?"},
      {{"--order", "io"}, "unrecognized option '--order'; did you mean '--order-by'?"},
      {{"--domainz"}, "unrecognized option '--domainz'; did you mean '--domain' or '--domains'?"},
      {{"--period", "1h"}, "unrecognized option '--period'"},
      {{"--json=yes please"}, "option '--json' doesn't allow an argument"},
      {{"extra"}, "unexpected argument 'extra'"},
      {{"--order-by"}, "option '--order-by' requires an argument"},
      {{"--max", "All"}, max_form + "'All'"},
      {{"--format", "csv"}, "--format takes json, table or openmetrics, not 'csv'"},
      {{"--format="}, "--format takes json, table or openmetrics, not ''"},
      {{"--format", "table", "--format", "json"}, "option '--format' given more than once"},
      {{"--json", "--format", "table"}, "options '--json' and '--format table' cannot be used together"},
      {{"--format=openmetrics", "-j"}, "options '--json' and '--format openmetrics' cannot be used together"},
      {{"--output"}, "option '--output' requires an argument"},
      // JSON ranks an unknown word by CPU; a table refuses it.
      {{"--format", "table", "-o", "mem"}, "--order-by takes " + ORDER_WORDS + " in a table, not 'mem'"},
      {{"--order-by=memory", "--format=table"}, "--order-by takes " + ORDER_WORDS + " in a table, not 'memory'"},
      {{"--format=table", "--order-by="}, "--order-by takes " + ORDER_WORDS + " in a table, not ''"},
      {{"--live", "-o", "mem"}, "--order-by takes " + ORDER_WORDS + " in a table, not 'mem'"},
      {{"--live", "--json"}, "options '--live' and '--json' cannot be used together"},
      {{"--live", "--output", "f"}, "options '--live' and '--output' cannot be used together"},
      {{"--live", "--format=openmetrics"}, "options '--live' and '--format openmetrics' cannot be used together"},
      {{"--live", "--live"}, "option '--live' given more than once"},
      {{"-j", "--live"}, "options '--live' and '--json' cannot be used together"},
      {{"--near-limit", "90.5"}, "--near-limit takes a whole number from 0 to 18446744073709551615, not '90.5'"},
      {{"--near-limit", "-1"}, "--near-limit takes a whole number from 0 to 18446744073709551615, not '-1'"},
      {{"--top-each", "all"}, "--top-each takes a whole number from 0 to 18446744073709551615, not 'all'"},
      {{"--top-each", "1", "--top-each", "2"}, "option '--top-each' given more than once"},
  };
  // Every line must stop with status 2, and args[0] labels any failure.
  for (const auto& [args, problem] : cases) {
    const auto r = parse(args);
    ASSERT_TRUE(std::holds_alternative<CommandLineExit>(r)) << args[0];
    const auto& stop = std::get<CommandLineExit>(r);
    EXPECT_EQ(stop.status, 2) << args[0];
    // err is compared whole, so the program-name prefix, the --help hint line and the final
    // newline all belong to the expected text.
    EXPECT_EQ(stop.err, "novix-top: " + problem + "\nTry 'novix-top --help' for more information.\n");
  }
}

// --version and -h stop parsing with status 0 and put their text in out, not err.
TEST(TopCli, HelpAndVersion) {
  const auto version = std::get<CommandLineExit>(parse({"--version"}));
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "novix-top 3.0.0\n");
  const auto help = std::get<CommandLineExit>(parse({"-h"}));
  EXPECT_EQ(help.status, 0);
  // find checks only that these lines are present, so the other help lines may change freely.
  EXPECT_NE(help.out.find("Include per-domain usage for isolated accounts (NVX-6819)"), std::string::npos);
  // The lines of the options that were there before stay as they were.
  EXPECT_NE(help.out.find("Show up to N records (default top 25)\n"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("  -j,--json                   Return data in JSON format (required)\n"), std::string::npos)
      << help.out;
  EXPECT_NE(help.out.find("Sort order: cpu, mysql_cpu, io, mysql_io, iops, ep, nproc, pmem\n"), std::string::npos)
      << help.out;
  // ends_with pins the closing notes exactly, including the meaning of each exit status from 0 to
  // 3.
  EXPECT_TRUE(help.out.ends_with(
      "\n\n--max all shows every user.\n"
      "--near-limit and --top-each keep those users only, at most --max of them.\n"
      "--wide also writes every figure exact; the table that fits 80 columns writes them short (317M/1.00G).\n"
      "--live redraws the table at a terminal as the data changes; keys sort it (c cpu, C mysql_cpu, i io, "
      "I mysql_io, o iops, e ep, n nproc, m pmem), q quits.\n"
      "Environment: NO_COLOR, TZ.\n"
      "Manual: man novix-top\n"
      "Exit status: 0 report printed or daemon stopped, 1 refused or failed, 2 usage error, "
      "3 daemon stopped in a table.\n"))
      << help.out;
  // The newer options only need to appear somewhere in the help.
  for (const char* option :
       {"--format FORMAT", "--wide", "--output FILE", "--live", "--near-limit PERCENT", "--top-each N"}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  }
}

}  // namespace
}  // namespace kvostats
