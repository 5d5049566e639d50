#include "kvostats-cli/bin/kvo_read_snapshot/reader_cli.h"

#include <gtest/gtest.h>

#include <vector>

namespace kvostats {
namespace {

std::variant<Cli, CommandLineExit> parse(std::vector<std::string> args) {
  args.insert(args.begin(), "kvo-read-snapshot");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  return parse_reader_cli(static_cast<int>(argv.size()), argv.data());
}

TEST(ReaderCli, ParsesEveryOptionForm) {
  const auto r = parse({"--from=2024-03-05", "--to", "2024-03-06 12:00", "-p", "2d", "--timestamp",
                        "-5", "--id", "+1000", "-u", "alice", "-lj", "-o", "out.txt", "--compact",
                        "--snap-sql-item", "+3", "--stats"});
  ASSERT_TRUE(std::holds_alternative<Cli>(r)) << std::get<CommandLineExit>(r).err;
  const Cli& cli = std::get<Cli>(r);
  EXPECT_EQ(cli.from, "2024-03-05");
  EXPECT_EQ(cli.to, "2024-03-06 12:00");
  EXPECT_EQ(cli.period, "2d");
  EXPECT_EQ(cli.timestamp, -5);
  EXPECT_EQ(cli.id, 1000u);
  EXPECT_EQ(cli.user, "alice");
  EXPECT_TRUE(cli.list && cli.json && cli.compact && cli.stats);
  EXPECT_EQ(cli.output, "out.txt");
  EXPECT_EQ(cli.snap_sql_item, 3u);
}

TEST(ReaderCli, UsageErrorsExitWithTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {"--id", "4294967296"}, {"--id", "-1"},          {"--id", " 7"},
      {"--snap-sql-item", "-1"}, {"--snap-sql-item", "0x10"}, {"--timestamp", "1.5"},
      {"--timestamp", "9223372036854775808"}, {"--bogus"}, {"positional"},
      {"--json", "--json"}, {"--id", "1", "--id", "2"}, {"--from"},
  };
  for (const auto& args : cases) {
    const auto r = parse(args);
    ASSERT_TRUE(std::holds_alternative<CommandLineExit>(r)) << args[0];
    const auto& stop = std::get<CommandLineExit>(r);
    EXPECT_EQ(stop.status, 2) << args[0];
    EXPECT_FALSE(stop.err.empty());
    EXPECT_TRUE(stop.out.empty());
  }
}

TEST(ReaderCli, HelpAndVersionOnStandardOutput) {
  const auto version = std::get<CommandLineExit>(parse({"-V"}));
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "kvo-read-snapshot 3.0.0\n");
  const auto help = std::get<CommandLineExit>(parse({"--help"}));
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--snap-sql-item SNAP_SQL_ITEM"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("Truncate SQL queries to 200 chars"), std::string::npos);
}

}  // namespace
}  // namespace kvostats
