/*
 * Runs ChildProcess against real shell scripts written into a temporary directory. The tests cover
 * several cases: spawn failures come back as OS errors, the child sees only its standard
 * descriptors, a child reaped by the kernel is forgotten, and leftover members of its group die
 * with it or at the deadline. They also check that a process that left the group cannot hold the
 * caller past its deadline, and that the child dies when the process that started it is killed.
 * Scripts report the ids of processes they leave behind through a file that pid_written_to reads
 * back.
 */
#include "kvostats-core/base/child_process.h"

#include <fcntl.h>
#include <signal.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kvostats-core/base/unique_fd.h"
#include "kvostats-core/testing/process_watch.h"
#include "kvostats-core/testing/test_support.h"

namespace kvostats {
namespace {

using testing::ends_within;
using testing::pid_written_to;
using testing::TempDir;
using testing::write_file;

// Long enough for any child of these tests that is not meant to be cut short.
std::chrono::steady_clock::time_point far() { return deadline_in(20); }

TEST(ChildProcess, SpawnFailuresGiveTheOsError) {
  TempDir dir;
  // Mode 0644 makes the script exist without execute permission, giving EACCES, while "missing" is
  // never created, giving ENOENT.
  write_file(dir / "noexec", "#!/bin/sh\n", 0644);
  struct Case {
    std::string program;
    int code;
  };
  const std::vector<Case> cases = {
      {(dir / "missing").string(), ENOENT},
      {(dir / "noexec").string(), EACCES},
  };
  for (const Case& c : cases) {
    const auto child = ChildProcess::spawn(c.program, {});
    ASSERT_FALSE(child.has_value()) << c.program;
    EXPECT_EQ(child.error(), OsError{c.code}) << c.program;
  }
}

TEST(ChildProcess, ChildSeesOnlyItsStandardStreams) {
  TempDir dir;
  const auto marker = dir / "marker";
  write_file(marker, "x");
  // Opened without close-on-exec on purpose, as a careless caller might.
  const UniqueFd leaky(::open(marker.c_str(), O_RDONLY));
  ASSERT_TRUE(leaky);
  // Lists the shell's own descriptors as "number target", one per line; glob order sorts the
  // names, so descriptor 0 comes first, which the starts_with check relies on.
  write_file(dir / "lister", "#!/bin/sh\nfor f in /proc/$$/fd/*; do echo \"${f##*/} $(readlink \"$f\")\"; done\n", 0755);
  struct Case {
    SpawnOptions::Input input;
    std::string standard_input;
  };
  const std::vector<Case> cases = {
      {SpawnOptions::Input::Inherit, std::filesystem::read_symlink("/proc/self/fd/0").string()},
      {SpawnOptions::Input::NullDevice, "/dev/null"},
  };
  for (const Case& c : cases) {
    auto child = ChildProcess::spawn((dir / "lister").string(), {}, {.input = c.input});
    ASSERT_TRUE(child.has_value()) << os_error_text(child.error());
    std::string out, err;
    EXPECT_TRUE(child->drain_until(far(), out, err).has_value());
    EXPECT_EQ(child->wait(), 0);
    // The marker path showing up would mean `leaky`, open without close-on-exec, reached the
    // child.
    EXPECT_EQ(out.find(marker.string()), std::string::npos) << out;
    // The leading line feed anchors the match to a line start; descriptors 1 and 2 must be the
    // pipes drain_until reads.
    EXPECT_NE(out.find("\n1 pipe:"), std::string::npos) << out;
    EXPECT_NE(out.find("\n2 pipe:"), std::string::npos) << out;
    EXPECT_TRUE(out.starts_with("0 " + c.standard_input + "\n")) << out;
  }
}

TEST(ChildProcess, ForgetsAChildReapedBehindItsBack) {
  TempDir dir;
  write_file(dir / "quick", "#!/bin/sh\nexit 0\n", 0755);
  // While `reaped` lives, the child is gone before wait() looks, so wait() gets ECHILD.
  const testing::ChildrenReapedByKernel reaped;
  auto child = ChildProcess::spawn((dir / "quick").string(), {});
  ASSERT_TRUE(child.has_value());
  const auto status = child->wait();
  EXPECT_EQ(status, std::unexpected(OsError{ECHILD}));
  // Its number may already be another process's: it is never signalled.
  EXPECT_EQ(child->pid(), -1);
}

TEST(ChildProcess, NothingOfItsGroupOutlivesTheChild) {
  TempDir dir;
  const std::string left = (dir / "left").string();
  struct Case {
    std::string name;
    std::string body;   // writes the id of a process it leaves behind to "left"
    bool cut_short;     // the deadline comes first
  };
  // In the first case the background sleep still holds the output pipes, and in the second the
  // child itself runs on, so only the third reaches end of file before the one-second deadline.
  const std::vector<Case> cases = {
      {"exits, its background child on the output", "(exec sleep 30) &\necho $! >'" + left + "'\nexit 0\n", true},
      {"runs on, its background child too", "(exec sleep 30) &\necho $! >'" + left + "'\nexec sleep 30\n", true},
      {"exits, its background child done with the output",
       "(exec sleep 30 >/dev/null 2>&1) &\necho $! >'" + left + "'\nexit 0\n", false},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(left);
    write_file(dir / "child", "#!/bin/sh\n" + c.body, 0755);
    const auto begin = std::chrono::steady_clock::now();
    auto child = ChildProcess::spawn((dir / "child").string(), {});
    ASSERT_TRUE(child.has_value()) << c.name;
    std::string out, err;
    const auto drained = child->drain_until(deadline_in(1), out, err);
    if (c.cut_short) {
      EXPECT_EQ(drained, std::unexpected(OsError{ETIMEDOUT})) << c.name;
      EXPECT_EQ(child->pid(), -1) << c.name;
      // Under two seconds against a one-second deadline shows the timeout path killed and reaped
      // without waiting out the 30-second sleeps.
      EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(2)) << c.name;
    } else {
      EXPECT_TRUE(drained.has_value()) << c.name;
      EXPECT_EQ(child->wait(), 0) << c.name;
    }
    const pid_t leftover = pid_written_to(left);
    ASSERT_GT(leftover, 0) << c.name;
    // Each sleeper was in the child's group, so the group kill must end it.
    EXPECT_TRUE(ends_within(leftover, std::chrono::seconds(1))) << c.name;
  }
}

TEST(ChildProcess, ChildThatLeftTheGroupCannotHoldTheCaller) {
  TempDir dir;
  const std::string left = (dir / "left").string();
  // setsid takes the sleeper out of the group, beyond the group kill.
  write_file(dir / "child", "#!/bin/sh\nsetsid sleep 30 &\necho $! >'" + left + "'\nexit 0\n", 0755);
  auto child = ChildProcess::spawn((dir / "child").string(), {});
  ASSERT_TRUE(child.has_value());
  const auto begin = std::chrono::steady_clock::now();
  std::string out, err;
  EXPECT_EQ(child->drain_until(deadline_in(1), out, err), std::unexpected(OsError{ETIMEDOUT}));
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(2));
  const pid_t escaped = pid_written_to(left);
  ASSERT_GT(escaped, 0);
  ::kill(escaped, SIGKILL);
}

TEST(ChildProcess, ChildDiesWithTheProcessThatStartedIt) {
  TempDir dir;
  const std::string started = (dir / "started").string();
  write_file(dir / "child", "#!/bin/sh\necho $$ >'" + started + "'\nexec sleep 30\n", 0755);
  // A process of its own starts the child and is then killed outright, with
  // no chance to clean up.
  const pid_t starter = ::fork();
  ASSERT_GE(starter, 0);
  // The forked starter spawns the child and pauses; SIGKILL gives it no chance to run the
  // destructor, leaving only the kernel to end the child.
  if (starter == 0) {
    auto child = ChildProcess::spawn((dir / "child").string(), {});
    if (child) ::pause();
    ::_exit(1);
  }
  // The script writes $$ and then execs sleep, so this id is the sleeping process.
  const pid_t child = pid_written_to(started);
  ::kill(starter, SIGKILL);
  int status;
  ::waitpid(starter, &status, 0);
  ASSERT_GT(child, 0);
  EXPECT_TRUE(ends_within(child, std::chrono::seconds(1)));
}

}  // namespace
}  // namespace kvostats
