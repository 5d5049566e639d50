/*
 * Runs check_service_status against a pid file in a temporary directory that is rewritten for each
 * case. The cases cover a missing file, live pids (pid 1 and this test's own), a reaped child, and
 * texts that parse to no positive 32-bit number. A path that is a directory, and bytes that are
 * not UTF-8, both count as stopped.
 */
#include "kvostats-cli/bin/novix_top/service_status.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kvostats-core/testing/test_support.h"

namespace kvostats {
namespace {

using testing::TempDir;
using testing::write_file;

// A pid that names no process: a child that has exited and been reaped.
pid_t vanished_pid() {
  const pid_t pid = ::fork();
  // Reaping the child is needed: a zombie that has not been reaped still exists for kill(pid, 0),
  // so the status would read Running.
  if (pid == 0) _exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

TEST(ServiceStatus, FromPidFile) {
  TempDir dir;
  const auto pid_file = dir / "kvostats.pid";
  // The file has not been written yet, so it does not exist.
  EXPECT_EQ(check_service_status(pid_file.string()), ServiceStatus::Stopped);

  const std::vector<std::pair<std::string, ServiceStatus>> cases = {
      {" 1\n", ServiceStatus::Running},
      {std::to_string(::getpid()), ServiceStatus::Running},
      {"+" + std::to_string(::getpid()) + "\n", ServiceStatus::Running},
      {std::to_string(vanished_pid()) + "\n", ServiceStatus::DeadButLocked},
      {"0", ServiceStatus::DeadButLocked},
      {"-1", ServiceStatus::DeadButLocked},
      {"abc", ServiceStatus::DeadButLocked},
      {"\n", ServiceStatus::DeadButLocked},
      {"", ServiceStatus::DeadButLocked},
      {"2147483648", ServiceStatus::DeadButLocked},
      {"12 34", ServiceStatus::DeadButLocked},
      {"\xff\xfe", ServiceStatus::Stopped},
  };
  for (const auto& [content, expected] : cases) {
    write_file(pid_file, content);
    EXPECT_EQ(check_service_status(pid_file.string()), expected) << content;
  }
  EXPECT_EQ(check_service_status(dir.str()), ServiceStatus::Stopped);
}

}  // namespace
}  // namespace kvostats
