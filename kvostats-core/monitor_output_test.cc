#include "kvostats-core/monitor_output.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kvostats {
namespace {

TEST(MonitorOutput, SizeRule) {
  const struct {
    std::string_view text;
    double expected;
  } cases[] = {
      {"0", 0},          {"12", 12},     {"2.5", 2.5},        {"-3", -3},           {"+4", 4},
      {"1e3", 1000},     {".5", 0.5},    {"5.", 5},           {"10K", 10240},       {"2.5k", 2560},
      {"1M", 1048576},   {"3m", 3145728}, {"1G", 1073741824}, {"0.5g", 536870912},  {"5T", 0},
      {"K", 0},          {"", 0},        {"abc", 0},          {"1KK", 0},           {"inf", 0},
      {"nan", 0},        {"0x10", 0},    {" 5", 0},           {"5 ", 0},            {"1e", 0},
      {"--1", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_size(c.text), c.expected) << c.text;
  EXPECT_EQ(parse_size("1e400"), std::numeric_limits<double>::infinity());
}

TEST(MonitorOutput, LineFields) {
  const struct {
    std::string_view line;
    DbQuellorStats expected;
  } cases[] = {
      // CPU: the first figure when above zero, else the second; junk counts as 0.
      {"u 0/5 0 0 -", {"-", 5, 0, 0}},
      {"u 7/5 0 0 -", {"-", 7, 0, 0}},
      {"u -1/5 0 0 -", {"-", 5, 0, 0}},
      {"u x/5/9 0 0 -", {"-", 5, 0, 0}},
      {"u 3 0 0 -", {"-", 3, 0, 0}},
      {"u 0 0 0 -", {"-", 0, 0, 0}},
      {"u abc 0 0 -", {"-", 0, 0, 0}},
      // READ and WRITE: each the first size when above zero, else the second; io is their sum.
      {"u 0/5 10K/0 1M/2M cpu/1700000000", {"cpu", 5, 10240 + 1048576, 1700000000}},
      {"u 0 0/1K 0/2k -", {"-", 0, 3072, 0}},
      {"u 0 5T/1K 1x -", {"-", 0, 1024, 0}},
      // Restriction: the cause by the first word found, the time after the last "/".
      {"u 0 0 0 io/123", {"unknown", 0, 0, 123}},
      {"u 0 0 0 cpu", {"cpu", 0, 0, 0}},
      {"u 0 0 0 read/write/-42", {"read", 0, 0, -42}},
      {"u 0 0 0 write/+9", {"write", 0, 0, 9}},
      {"u 0 0 0 cpu/read/12x", {"cpu", 0, 0, 0}},
      {"u 0 0 0 --", {"unknown", 0, 0, 0}},
      // Fields after the fifth are ignored; any run of white space separates.
      {"  u\t0/1   0\xC2\xA0" "0 -  extra more", {"-", 1, 0, 0}},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_monitor_line(c.line);
    ASSERT_TRUE(parsed.has_value()) << c.line;
    EXPECT_EQ(parsed->user, "u") << c.line;
    EXPECT_EQ(parsed->stats, c.expected) << c.line;
  }
  EXPECT_FALSE(parse_monitor_line("u 1 2 3").has_value());
  EXPECT_FALSE(parse_monitor_line("").has_value());
}

TEST(MonitorOutput, HeavierLineWins) {
  UsageMap usage{{"kept", {"-", 50, 100, 0}}, {"replaced", {"-", 50, 100, 0}}};
  merge_monitor_output(usage,
                       "USER CPU READ WRITE RESTRICT\r\n"
                       "kept 10 50 0 cpu/1\r\n"
                       "replaced 10 200 0 -\n"
                       "new 1 0 0 read/5\n"
                       "short 1 2\n"
                       "twice 5 1 0 cpu/1\n"
                       "twice 4 0 0 -\n"
                       "twice 4 9 0 write/2\n");
  EXPECT_EQ(usage.at("kept"), (DbQuellorStats{"-", 50, 100, 0}));
  EXPECT_EQ(usage.at("replaced"), (DbQuellorStats{"-", 10, 200, 0}));
  EXPECT_EQ(usage.at("new"), (DbQuellorStats{"read", 1, 0, 5}));
  EXPECT_EQ(usage.at("twice"), (DbQuellorStats{"write", 4, 9, 2}));
  EXPECT_FALSE(usage.contains("short"));
  EXPECT_FALSE(usage.contains("USER"));
  EXPECT_EQ(usage.size(), 4u);
}

TEST(MonitorOutput, IdleLineAddsDefaults) {
  // A user first met with nothing to report still gets an entry.
  UsageMap usage;
  merge_monitor_output(usage, "heading\nidle 0 0 0 cpu/77\n");
  EXPECT_EQ(usage.at("idle"), (DbQuellorStats{"-", 0, 0, 0}));
  merge_monitor_output(usage, "only a heading line with many fields");
  EXPECT_EQ(usage.size(), 1u);
}

}  // namespace
}  // namespace kvostats
