#include "kvostats-cli/bin/novix_top/top_cli.h"

#include <gtest/gtest.h>

#include <vector>

namespace kvostats {
namespace {

std::variant<TopCli, CommandLineExit> parse(std::vector<std::string> args) {
  args.insert(args.begin(), "novix-top");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  return parse_top_cli(static_cast<int>(argv.size()), argv.data());
}

TEST(TopCli, DefaultsAndEveryOption) {
  const auto defaults = std::get<TopCli>(parse({}));
  EXPECT_FALSE(defaults.json);
  EXPECT_EQ(defaults.max, 25u);
  EXPECT_EQ(defaults.order_by, "cpu");

  const auto r = parse({"-j", "--hide-mysql", "-u", "bo", "--domain=example", "--max", "+7", "-o", "mysql_cpu",
                        "--domains"});
  ASSERT_TRUE(std::holds_alternative<TopCli>(r)) << std::get<CommandLineExit>(r).err;
  const TopCli& cli = std::get<TopCli>(r);
  EXPECT_TRUE(cli.json && cli.hide_mysql && cli.domains);
  EXPECT_EQ(cli.username, "bo");
  EXPECT_EQ(cli.domain, "example");
  EXPECT_EQ(cli.max, 7u);
  EXPECT_EQ(cli.order_by, "mysql_cpu");
  EXPECT_EQ(std::get<TopCli>(parse({"--for-reseller=bob", "--max=18446744073709551615"})).max, UINT64_MAX);
}

TEST(TopCli, UsageErrorsExitWithTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {"--max", "-1"}, {"--max", "1.5"}, {"--max", "abc"}, {"--max", " 7"},
      {"--max", "18446744073709551616"}, {"--username", "a", "--for-reseller", "b"},
      {"-j", "-j"}, {"--max", "1", "--max", "2"}, {"extra"}, {"--order-by"},
  };
  for (const auto& args : cases) {
    const auto r = parse(args);
    ASSERT_TRUE(std::holds_alternative<CommandLineExit>(r)) << args[0];
    EXPECT_EQ(std::get<CommandLineExit>(r).status, 2) << args[0];
  }
}

TEST(TopCli, HelpAndVersion) {
  const auto version = std::get<CommandLineExit>(parse({"--version"}));
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "novix-top 3.0.0\n");
  const auto help = std::get<CommandLineExit>(parse({"-h"}));
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Include per-domain usage for isolated accounts (NVX-6819)"), std::string::npos);
}

}  // namespace
}  // namespace kvostats
