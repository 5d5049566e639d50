// One child process started from a program file: spawned by absolute path with
// an argument list (no shell, no search), as the leader of a process group of
// its own, its standard output and error on pipes for the parent to read, no
// other descriptor of the parent reaching it. Nothing the child starts with its
// group outlives the owner: the group is killed when the child is reaped, when
// the owner gives up on it, and when the process ends early (child_groups.h);
// if the process is killed outright, the child is killed by the kernel.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kvostats-core/base/child_groups.h"
#include "kvostats-core/base/os_error.h"
#include "kvostats-core/base/unique_fd.h"

namespace kvostats {

/// How a child is started, beyond its program and arguments.
struct SpawnOptions {
  enum class Input {
    Inherit,     ///< the parent's standard input
    NullDevice,  ///< /dev/null
  };
  Input input = Input::Inherit;
};

/// The moment `seconds` from now; a limit too large to count ends never.
std::chrono::steady_clock::time_point deadline_in(std::uint64_t seconds);

/// Owns one child until it is reaped. Not for use by two threads at once, and
/// kept on the thread that spawned it: the kernel kills the child when that
/// thread ends. Children of different owners may run on different threads.
class ChildProcess {
 public:
  /// Starts `program` with `args` after its name, environment and working
  /// directory inherited, in a new process group. Standard output and error
  /// go to pipes that drain_until() reads; every descriptor from 3 up is
  /// closed in the child, whether or not it is close-on-exec. The error is
  /// that of whichever step failed: the pipes, the group list (EAGAIN when
  /// CHILD_GROUP_SLOTS children run already), the set-up in the child, or the
  /// start itself (ENOENT for a missing program, EACCES for one that may not be
  /// executed).
  static OsResult<ChildProcess> spawn(std::string_view program, const std::vector<std::string>& args,
                                      const SpawnOptions& options = {});

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  /// Kills the group and reaps the child unless it has been reaped already.
  ~ChildProcess();

  /// The process id, which is also the group id; -1 once the child has been
  /// reaped or is known to be gone.
  pid_t pid() const { return pid_; }

  /// Appends everything the child writes to `out` and `err` until it has ended
  /// and both pipes are at end of file; whoever the child left holding a pipe
  /// is waited for. Then wait() gives the status at once. ETIMEDOUT when
  /// `deadline` comes first: the group has been killed and the child reaped,
  /// and the pipes are closed without waiting for a process that left the
  /// group and still holds one. Running out of memory for one stream empties
  /// and closes it. A failed check on the child counts as its end, and wait()
  /// then tells the failure.
  OsResult<void> drain_until(std::chrono::steady_clock::time_point deadline, std::string& out, std::string& err);

  /// Blocks until the child ends, kills whatever is left of its group and reaps
  /// the child: its raw wait status. ECHILD means the child was reaped behind
  /// our back (SIGCHLD ignored): its id may already belong to another process,
  /// so it is forgotten and never signalled.
  OsResult<int> wait();

  /// SIGKILL to the group and to the child, then a blocking reap, failures
  /// ignored; nothing once reaped.
  void kill_and_reap();

 private:
  ChildProcess(pid_t pid, ChildGroupSlot slot, UniqueFd out, UniqueFd err);
  /// Whether the child has ended, leaving it unreaped so that its id keeps
  /// naming its group. Waits for the end when `block` is set.
  OsResult<bool> has_ended(bool block);
  /// Kills what is left of the group, takes it off the list and reaps the child.
  OsResult<int> end_group_and_reap();

  pid_t pid_ = -1;
  ChildGroupSlot slot_;
  UniqueFd pidfd_;  ///< readable once the child has ended; empty without kernel support
  UniqueFd out_;
  UniqueFd err_;
};

}  // namespace kvostats
