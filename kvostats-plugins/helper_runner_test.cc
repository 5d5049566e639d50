/*
 * Tests run_helper against small shell scripts written into a temporary directory. It covers
 * captured streams, arguments, inherited environment and directory, wait statuses, draining of
 * large output, the time limit with its group kill, concurrent runs, spawn and wait failures, and
 * that no descriptor or child is left behind.
 */
#include "kvostats-plugins/helper_runner.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kvostats-core/testing/process_watch.h"
#include "kvostats-core/testing/test_support.h"
#include "kvostats-plugins/wait_status.h"

namespace kvostats {
namespace {

using testing::TempDir;

// Prepends the "#!/bin/sh" line and makes the file executable by default; passing 0644 gives a
// script the kernel refuses to run.
std::string script(const TempDir& dir, const std::string& name, const std::string& body, mode_t mode = 0755) {
  const auto path = dir / name;
  testing::write_file(path, "#!/bin/sh\n" + body, mode);
  return path.string();
}

std::size_t open_fd_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// True when this process has no child left to reap.
bool no_zombie_children() {
  int status;
  // WNOHANG makes the call return at once: 0 means children exist but none has ended, and ECHILD
  // means there are none; a positive pid means a leftover child was just reaped.
  const pid_t r = ::waitpid(-1, &status, WNOHANG);
  return r == 0 || (r < 0 && errno == ECHILD);
}

TEST(HelperRunner, CapturesOutputArgumentsAndStatus) {
  TempDir dir;
  ::setenv("KVO_RUNNER_PROBE", "inherited", 1);
  // Each of $0 and the arguments is followed by "|", so the empty argument shows as "||" and "a b"
  // stays one argument. Echoing KVO_RUNNER_PROBE, set in this process just before, shows the
  // environment is inherited, and pwd shows the working directory is.
  const std::string echo = script(dir, "echo",
                                  "printf '%s|' \"$0\" \"$@\"; echo \"$KVO_RUNNER_PROBE\"; pwd\n"
                                  "echo 'to err' >&2\n");
  const auto r = run_helper(echo, {"a b", "", "--x=1"}, 2);
  ::unsetenv("KVO_RUNNER_PROBE");
  ASSERT_TRUE(r.has_value()) << r.error().one_line();
  EXPECT_EQ(r->out, echo + "|a b||--x=1|inherited\n" + std::filesystem::current_path().string() + "\n");
  EXPECT_EQ(r->err, "to err\n");
  EXPECT_EQ(r->status, 0);

  struct Case {
    std::string body;
    std::string status_text;
  };
  // The kill cases make the shell die by its own signal, so the status is a signal status, not an
  // exit code.
  const std::vector<Case> cases = {
      {"exit 0\n", "exit status: 0"},
      {"exit 3\n", "exit status: 3"},
      {"kill -9 $$\n", "signal: 9 (SIGKILL)"},
      {"kill -TERM $$\n", "signal: 15 (SIGTERM)"},
  };
  for (const Case& c : cases) {
    const auto out = run_helper(script(dir, "ends", c.body), {}, 2);
    ASSERT_TRUE(out.has_value()) << out.error().one_line();
    EXPECT_EQ(out->out, "");
    EXPECT_EQ(out->err, "");
    EXPECT_EQ(wait_status_text(out->status), c.status_text) << c.body;
  }
}

TEST(HelperRunner, DrainsBothStreamsWhateverTheOrder) {
  TempDir dir;
  // Far more than a pipe buffer on standard error before anything on standard output.
  const std::string flood = script(dir, "flood",
                                   "head -c 3000000 /dev/zero | tr '\\000' e >&2\n"
                                   "head -c 200000 /dev/zero | tr '\\000' o\n");
  // If the runner read standard output to its end before standard error, the helper would block on
  // a full error pipe and the run would hit the 2 s limit.
  const auto r = run_helper(flood, {}, 2);
  ASSERT_TRUE(r.has_value()) << r.error().one_line();
  EXPECT_EQ(r->err, std::string(3000000, 'e'));
  EXPECT_EQ(r->out, std::string(200000, 'o'));
  EXPECT_EQ(r->status, 0);
}

TEST(HelperRunner, KillsAHelperThatOutlivesItsLimit) {
  TempDir dir;
  const std::string left = (dir / "left").string();
  struct Case {
    std::string name;
    std::string body;  // writes the id of the process that holds the output to "left"
  };
  // In the first case the helper itself becomes the sleep. In the second it exits at once while
  // its background sleep still holds the inherited output, so the runner waits until the limit and
  // has to kill the whole group.
  const std::vector<Case> cases = {
      {"sleeps", "echo started\necho $$ >'" + left + "'\nexec sleep 20\n"},
      {"exits, its background child holding the output", "(exec sleep 20) &\necho $! >'" + left + "'\nexit 0\n"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(left);
    const std::string helper = script(dir, "helper", c.body);
    const auto begin = std::chrono::steady_clock::now();
    const auto r = run_helper(helper, {}, 1);
    const auto took = std::chrono::steady_clock::now() - begin;
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().one_line(), helper + " timed out after 1s") << c.name;
    EXPECT_LT(took, std::chrono::seconds(2)) << c.name;
    EXPECT_TRUE(testing::ends_within(testing::pid_written_to(left), std::chrono::seconds(1))) << c.name;
  }

  const std::string sleeper = script(dir, "sleeper", "exec sleep 20\n");
  // With a limit of 0 the run times out at the first check, and the killed sleeper must still have
  // been reaped.
  const auto at_once = run_helper(sleeper, {}, 0);
  ASSERT_FALSE(at_once.has_value());
  EXPECT_EQ(at_once.error().one_line(), sleeper + " timed out after 0s");
  EXPECT_TRUE(no_zombie_children());
}

TEST(HelperRunner, HelpersRunAtOnceFromSeveralThreads) {
  TempDir dir;
  const std::string echo = script(dir, "echo", "sleep 0.2\nprintf '%s' \"$1\"\nprintf '%s' \"$1\" >&2\n");
  constexpr int COUNT = 8;
  // Each thread writes only its own slot, and the jthreads join when the inner block closes,
  // before any result is read.
  std::vector<Result<HelperOutput>> results(COUNT);
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < COUNT; ++i) {
      // The script's sleep keeps the runs overlapping, and each argument carries its index, so
      // output crossed between concurrent runs would show as a wrong text.
      threads.emplace_back([&, i] { results[i] = run_helper(echo, {"run " + std::to_string(i)}, 10); });
    }
  }
  for (int i = 0; i < COUNT; ++i) {
    ASSERT_TRUE(results[i].has_value()) << results[i].error().one_line();
    EXPECT_EQ(results[i]->out, "run " + std::to_string(i));
    EXPECT_EQ(results[i]->err, "run " + std::to_string(i));
    EXPECT_EQ(results[i]->status, 0);
  }
  EXPECT_TRUE(no_zombie_children());
}

TEST(HelperRunner, SpawnFailures) {
  TempDir dir;
  const std::string missing = (dir / "missing").string();
  const std::string not_executable = script(dir, "plain", "exit 0\n", 0644);
  struct Case {
    std::string program;
    std::string error;
  };
  const std::vector<Case> cases = {
      {missing, "failed to spawn " + missing + ": No such file or directory (os error 2)"},
      {not_executable, "failed to spawn " + not_executable + ": Permission denied (os error 13)"},
  };
  for (const Case& c : cases) {
    const auto r = run_helper(c.program, {}, 2);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().one_line(), c.error);
  }
}

TEST(HelperRunner, WaitsForWhoeverStillHoldsTheOutput) {
  TempDir dir;
  // The background subshell inherits standard output and writes a second after the helper exits;
  // "late" is still captured because reading goes on until every holder of the pipe has closed it.
  const std::string parent = script(dir, "parent", "(sleep 1; echo late) &\necho early\nexit 0\n");
  const auto r = run_helper(parent, {}, 5);
  ASSERT_TRUE(r.has_value()) << r.error().one_line();
  EXPECT_EQ(r->out, "early\nlate\n");
  EXPECT_EQ(r->status, 0);
}

TEST(HelperRunner, ReportsAFailedCheckOnTheChild) {
  TempDir dir;
  const std::string quick = script(dir, "quick", "exit 0\n");
  // The kernel reaps the helper itself, so the check fails.
  const auto r = [&] {
    const testing::ChildrenReapedByKernel reaped;
    return run_helper(quick, {}, 2);
  }();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().one_line(), "failed to wait for helper: No child processes (os error 10)");
}

TEST(HelperRunner, LeavesNoDescriptorOrChildBehind) {
  TempDir dir;
  const std::string ok = script(dir, "ok", "echo fine\nexit 4\n");
  const std::string sleeper = script(dir, "sleeper", "exec sleep 20\n");
  const std::string missing = (dir / "missing").string();
  (void)run_helper(ok, {}, 2);  // warm up whatever the runtime opens once
  // The baseline is taken after one warm-up run, so descriptors the runtime opens only once are
  // not counted as leaks.
  const std::size_t before = open_fd_count();
  // A success, two timeouts and a spawn failure: each path must leave the descriptor count
  // unchanged.
  EXPECT_TRUE(run_helper(ok, {}, 2).has_value());
  EXPECT_FALSE(run_helper(sleeper, {}, 1).has_value());
  EXPECT_FALSE(run_helper(sleeper, {}, 0).has_value());
  EXPECT_FALSE(run_helper(missing, {}, 2).has_value());
  EXPECT_EQ(open_fd_count(), before);
  EXPECT_TRUE(no_zombie_children());
}

}  // namespace
}  // namespace kvostats
