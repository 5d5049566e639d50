// The process groups of every running child, known process-wide, so that a
// process ending early takes its children with it: on exit() and on every
// signal whose default action ends the process (SIGINT, SIGTERM, SIGQUIT,
// SIGUSR1, a fault...) every listed group is killed before the process goes.
// SIGKILL alone cannot be caught: the children then get only their own
// parent-death signal, and what they started may live on.
// Safe from any thread and, for kill_child_groups(), from a signal handler.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>

#include "kvostats-core/base/os_error.h"

namespace kvostats {

/// How many children may run at once, from all threads together.
inline constexpr std::size_t CHILD_GROUP_SLOTS = 64;

/// A place in the list, held from before a child is started until its group
/// has been killed: the group is listed with list() and leaves the list with
/// release() or when the slot goes away. The owner releases it before the
/// group leader is reaped, while its number still names this group and no
/// other. Not for use by two threads at once.
class ChildGroupSlot {
 public:
  /// A free place; EAGAIN when CHILD_GROUP_SLOTS children run already.
  static OsResult<ChildGroupSlot> reserve();

  ChildGroupSlot(ChildGroupSlot&& other) noexcept;
  ChildGroupSlot& operator=(ChildGroupSlot&&) = delete;
  ChildGroupSlot(const ChildGroupSlot&) = delete;
  ChildGroupSlot& operator=(const ChildGroupSlot&) = delete;
  ~ChildGroupSlot();

  /// From now on kill_child_groups() kills the group `pgid`.
  void list(pid_t pgid);
  /// Where list() writes: a child started in this process's memory (clone
  /// with CLONE_VM) lists its own group there before it execs, so a signal
  /// that comes while its starter has not yet run again still finds it.
  std::atomic<pid_t>* listing() const;
  /// Gives the place back; the group is no longer killed.
  void release();

 private:
  explicit ChildGroupSlot(std::size_t index) : index_(index) {}
  static constexpr std::size_t NONE = CHILD_GROUP_SLOTS;
  std::size_t index_ = NONE;
};

/// SIGKILL to every listed group; failures ignored. Async-signal-safe. The
/// owners of the children still reap them: each sees its child end.
void kill_child_groups();

/// Makes every catchable signal whose default action ends the process kill
/// the listed groups and then end the process by the same signal, as that
/// default action would; a signal the process was started with ignored stays
/// ignored, and one that already has a handler keeps it. exit(), and so a return
/// from main, kills the listed groups too. Once per process, before the first
/// child starts.
void kill_child_groups_on_early_end();

}  // namespace kvostats
