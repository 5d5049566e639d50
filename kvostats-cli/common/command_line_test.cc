/*
 * Tests parse_command_line on a small app with a flag, an optional text and a count checked by
 * strict_unsigned, under allow_each_option_once. Each case goes through parse(), which builds a
 * fresh app and an argv led by "prog". When parsing ends the run, with a usage error or help,
 * `stop` carries the exit status and the texts for standard output and standard error. Otherwise
 * `stop` stays empty and the parsed values sit in the other fields.
 */
#include "kvostats-cli/common/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kvostats {
namespace {

// What one parse leaves behind, with the option values bound by reference to these fields.
struct Parsed {
  std::optional<CommandLineExit> stop;
  bool flag = false;
  std::optional<std::string> text;
  // Kept as text, so a test sees the exact accepted spelling (such as "+3") rather than a
  // converted number.
  std::string count = "1";
};

// A new app per call, so the once-only rule and the bound fields never carry over from one case to
// the next.
Parsed parse(std::vector<std::string> args) {
  CLI::App app("test", "prog");
  Parsed p;
  app.add_flag("-f,--flag", p.flag);
  app.add_option("-t,--text", p.text);
  app.add_option("--count", p.count)->check(strict_unsigned());
  allow_each_option_once(app);
  // The program name becomes argv[0]; it is the "prog" that starts every usage error and the help
  // hint.
  args.insert(args.begin(), "prog");
  std::vector<char*> argv;
  // The pointers reach into the strings of `args`, which outlives the parse below.
  for (auto& a : args) argv.push_back(a.data());
  p.stop = parse_command_line(app, static_cast<int>(argv.size()), argv.data());
  return p;
}

TEST(CommandLine, EmptyValueAfterEqualsIsTheValue) {
  const Parsed empty = parse({"--text=", "--flag"});
  // The message is streamed only when the assertion fails, that is when `stop` holds a value and
  // `err` can be read.
  ASSERT_FALSE(empty.stop) << empty.stop->err;
  EXPECT_EQ(empty.text, "");  // not "--flag", which stays a flag
  EXPECT_TRUE(empty.flag);

  const Parsed separate = parse({"--text", "", "-f"});
  ASSERT_FALSE(separate.stop) << separate.stop->err;
  EXPECT_EQ(separate.text, "");

  // The value is split at the first '=' only, so "--text==x" gives "=x"; "+3" passes
  // strict_unsigned and is kept as written.
  const Parsed with_equals = parse({"--text==x", "--count=+3"});
  ASSERT_FALSE(with_equals.stop) << with_equals.stop->err;
  EXPECT_EQ(with_equals.text, "=x");
  EXPECT_EQ(with_equals.count, "+3");

  // An option not given leaves the optional empty, unlike "--text=", which gives the empty text.
  const Parsed absent = parse({"--flag"});
  ASSERT_FALSE(absent.stop);
  EXPECT_FALSE(absent.text);
}

// Every usage error gives status 2, nothing on standard output, and on standard error one line
// naming the problem and a second line with the help hint.
TEST(CommandLine, UsageErrorsNameTheFirstProblemInTwoLines) {
  struct Case {
    std::vector<std::string> args;
    std::string problem;
  };
  // Only the first problem is reported: "--flag=1" before "--bogus" names the flag and the reverse
  // order names "--bogus". Unknown long names get a nearest-option hint, a single dash before a
  // long name is suggested its double-dash form, and once-only counts "-ff" and mixed spellings of
  // one option as repeats.
  const std::vector<Case> cases = {
      {{"--count="}, "--count takes a whole number from 0 to 18446744073709551615, not ''"},
      {{"--count=", "5"}, "--count takes a whole number from 0 to 18446744073709551615, not ''"},
      {{"--count", "-1"}, "--count takes a whole number from 0 to 18446744073709551615, not '-1'"},
      {{"--count", "\xff"}, "--count takes a whole number from 0 to 18446744073709551615, not '\xef\xbf\xbd'"},
      {{"--text=", "stray"}, "unexpected argument 'stray'"},
      {{"--flag", "--", "--text"}, "unexpected argument '--text'"},
      {{"--text"}, "option '--text' requires an argument"},
      {{"-f", "-t"}, "option '--text' requires an argument"},
      {{"--flag", "--flag"}, "option '--flag' given more than once"},
      {{"-ff"}, "option '--flag' given more than once"},
      {{"--text", "a", "--text=b"}, "option '--text' given more than once"},
      {{"-ta", "--count", "x", "-t", "b"}, "--count takes a whole number from 0 to 18446744073709551615, not 'x'"},
      // A flag is on by being given: no value, not even one that reads as false.
      {{"--flag=maybe"}, "option '--flag' doesn't allow an argument"},
      {{"--flag=no"}, "option '--flag' doesn't allow an argument"},
      {{"--flag=false"}, "option '--flag' doesn't allow an argument"},
      {{"--flag=0"}, "option '--flag' doesn't allow an argument"},
      {{"--flag=yes"}, "option '--flag' doesn't allow an argument"},
      {{"--flag="}, "option '--flag' doesn't allow an argument"},
      {{"--flag=99999999999999999999"}, "option '--flag' doesn't allow an argument"},
      {{"--text", "x", "--flag=1", "--bogus"}, "option '--flag' doesn't allow an argument"},
      {{"--bogus", "--flag=1"}, "unrecognized option '--bogus'"},
      {{"--bogus="}, "unrecognized option '--bogus'"},
      {{"--flga"}, "unrecognized option '--flga'; did you mean '--flag'?"},
      {{"--cont=3"}, "unrecognized option '--cont'; did you mean '--count'?"},
      {{"--te", "x"}, "unrecognized option '--te'; did you mean '--text'?"},
      {{"-flag"}, "unrecognized option '-flag'; did you mean '--flag'?"},
      {{"-flag=1"}, "unrecognized option '-flag=1'; did you mean '--flag'?"},
      {{"-fx"}, "unrecognized option '-fx'"},
      {{"-f=1"}, "unrecognized option '-f=1'"},
      {{"---flag"}, "unrecognized option '---flag'"},
      {{"-5"}, "unrecognized option '-5'"},
  };
  for (const auto& c : cases) {
    const Parsed p = parse(c.args);
    // PrintToString labels each failure with the arguments of its case.
    ASSERT_TRUE(p.stop) << ::testing::PrintToString(c.args);
    EXPECT_EQ(p.stop->status, 2) << ::testing::PrintToString(c.args);
    EXPECT_EQ(p.stop->out, "");
    EXPECT_EQ(p.stop->err, "prog: " + c.problem + "\nTry 'prog --help' for more information.\n")
        << ::testing::PrintToString(c.args);
  }
}

// An option that takes a value takes the next argument whole, even when that argument reads as an
// option with a value.
TEST(CommandLine, FlagTextTakenAsAValueIsNoError) {
  const Parsed p = parse({"--text", "--flag=no", "--flag"});
  ASSERT_FALSE(p.stop) << p.stop->err;
  EXPECT_EQ(p.text, "--flag=no");
  EXPECT_TRUE(p.flag);
}

// Help ends the run with status 0 and the option list on standard output, whatever follows it.
TEST(CommandLine, HelpWinsOverWhatFollowsIt) {
  for (const std::string after : {"--bogus", "--flag=no"}) {
    const Parsed p = parse({"--help", after});
    ASSERT_TRUE(p.stop) << after;
    EXPECT_EQ(p.stop->status, 0) << after;
    EXPECT_EQ(p.stop->err, "") << after;
    EXPECT_NE(p.stop->out.find("--count"), std::string::npos) << after;
  }
}

}  // namespace
}  // namespace kvostats
