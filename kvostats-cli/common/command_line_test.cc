#include "kvostats-cli/common/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kvostats {
namespace {

struct Parsed {
  std::optional<CommandLineExit> stop;
  bool flag = false;
  std::optional<std::string> text;
  std::string count = "1";
};

Parsed parse(std::vector<std::string> args) {
  CLI::App app("test", "prog");
  Parsed p;
  app.add_flag("-f,--flag", p.flag);
  app.add_option("-t,--text", p.text);
  app.add_option("--count", p.count)->check(strict_unsigned());
  allow_each_option_once(app);
  args.insert(args.begin(), "prog");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  p.stop = parse_command_line(app, static_cast<int>(argv.size()), argv.data());
  return p;
}

TEST(CommandLine, EmptyValueAfterEqualsIsTheValue) {
  const Parsed empty = parse({"--text=", "--flag"});
  ASSERT_FALSE(empty.stop) << empty.stop->err;
  EXPECT_EQ(empty.text, "");  // not "--flag", which stays a flag
  EXPECT_TRUE(empty.flag);

  const Parsed separate = parse({"--text", "", "-f"});
  ASSERT_FALSE(separate.stop) << separate.stop->err;
  EXPECT_EQ(separate.text, "");

  const Parsed with_equals = parse({"--text==x", "--count=+3"});
  ASSERT_FALSE(with_equals.stop) << with_equals.stop->err;
  EXPECT_EQ(with_equals.text, "=x");
  EXPECT_EQ(with_equals.count, "+3");

  const Parsed absent = parse({"--flag"});
  ASSERT_FALSE(absent.stop);
  EXPECT_FALSE(absent.text);
}

TEST(CommandLine, UsageErrorsExitWithTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {"--count="}, {"--count=", "5"}, {"--count", "-1"}, {"--text=", "stray"},
      {"--text"}, {"--flag", "--flag"}, {"--text", "a", "--text=b"}, {"--bogus="},
  };
  for (const auto& args : cases) {
    const Parsed p = parse(args);
    ASSERT_TRUE(p.stop) << ::testing::PrintToString(args);
    EXPECT_EQ(p.stop->status, 2) << ::testing::PrintToString(args);
    EXPECT_NE(p.stop->err, "") << ::testing::PrintToString(args);
  }
}

}  // namespace
}  // namespace kvostats
