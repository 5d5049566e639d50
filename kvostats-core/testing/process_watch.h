// Watching processes a test did not start itself, such as those a helper left
// behind: their ids as the processes wrote them to files, and whether they end;
// and children reaped behind their owner's back.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>

namespace kvostats::testing {

/// The process id written as a line to `path`, once it is there; -1 when
/// nothing is written within ten seconds.
pid_t pid_written_to(const std::filesystem::path& path);

/// Whether process `pid` ends within `limit`: gone, or a zombie nobody has
/// reaped yet (it runs no more).
bool ends_within(pid_t pid, std::chrono::milliseconds limit);

/// While it lives, SIGCHLD is ignored: the kernel reaps every child as it
/// ends, so no wait for one can succeed. Restores the previous action.
class ChildrenReapedByKernel {
 public:
  ChildrenReapedByKernel();
  ~ChildrenReapedByKernel();
  ChildrenReapedByKernel(const ChildrenReapedByKernel&) = delete;
  ChildrenReapedByKernel& operator=(const ChildrenReapedByKernel&) = delete;

 private:
  struct sigaction previous_ {};
};

}  // namespace kvostats::testing
