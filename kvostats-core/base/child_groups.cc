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

// Every signal whose default action ends the process and which a handler
// can catch; the real-time signals from SIGRTMIN to SIGRTMAX end it as well.
constexpr int EARLY_END_SIGNALS[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGILL,    SIGTRAP, SIGABRT, SIGBUS, SIGFPE,
                                     SIGUSR1, SIGSEGV, SIGUSR2, SIGPIPE,   SIGALRM, SIGTERM, SIGSTKFLT,
                                     SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS};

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

// Takes over a signal whose action is still the default one: an ignored
// signal stays ignored, and a handler already there (a sanitizer's report of
// a fault) keeps its signal.
void end_by_signal_on(int signal_number) {
  struct sigaction current {};
  if (::sigaction(signal_number, nullptr, &current) != 0 || (current.sa_flags & SA_SIGINFO) != 0 ||
      current.sa_handler != SIG_DFL) {
    return;
  }
  struct sigaction action {};
  action.sa_handler = end_by_signal;
  ::sigfillset(&action.sa_mask);
  ::sigaction(signal_number, &action, nullptr);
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

std::atomic<pid_t>* ChildGroupSlot::listing() const { return index_ != NONE ? &slots[index_] : nullptr; }

void ChildGroupSlot::release() {
  if (index_ != NONE) slots[std::exchange(index_, NONE)].store(FREE);
}

void kill_child_groups() {
  for (const std::atomic<pid_t>& slot : slots) {
    if (const pid_t pgid = slot.load(); pgid > 0) ::kill(-pgid, SIGKILL);
  }
}

void kill_child_groups_on_early_end() {
  for (const int signal_number : EARLY_END_SIGNALS) end_by_signal_on(signal_number);
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) end_by_signal_on(signal_number);
  (void)std::atexit(kill_child_groups);
}

}  // namespace kvostats
