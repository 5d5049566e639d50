/*
 * Runs small shell scripts written to a temporary directory through run_program and checks each
 * outcome. Both streams and the status are captured, and no stray descriptor is inherited. A
 * timeout returns promptly with partial output, a failed reap is WaitFailed, and a missing program
 * is NotStarted.
 */
#include "kvostats-core/base/program_runner.h"

#include <fcntl.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kvostats-core/base/unique_fd.h"
#include "kvostats-core/testing/process_watch.h"
#include "kvostats-core/testing/test_support.h"

namespace kvostats {
namespace {

using testing::TempDir;
using testing::write_file;

// Standard input comes from the null device, so a script's `read` sees end of input at once and
// the first script prints "stdin empty".
const SpawnOptions NULL_INPUT{.input = SpawnOptions::Input::NullDevice};

TEST(ProgramRunner, CapturesBothStreamsAndStatus) {
  TempDir dir;
  // More than a pipe buffer on standard error before anything on standard output.
  write_file(dir / "tool",
             "#!/bin/sh\nhead -c 200000 /dev/zero | tr '\\0' e >&2\nread line || echo \"stdin empty\"\n"
             "printf '%s|' \"$@\"\nexit 3\n",
             0755);
  // No shell splits the arguments, so "a b" stays one word and comes back as "a b|". Exit code 3
  // is no failure and must come back in the raw status.
  const auto r = run_program((dir / "tool").string(), {"a b", "-c"}, TOOL_TIME_LIMIT_SECS, NULL_INPUT);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->out, "stdin empty\na b|-c|");
  EXPECT_EQ(r->err.size(), 200000u);
  EXPECT_TRUE(WIFEXITED(r->status));
  EXPECT_EQ(WEXITSTATUS(r->status), 3);
}

TEST(ProgramRunner, ToolSeesNoDescriptorOfTheCallerBeyondItsStreams) {
  TempDir dir;
  write_file(dir / "marker", "x");
  // Opened without close-on-exec on purpose, as a careless caller might.
  const UniqueFd leaky(::open((dir / "marker").c_str(), O_RDONLY));
  ASSERT_TRUE(leaky);
  write_file(dir / "lister", "#!/bin/sh\nfor f in /proc/$$/fd/*; do readlink \"$f\"; done\n", 0755);
  const auto r = run_program((dir / "lister").string(), {}, TOOL_TIME_LIMIT_SECS, NULL_INPUT);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->out.find((dir / "marker").string()), std::string::npos) << r->out;
  // Finding the pipe entries shows the listing itself ran, so the marker's absence is not merely
  // an empty output.
  EXPECT_NE(r->out.find("pipe:"), std::string::npos) << r->out;
}

TEST(ProgramRunner, ProgramOverItsLimitTimesOutWithWhatItWrote) {
  TempDir dir;
  const std::vector<std::string> bodies = {
      "echo partial\necho said >&2\nexec sleep 30\n",
      "echo partial\necho said >&2\n(exec sleep 30) &\nexit 0\n",  // done, its child holds the output
  };
  for (const std::string& body : bodies) {
    write_file(dir / "tool", "#!/bin/sh\n" + body, 0755);
    const auto begin = std::chrono::steady_clock::now();
    const auto r = run_program((dir / "tool").string(), {}, 1, NULL_INPUT);
    // With a 1-second limit, both bodies must return within 2 seconds, even when only the leftover
    // background child holds the pipes.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(2)) << body;
    ASSERT_FALSE(r.has_value()) << body;
    EXPECT_EQ(r.error().kind, RunFailure::Kind::TimedOut) << body;
    EXPECT_EQ(r.error().out, "partial\n") << body;
    EXPECT_EQ(r.error().err, "said\n") << body;
  }
}

// A child whose end cannot be checked has no status to give: that is a
// failure, never the success a zero status would claim.
TEST(ProgramRunner, FailedWaitIsAFailure) {
  TempDir dir;
  write_file(dir / "fails", "#!/bin/sh\necho output\nexit 3\n", 0755);
  const auto r = [&] {
    // Going by the expectations below, while this guard lives the reap fails with ECHILD, although
    // the script ran and wrote its output.
    const testing::ChildrenReapedByKernel reaped;
    return run_program((dir / "fails").string(), {}, TOOL_TIME_LIMIT_SECS, NULL_INPUT);
  }();
  // The message is built only when r unexpectedly holds a value, so reading r->status there is
  // defined.
  ASSERT_FALSE(r.has_value()) << "status " << r->status;
  EXPECT_EQ(r.error().kind, RunFailure::Kind::WaitFailed);
  EXPECT_EQ(r.error().os, OsError{ECHILD});
  EXPECT_EQ(r.error().out, "output\n");
}

TEST(ProgramRunner, MissingProgramIsNotStarted) {
  TempDir dir;
  const auto r = run_program((dir / "missing").string(), {}, TOOL_TIME_LIMIT_SECS, NULL_INPUT);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, RunFailure::Kind::NotStarted);
  EXPECT_EQ(r.error().os, OsError{ENOENT});
}

}  // namespace
}  // namespace kvostats
