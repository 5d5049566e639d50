/*
 * Checks, in forked processes, that kill_child_groups_on_early_end makes a process ending by a
 * catchable fatal signal or by exit() kill its children's groups, including a background process a
 * child left behind. A signal ignored from the start stays ignored. It also checks that slots run
 * out after CHILD_GROUP_SLOTS reservations and return when one is released.
 */
#include "kvostats-core/base/child_groups.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kvostats-core/base/child_process.h"
#include "kvostats-core/testing/process_watch.h"
#include "kvostats-core/testing/test_support.h"

namespace kvostats {
namespace {

using testing::ends_within;
using testing::pid_written_to;
using testing::TempDir;

TEST(ChildGroups, ProcessEndingEarlyTakesItsChildrenWithIt) {
  TempDir dir;
  const auto started = dir / "started";
  const auto left = dir / "left";
  // The child leaves a background process in its group, which only the group
  // kill reaches, and then sleeps.
  testing::write_file(dir / "child",
                      "#!/bin/sh\n(exec sleep 30) &\necho $! >'" + left.string() + "'\necho $$ >'" +
                          started.string() + "'\nexec sleep 30\n",
                      0755);
  struct Case {
    int signal_number;         // 0: the process calls exit()
    bool ignored_from_start;  // the process starts with the signal ignored
  };
  std::vector<Case> cases = {
      {SIGTERM, false}, {SIGINT, false},  {SIGHUP, false},   {SIGQUIT, false},  {SIGUSR1, false},
      {SIGUSR2, false}, {SIGALRM, false}, {SIGPIPE, false},  {SIGABRT, false},  {SIGXCPU, false},
      {SIGIO, false},   {SIGRTMIN, false}, {SIGRTMAX, false}, {0, false},
      // An ignored signal changes nothing; SIGTERM then ends the process.
      {SIGUSR1, true},  {SIGQUIT, true},
  };
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // A sanitizer keeps its own handler for a fault and ends the process its own way.
  cases.push_back({SIGSEGV, false});
#endif
  for (const Case& c : cases) {
    const std::string label = std::to_string(c.signal_number) + (c.ignored_from_start ? " ignored" : "");
    std::filesystem::remove(started);
    std::filesystem::remove(left);
    // Each case forks a process of its own, which can then die by the signal without ending the
    // test.
    const pid_t process = ::fork();
    ASSERT_GE(process, 0);
    if (process == 0) {
      // No core files from the signals whose default action dumps core.
      const rlimit no_core{0, 0};
      ::setrlimit(RLIMIT_CORE, &no_core);
      // Ignored before the handlers are installed, so end_by_signal_on leaves it ignored.
      if (c.ignored_from_start) ::signal(c.signal_number, SIG_IGN);
      kill_child_groups_on_early_end();
      auto child = ChildProcess::spawn((dir / "child").string(), {});
      if (!child) ::_exit(100);
      // Exits only once the child has written its pid, so its group is listed when the exit
      // handler runs.
      if (c.signal_number == 0 && pid_written_to(started) > 0) std::exit(0);
      for (;;) ::pause();
    }
    const pid_t child = pid_written_to(started);
    const pid_t background = pid_written_to(left);
    int ending_signal = c.signal_number;
    if (c.signal_number != 0) ::kill(process, c.signal_number);
    if (c.ignored_from_start) {
      // The ignored signal must leave the process running and the background sleep alive; SIGTERM
      // then ends it.
      EXPECT_FALSE(ends_within(process, std::chrono::milliseconds(200))) << label;
      EXPECT_FALSE(ends_within(background, std::chrono::milliseconds(1))) << label;
      ending_signal = SIGTERM;
      ::kill(process, ending_signal);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(process, &status, 0), process);
    if (ending_signal != 0) {
      // The process must die by the very signal, as its default action would, not by exiting.
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == ending_signal) << label << " " << status;
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    ASSERT_GT(child, 0) << label;
    ASSERT_GT(background, 0) << label;
    // Both sleeps last 30 seconds, so ending within one means the group kill reached them.
    EXPECT_TRUE(ends_within(child, std::chrono::seconds(1))) << label;
    EXPECT_TRUE(ends_within(background, std::chrono::seconds(1))) << label;
  }
}

TEST(ChildGroups, SlotsRunOutAndComeBack) {
  std::vector<ChildGroupSlot> held;
  for (std::size_t i = 0; i < CHILD_GROUP_SLOTS; ++i) {
    auto slot = ChildGroupSlot::reserve();
    ASSERT_TRUE(slot.has_value()) << i;
    held.push_back(std::move(*slot));
  }
  // Popping the last slot destroys it, and its destructor gives the place back.
  EXPECT_EQ(ChildGroupSlot::reserve().error(), OsError{EAGAIN});
  held.pop_back();
  EXPECT_TRUE(ChildGroupSlot::reserve().has_value());
}

}  // namespace
}  // namespace kvostats
