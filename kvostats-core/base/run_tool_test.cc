/*
 * Runs shell scripts written into a temporary directory through run_tool. It checks that both
 * output streams and the exit status come back, and that no descriptor of the test process reaches
 * the tool. It also checks that a tool over its limit, or one that leaves a child holding its
 * output, returns killed by SIGKILL with a little slack past the limit.
 */
#include "kvostats-core/base/run_tool.h"

#include <fcntl.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kvostats-core/base/unique_fd.h"
#include "kvostats-core/testing/test_support.h"

namespace kvostats {
namespace {

using testing::TempDir;
using testing::write_file;

TEST(RunTool, CapturesBothStreamsAndStatus) {
  TempDir dir;
  // More than a pipe buffer on standard error before anything on standard output.
  write_file(dir / "tool",
             "#!/bin/sh\nhead -c 200000 /dev/zero | tr '\\0' e >&2\nread line || echo \"stdin empty\"\n"
             "printf '%s|' \"$@\"\nexit 3\n",
             0755);
  // The two arguments reach the script unsplit: printf prints "a b|-c|", so no shell parsed them.
  const auto r = run_tool((dir / "tool").string(), {"a b", "-c"}, TOOL_TIME_LIMIT_SECS);
  ASSERT_TRUE(r.has_value());
  // The script's read meets end of input at once, which shows standard input is the null device.
  EXPECT_EQ(r->out, "stdin empty\na b|-c|");
  EXPECT_EQ(r->err.size(), 200000u);
  EXPECT_TRUE(WIFEXITED(r->status));
  EXPECT_EQ(WEXITSTATUS(r->status), 3);
}

TEST(RunTool, ToolSeesNoDescriptorOfTheCallerBeyondItsStreams) {
  TempDir dir;
  write_file(dir / "marker", "x");
  // Opened without close-on-exec on purpose, as a careless caller might.
  const UniqueFd leaky(::open((dir / "marker").c_str(), O_RDONLY));
  ASSERT_TRUE(leaky);
  write_file(dir / "lister", "#!/bin/sh\nfor f in /proc/$$/fd/*; do readlink \"$f\"; done\n", 0755);
  const auto r = run_tool((dir / "lister").string(), {}, TOOL_TIME_LIMIT_SECS);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->out.find((dir / "marker").string()), std::string::npos) << r->out;
  // The pipes of the output streams must be listed, which shows the listing itself ran.
  EXPECT_NE(r->out.find("pipe:"), std::string::npos) << r->out;
}

TEST(RunTool, ToolOverItsLimitComesBackKilled) {
  TempDir dir;
  const std::vector<std::string> bodies = {
      "echo partial\nexec sleep 30\n",
      "echo partial\n(exec sleep 30) &\nexit 0\n",  // the tool is done, its child holds the output
  };
  for (const std::string& body : bodies) {
    write_file(dir / "tool", "#!/bin/sh\n" + body, 0755);
    const auto begin = std::chrono::steady_clock::now();
    const auto r = run_tool((dir / "tool").string(), {}, 1);
    // With a one-second limit, both bodies, which would otherwise sleep thirty seconds, must
    // return within two.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(2)) << body;
    ASSERT_TRUE(r.has_value()) << body;
    EXPECT_EQ(r->out, "partial\n") << body;
    EXPECT_TRUE(WIFSIGNALED(r->status) && WTERMSIG(r->status) == SIGKILL) << body;
  }
}

}  // namespace
}  // namespace kvostats
