/*
 * Tests the parse of the kvo-read-snapshot command line end to end through parse_reader_cli. The
 * command lines are built as vectors of strings, and each result is checked on one of its two
 * sides. On the ReaderCli side the tests check the fields the run reads and the output that
 * chosen() picks. On the CommandLineExit side they check the exact usage error, the exit status
 * and the help and version texts. The expected texts are written out in full, so any change to an
 * option name, a limit or the footer must change them too.
 */
#include "kvostats-cli/bin/kvo_read_snapshot/reader_cli.h"

#include <gtest/gtest.h>

#include <vector>

namespace kvostats {
namespace {

// The program name is put first so that argv is shaped like the real one. The char pointers point
// into the strings of this by-value args, so they stay valid through the call, and the insert
// comes before any pointer is taken.
std::variant<ReaderCli, CommandLineExit> parse(std::vector<std::string> args) {
  args.insert(args.begin(), "kvo-read-snapshot");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  return parse_reader_cli(static_cast<int>(argv.size()), argv.data());
}

// Covers the ways a value can be attached: with "=", as the next word, after a short name, and
// inside a bundle ("-lj" is --list plus --json). It also covers signs: "-5" is taken as the
// timestamp's value, and a leading "+" is accepted by the unsigned checks ("+1000" gives 1000).
TEST(ReaderCli, ParsesEveryOptionForm) {
  const auto r = parse({"--from=2024-03-05", "--to", "2024-03-06 12:00", "-p", "2d", "--timestamp",
                        "-5", "--id", "+1000", "-u", "alice", "-lj", "-o", "out.txt", "--compact",
                        "--snap-sql-item", "+3", "--stats"});
  ASSERT_TRUE(std::holds_alternative<ReaderCli>(r)) << std::get<CommandLineExit>(r).err;
  const ReaderCli& cli = std::get<ReaderCli>(r);
  EXPECT_EQ(cli.from, "2024-03-05");
  EXPECT_EQ(cli.to, "2024-03-06 12:00");
  EXPECT_EQ(cli.period, "2d");
  EXPECT_EQ(cli.timestamp, -5);
  EXPECT_EQ(cli.id, 1000u);
  EXPECT_EQ(cli.user, "alice");
  EXPECT_TRUE(cli.given(OutputKind::List) && cli.json && cli.compact && cli.given(OutputKind::Stats));
  EXPECT_EQ(cli.output, "out.txt");
  // An output option that takes a value keeps it in the outputs map; here "+3" becomes 3.
  EXPECT_EQ(cli.outputs.at(OutputKind::SqlItem), 3u);
  EXPECT_FALSE(cli.given(OutputKind::JsonLines) || cli.given(OutputKind::Follow) || cli.cursor_file);

  // --json-lines and --follow are both streamed outputs, and streamed outputs exclude only the
  // outputs that are not streamed, so the two may be given together with --cursor-file.
  const auto streamed = parse({"--json-lines", "-f", "--cursor-file", "pos", "--compact", "-u", "alice"});
  ASSERT_TRUE(std::holds_alternative<ReaderCli>(streamed)) << std::get<CommandLineExit>(streamed).err;
  const ReaderCli& lines = std::get<ReaderCli>(streamed);
  EXPECT_TRUE(lines.given(OutputKind::JsonLines) && lines.given(OutputKind::Follow) && lines.compact);
  EXPECT_EQ(lines.cursor_file, "pos");
  // Without --late-window the field stays empty; the default is applied only when the streamed
  // output is built.
  EXPECT_EQ(lines.late_window, std::nullopt);

  // Each case gives its arguments and the seconds expected. 2h is 2 × 3600 = 7200. "90S" passes
  // because the text is lowercased before parse_duration. 1d = 86400 is the largest value
  // accepted. A bare "45" gives 45 × 60 = 2700, so a number without a unit counts as minutes.
  const std::vector<std::pair<std::vector<std::string>, std::int64_t>> windows = {
      {{"-f", "--late-window", "2h"}, 7200},
      {{"--json-lines", "--cursor-file", "pos", "--late-window", "90S"}, 90},
      {{"-f", "--late-window=1d"}, 86400},
      {{"-f", "--late-window", "45"}, 2700},
  };
  // args.back() is the window's text, so a failure names the case it came from.
  for (const auto& [args, seconds] : windows) {
    const auto windowed = parse(args);
    ASSERT_TRUE(std::holds_alternative<ReaderCli>(windowed))
        << args.back() << ": " << std::get<CommandLineExit>(windowed).err;
    EXPECT_EQ(std::get<ReaderCli>(windowed).late_window, seconds) << args.back();
  }
}

// A time back from now begins with "-" and is still the value of --from or --to.
TEST(ReaderCli, TimeValuesMayBeginWithADash) {
  // Each case gives its arguments and the from and to texts expected, with an empty optional for
  // an end that is not given.
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> from, to;
  };
  // --since and --until fill the same fields as --from and --to, and a value beginning with "-" is
  // kept as a value, never read as an option.
  const std::vector<Case> cases = {
      {{"--from", "-2h"}, "-2h", {}},
      {{"--from=-2h", "--to", "-1h"}, "-2h", "-1h"},
      {{"--to", "-1d12h", "--summary"}, {}, "-1d12h"},
      {{"--from", "-90", "-j"}, "-90", {}},
      {{"--since", "yesterday 14:05", "--until", "-1h"}, "yesterday 14:05", "-1h"},
      {{"--since=-2h"}, "-2h", {}},
      {{"--until", "14:10"}, {}, "14:10"},
  };
  for (const auto& c : cases) {
    const auto r = parse(c.args);
    ASSERT_TRUE(std::holds_alternative<ReaderCli>(r)) << c.args[0] << ": " << std::get<CommandLineExit>(r).err;
    EXPECT_EQ(std::get<ReaderCli>(r).from, c.from);
    EXPECT_EQ(std::get<ReaderCli>(r).to, c.to);
  }
  // --summary with --stats is accepted because neither output is streamed, and given() still
  // reports the summary even though chosen() would pick --stats.
  EXPECT_TRUE(std::get<ReaderCli>(parse({"--summary", "--stats"})).given(OutputKind::Summary));
  EXPECT_FALSE(std::get<ReaderCli>(parse({"--stats"})).given(OutputKind::Summary));
}

// Mistyped command lines, each with the first line of its usage error.
TEST(ReaderCli, MistypedCommandLinesSayWhatIsWrong) {
  // The bounds in these messages come from the checks: UINT32_MAX for --id, and the full unsigned
  // 64-bit range for output values.
  const std::string id_form = "--id takes a whole number from 0 to 4294967295, not ";
  const std::string item_form = "--snap-sql-item takes a whole number from 0 to 18446744073709551615, not ";
  const std::string time_form = "--timestamp takes a Unix time in seconds, not ";
  // Each case is one past a bound, a form the strict checks refuse (leading space, hex, fraction,
  // "@" time), an unknown or repeated option, a missing value, a stray argument, or a pair of
  // options that exclude each other. "-lj --list" counts as --list given twice. After "--", "-j"
  // is an argument, not an option. "25h" is past the 1d cap of --late-window and "0" falls below
  // the 1s floor its message states. --json-lines alone does not allow --late-window.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--id", "4294967296"}, id_form + "'4294967296'"},
      {{"--id", "-1"}, id_form + "'-1'"},
      {{"--id", " 7"}, id_form + "' 7'"},
      {{"--snap-sql-item", "-1"}, item_form + "'-1'"},
      {{"--snap-sql-item", "0x10"}, item_form + "'0x10'"},
      {{"--timestamp", "now"}, time_form + "'now'"},
      {{"--timestamp", "1.5"}, time_form + "'1.5'"},
      {{"--timestamp", "9223372036854775808"}, time_form + "'9223372036854775808'"},
      {{"--timestamp=@1700000000"}, time_form + "'@1700000000'"},
      {{"--perod", "1h"}, "unrecognized option '--perod'; did you mean '--period'?"},
      {{"--bogus"}, "unrecognized option '--bogus'"},
      {{"-json"}, "unrecognized option '-json'; did you mean '--json'?"},
      {{"-stats"}, "unrecognized option '-stats'; did you mean '--stats'?"},
      {{"--summary", "--summary"}, "option '--summary' given more than once"},
      {{"-lx"}, "unrecognized option '-lx'"},
      {{"--json", "--json"}, "option '--json' given more than once"},
      {{"-lj", "--list"}, "option '--list' given more than once"},
      {{"--id", "1", "--id", "2"}, "option '--id' given more than once"},
      {{"--from"}, "option '--from' requires an argument"},
      {{"-p"}, "option '--period' requires an argument"},
      {{"positional"}, "unexpected argument 'positional'"},
      {{"--list", "--", "-j"}, "unexpected argument '-j'"},
      {{"--json-lines", "--json"}, "options '--json-lines' and '--json' cannot be used together"},
      {{"-l", "--json-lines"}, "options '--list' and '--json-lines' cannot be used together"},
      {{"--json-lines", "--stats"}, "options '--json-lines' and '--stats' cannot be used together"},
      {{"--json-lines", "--snap-sql-item", "0"}, "options '--json-lines' and '--snap-sql-item' cannot be used together"},
      {{"-f", "-j"}, "options '--follow' and '--json' cannot be used together"},
      {{"--follow", "--list"}, "options '--follow' and '--list' cannot be used together"},
      {{"--stats", "-f"}, "options '--stats' and '--follow' cannot be used together"},
      {{"-f", "--to", "2024-03-05"}, "options '--follow' and '--to' cannot be used together"},
      {{"--timestamp", "5", "-f"}, "options '--timestamp' and '--follow' cannot be used together"},
      {{"-f", "--snap-sql-item", "1"}, "options '--follow' and '--snap-sql-item' cannot be used together"},
      {{"--cursor-file", "c"}, "--cursor-file requires --json-lines"},
      {{"-f", "--cursor-file", "c"}, "--cursor-file requires --json-lines"},
      {{"--cursor-file"}, "option '--cursor-file' requires an argument"},
      {{"--openmetrics"}, "--openmetrics requires --summary"},
      {{"--late-window", "2h"}, "--late-window requires --follow or --cursor-file"},
      {{"--json-lines", "--late-window", "2h"}, "--late-window requires --follow or --cursor-file"},
      {{"-f", "--late-window", "25h"},
       "--late-window takes a duration from 1s to 1d (such as 30m, 2h or 1d), not '25h'"},
      {{"-f", "--late-window", "0"}, "--late-window takes a duration from 1s to 1d (such as 30m, 2h or 1d), not '0'"},
      {{"-f", "--late-window", "soon"},
       "--late-window takes a duration from 1s to 1d (such as 30m, 2h or 1d), not 'soon'"},
      {{"--openmetrics", "--stats"}, "options '--openmetrics' and '--stats' cannot be used together"},
      {{"--summary", "--openmetrics", "-j"}, "options '--openmetrics' and '--json' cannot be used together"},
      {{"--summary", "--list", "--openmetrics"}, "options '--list' and '--openmetrics' cannot be used together"},
      {{"--summary", "--openmetrics", "--stats"}, "options '--openmetrics' and '--stats' cannot be used together"},
      {{"--summary", "--digest", "--openmetrics"}, "options '--digest' and '--openmetrics' cannot be used together"},
      {{"--summary", "--openmetrics", "--snap-sql-item", "0"},
       "options '--openmetrics' and '--snap-sql-item' cannot be used together"},
  };
  // Every usage error has status 2, prints nothing on standard output, and prints the program
  // name, the problem and a hint to try --help on standard error.
  for (const auto& [args, problem] : cases) {
    const auto r = parse(args);
    ASSERT_TRUE(std::holds_alternative<CommandLineExit>(r)) << args[0];
    const auto& stop = std::get<CommandLineExit>(r);
    EXPECT_EQ(stop.status, 2) << args[0];
    EXPECT_EQ(stop.err, "kvo-read-snapshot: " + problem + "\nTry 'kvo-read-snapshot --help' for more information.\n");
    EXPECT_TRUE(stop.out.empty());
  }
}

// Without --top the field stays empty so that the digest can apply its own default. "0" is kept as
// 0, meaning all entries, and 18446744073709551616 is one past the unsigned 64-bit limit.
TEST(ReaderCli, DigestAndItsListLength) {
  const auto plain = std::get<ReaderCli>(parse({"--digest"}));
  EXPECT_TRUE(plain.given(OutputKind::Digest));
  EXPECT_EQ(plain.top, std::nullopt);
  const auto all = std::get<ReaderCli>(parse({"--digest", "--top", "0", "-j"}));
  EXPECT_EQ(all.top, 0u);
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"-1", "'-1'"}, {"five", "'five'"}, {"18446744073709551616", "'18446744073709551616'"}};
  for (const auto& [value, quoted] : refused) {
    const auto stop = std::get<CommandLineExit>(parse({"--digest", "--top", value}));
    EXPECT_EQ(stop.status, 2);
    EXPECT_EQ(stop.err, "kvo-read-snapshot: --top takes a whole number from 0 to 18446744073709551615, not " +
                            quoted + "\nTry 'kvo-read-snapshot --help' for more information.\n");
  }
  // The help shows "--top N" because that option was given the value text N.
  const auto help = std::get<CommandLineExit>(parse({"--help"}));
  EXPECT_NE(help.out.find("--top N"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("--digest"), std::string::npos) << help.out;
}

// The version text that -V prints comes from READER_VERSION, so this expected string must follow
// the build's version.
TEST(ReaderCli, HelpAndVersionOnStandardOutput) {
  const auto version = std::get<CommandLineExit>(parse({"-V"}));
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "kvo-read-snapshot 3.0.0\n");
  const auto help = std::get<CommandLineExit>(parse({"--help"}));
  EXPECT_EQ(help.status, 0);
  // An output's value text from the table, SNAP_SQL_ITEM, appears after its option name in the
  // help.
  EXPECT_NE(help.out.find("--snap-sql-item SNAP_SQL_ITEM"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("Truncate SQL queries to 200 chars"), std::string::npos);
  // Options that exclude others are listed as before, without their conflicts.
  EXPECT_NE(help.out.find("\n  -l,--list                   List available"), std::string::npos) << help.out;
  // The parser lists an option's conflicts after it only when its value text is empty, and the
  // parser gave every option without a value text a single space, so no "Excludes" line appears.
  EXPECT_EQ(help.out.find("Excludes"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("\n  --cursor-file FILE          Print only"), std::string::npos) << help.out;
  // The footer closes the help after a blank line, and the help text ends with one final newline.
  EXPECT_TRUE(help.out.ends_with(
      "\n\nWithout --from, --to, --period or --timestamp: the last hour (--period 1h).\n"
      "Times for --from and --to: YYYY-MM-DD [HH:MM[:SS]], YYYY-MM-DDTHH:MM[:SS],\n"
      "  @UNIX-TIME, now, today, yesterday, tomorrow (local midnight), HH:MM[:SS]\n"
      "  (today), or -/+ a duration from now (-2h, -1d12h, +30m; units w d h m s).\n"
      "--since and --until are the same as --from and --to.\n"
      "--summary --openmetrics [--output FILE]: counts per account for a textfile collector.\n"
      "--late-window DURATION (with --follow or --cursor-file): how long after the time\n"
      "  in its name a snapshot may land and still be printed (default 1h, at most 1d).\n"
      "Environment: TZ, KVO_LOG, NO_COLOR.\nManual: man kvo-read-snapshot\n"
      "Exit status: 0 output written, 1 the run failed, 2 usage error.\n"))
      << help.out;
}

// The output options given choose one output: the first in the table of outputs.
TEST(ReaderCli, FirstOutputGivenWins) {
  // chosen() walks the table of outputs in order (json-lines, follow, sql item, list, stats,
  // summary, digest, snapshots). It returns the first kind that was given, or the snapshots row,
  // whose option has no names. For example, "-l --snap-sql-item 0 --digest" picks SqlItem because
  // its row comes before the list row.
  const std::vector<std::pair<std::vector<std::string>, OutputKind>> cases = {
      {{}, OutputKind::Snapshots},
      {{"-j", "--compact"}, OutputKind::Snapshots},
      {{"--digest"}, OutputKind::Digest},
      {{"--digest", "--summary"}, OutputKind::Summary},
      {{"--summary", "--stats"}, OutputKind::Stats},
      {{"--stats", "-l"}, OutputKind::List},
      {{"-l", "--snap-sql-item", "0", "--digest"}, OutputKind::SqlItem},
      {{"-f"}, OutputKind::Follow},
      {{"-f", "--json-lines"}, OutputKind::JsonLines},
  };
  for (const auto& [args, expected] : cases) {
    const auto r = parse(args);
    ASSERT_TRUE(std::holds_alternative<ReaderCli>(r)) << std::get<CommandLineExit>(r).err;
    EXPECT_EQ(std::get<ReaderCli>(r).chosen(), expected) << (args.empty() ? "" : args[0]);
  }
}

}  // namespace
}  // namespace kvostats
