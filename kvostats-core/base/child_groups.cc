#include "kvostats-core/base/child_groups.h"

#include <signal.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <utility>

namespace kvostats {
namespace {

// A slot holds FREE, RESERVED (a child is being started) or the listed group's
// id. Plain atomics: a signal handler may read them at any moment.
constexpr pid_t FREE = 0;
constexpr pid_t RESERVED = -1;
std::array<std::atomic<pid_t>, CHILD_GROUP_SLOTS> slots{};
static_assert(std::atomic<pid_t>::is_always_lock_free);

constexpr int EARLY_END_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

void end_by_signal(int signal_number) {
  const int saved_errno = errno;
  kill_child_groups();
  // The signal stays blocked until the handler returns; then its default
  // action ends the process, with the exit status a killed process has.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  ::sigaction(signal_number, &default_action, nullptr);
  (void)::raise(signal_number);
  errno = saved_errno;
}

}  // namespace

OsResult<ChildGroupSlot> ChildGroupSlot::reserve() {
  for (std::size_t i = 0; i < slots.size(); ++i) {
    pid_t expected = FREE;
    if (slots[i].compare_exchange_strong(expected, RESERVED)) return ChildGroupSlot(i);
  }
  return std::unexpected(OsError{EAGAIN});
}

ChildGroupSlot::ChildGroupSlot(ChildGroupSlot&& other) noexcept : index_(std::exchange(other.index_, NONE)) {}

ChildGroupSlot::~ChildGroupSlot() { release(); }

void ChildGroupSlot::list(pid_t pgid) {
  if (index_ != NONE) slots[index_].store(pgid);
}

void ChildGroupSlot::release() {
  if (index_ != NONE) slots[std::exchange(index_, NONE)].store(FREE);
}

void kill_child_groups() {
  for (const std::atomic<pid_t>& slot : slots) {
    if (const pid_t pgid = slot.load(); pgid > 0) ::kill(-pgid, SIGKILL);
  }
}

void kill_child_groups_on_early_end() {
  struct sigaction action {};
  action.sa_handler = end_by_signal;
  ::sigfillset(&action.sa_mask);
  for (const int signal_number : EARLY_END_SIGNALS) {
    struct sigaction current {};
    if (::sigaction(signal_number, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
    ::sigaction(signal_number, &action, nullptr);
  }
  (void)std::atexit(kill_child_groups);
}

}  // namespace kvostats
