#include "kvostats-core/base/child_process.h"

#include <fcntl.h>
#include <signal.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kvostats-core/base/fd_io.h"
#include "kvostats-core/base/unique_fd.h"
#include "kvostats-core/testing/test_support.h"

namespace kvostats {
namespace {

using testing::TempDir;
using testing::write_file;

std::string read_to_end(const UniqueFd& fd) {
  std::string text;
  char buf[4096];
  while (const auto n = read_some(fd.get(), buf, sizeof buf)) {
    if (*n == 0) break;
    text.append(buf, *n);
  }
  return text;
}

TEST(ChildProcess, SpawnFailuresGiveTheOsError) {
  TempDir dir;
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
    const std::string out = read_to_end(child->take_out());
    EXPECT_EQ(child->wait(), 0);
    EXPECT_EQ(out.find(marker.string()), std::string::npos) << out;
    EXPECT_NE(out.find("\n1 pipe:"), std::string::npos) << out;
    EXPECT_NE(out.find("\n2 pipe:"), std::string::npos) << out;
    EXPECT_TRUE(out.starts_with("0 " + c.standard_input + "\n")) << out;
  }
}

TEST(ChildProcess, ForgetsAChildReapedBehindItsBack) {
  TempDir dir;
  write_file(dir / "quick", "#!/bin/sh\nexit 0\n", 0755);
  // With SIGCHLD ignored the kernel reaps the child itself.
  struct sigaction ignore {}, previous {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGCHLD, &ignore, &previous), 0);
  auto child = ChildProcess::spawn((dir / "quick").string(), {});
  ASSERT_TRUE(child.has_value());
  const auto status = child->wait();
  ::sigaction(SIGCHLD, &previous, nullptr);
  EXPECT_EQ(status, std::unexpected(OsError{ECHILD}));
  // Its number may already be another process's: it is never signalled.
  EXPECT_EQ(child->pid(), -1);
}

}  // namespace
}  // namespace kvostats
