// One child process started from a program file: spawned by absolute path with
// an argument list (no shell, no search), its standard output and error on
// pipes for the parent to read, no other descriptor of the parent reaching it.
// The owner kills and reaps the child when it goes away, so none is left behind.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

/// Owns one child until it is reaped. Not for use by two threads at once.
class ChildProcess {
 public:
  /// Starts `program` with `args` after its name, environment and working
  /// directory inherited. Standard output and error go to pipes whose read
  /// ends the parent takes with take_out() and take_err(); every descriptor
  /// from 3 up is closed in the child, whether or not it is close-on-exec.
  /// The error is that of whichever step failed: the pipes, the spawn setup,
  /// or the start itself (ENOENT for a missing program, EACCES for one that
  /// may not be executed).
  static OsResult<ChildProcess> spawn(std::string_view program, const std::vector<std::string>& args,
                                      const SpawnOptions& options = {});

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  /// Kills and reaps the child unless it has been reaped already.
  ~ChildProcess();

  /// The process id; -1 once the child has been reaped or is known to be gone.
  pid_t pid() const { return pid_; }

  /// The read end of the child's standard output; empty when taken before.
  UniqueFd take_out() { return std::move(out_); }
  /// The read end of the child's standard error; empty when taken before.
  UniqueFd take_err() { return std::move(err_); }

  /// Checks without blocking: the raw wait status once the child has ended,
  /// nothing while it runs. ECHILD means the child was reaped behind our back
  /// (SIGCHLD ignored): its id may already belong to another process, so it is
  /// forgotten and never signalled.
  OsResult<std::optional<int>> try_wait();

  /// Blocks until the child ends: its raw wait status. Same ECHILD rule as try_wait().
  OsResult<int> wait();

  /// Returns when the child ends or `limit` has passed, whichever comes first.
  /// Without a pidfd (an old kernel) it sleeps the whole `limit`.
  void wait_for_exit(std::chrono::milliseconds limit) const;

  /// SIGKILL and a blocking reap, failures ignored; nothing once reaped.
  void kill_and_reap();

 private:
  ChildProcess(pid_t pid, UniqueFd out, UniqueFd err);
  /// The result of waitpid() with `flags`, retried after interruptions.
  OsResult<std::optional<int>> reap(int flags);

  pid_t pid_ = -1;
  UniqueFd pidfd_;  ///< readable once the child has ended; empty without kernel support
  UniqueFd out_;
  UniqueFd err_;
};

}  // namespace kvostats
