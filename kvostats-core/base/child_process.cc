#include "kvostats-core/base/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <new>
#include <utility>

#include "kvostats-core/base/fd_io.h"

extern char** environ;

namespace kvostats {
namespace {

constexpr std::chrono::milliseconds POLL_WITHOUT_PIDFD{50};
// The most an unprivileged process may ask for by default.
constexpr int OUTPUT_PIPE_SIZE = 1 << 20;

// A descriptor numbered 3 or above, close-on-exec, so that the child's
// standard streams can be set up from it without one overwriting another.
OsResult<UniqueFd> above_standard_streams(UniqueFd fd) {
  if (fd.get() > STDERR_FILENO) return fd;
  const int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (moved < 0) return last_os_error();
  return UniqueFd(moved);
}

struct Pipe {
  UniqueFd read_end;
  UniqueFd write_end;
};

OsResult<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return last_os_error();
  UniqueFd read_end(fds[0]), write_end(fds[1]);
  auto r = above_standard_streams(std::move(read_end));
  if (!r) return std::unexpected(r.error());
  auto w = above_standard_streams(std::move(write_end));
  if (!w) return std::unexpected(w.error());
  return Pipe{std::move(*r), std::move(*w)};
}

// Everything the child needs between clone and exec, prepared by the parent.
// The child shares the parent's memory until it execs; it reports a failed
// step in `error` and the parent, which sleeps until then, reads it.
struct ChildPlan {
  const char* program;
  char* const* argv;
  char* const* envp;
  int input;  ///< becomes standard input; -1 keeps the parent's
  int output;
  int error_output;
  pid_t parent;
  long descriptor_limit;  ///< for closing one by one where close_range is missing
  const sigset_t* signal_mask;
  std::atomic<pid_t>* group_listing;  ///< where the child lists its own group
  int error = 0;
};

// The child reports the step that failed and ends.
__attribute__((no_sanitize("address", "undefined"))) void fail_child(ChildPlan& plan) {
  plan.error = errno;
  ::syscall(SYS_exit, 127);
}

// The child's side, up to exec. Bare system calls only: it runs on a borrowed
// stack in the parent's memory, where no library state may be touched, and
// with every signal blocked, so no handler of the parent runs here (exec
// resets the handlers; the mask is restored just before it).
__attribute__((no_sanitize("address", "undefined"))) int start_child(void* arg) {
  ChildPlan& plan = *static_cast<ChildPlan*>(arg);
  if (::syscall(SYS_setpgid, 0, 0) != 0) fail_child(plan);
  // Listed at once: the program may start others before the parent runs
  // again, and a signal meanwhile must find their group.
  if (plan.group_listing != nullptr) plan.group_listing->store(static_cast<pid_t>(::syscall(SYS_getpid)));
  // Killed when the thread that started it ends, by whatever cause. A parent
  // that ended before this took effect is seen in the new parent's id.
  if (::syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0) fail_child(plan);
  if (::syscall(SYS_getppid) != plan.parent) ::syscall(SYS_exit, 127);
  if (plan.input >= 0 && ::syscall(SYS_dup3, plan.input, STDIN_FILENO, 0) < 0) fail_child(plan);
  if (::syscall(SYS_dup3, plan.output, STDOUT_FILENO, 0) < 0) fail_child(plan);
  if (::syscall(SYS_dup3, plan.error_output, STDERR_FILENO, 0) < 0) fail_child(plan);
  // Descriptors the caller opened without close-on-exec stay with the caller.
  if (::syscall(SYS_close_range, STDERR_FILENO + 1, ~0U, 0) != 0) {
    for (long fd = STDERR_FILENO + 1; fd < plan.descriptor_limit; ++fd) ::syscall(SYS_close, fd);
  }
  if (::syscall(SYS_rt_sigprocmask, SIG_SETMASK, plan.signal_mask, nullptr, _NSIG / 8) != 0) fail_child(plan);
  ::syscall(SYS_execve, plan.program, plan.argv, plan.envp);
  fail_child(plan);
  return 127;
}

// Waits for the child to end and takes its wait status.
OsResult<int> reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return last_os_error();
  }
  return status;
}

long descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1 << 20;
  return static_cast<long>(std::min<rlim_t>(limit.rlim_cur, INT_MAX));
}

// One output pipe being read, and where its bytes go.
struct Stream {
  UniqueFd fd;
  std::string* sink;

  // Reads what is there; end of file, a read error or running out of memory
  // closes the stream (the last one keeping nothing of it).
  void read_available() {
    char chunk[65536];
    const auto n = read_some(fd.get(), chunk, sizeof chunk);
    if (!n || *n == 0) {
      fd.reset();
      return;
    }
    try {
      sink->append(chunk, *n);
    } catch (const std::bad_alloc&) {
      std::string().swap(*sink);
      fd.reset();
    }
  }
};

}  // namespace

std::chrono::steady_clock::time_point deadline_in(std::uint64_t seconds) {
  using Clock = std::chrono::steady_clock;
  // Ten thousand years is "never" for a child process and far from overflow.
  constexpr std::uint64_t NEVER_SECS = 10'000ULL * 366 * 24 * 3600;
  if (seconds >= NEVER_SECS) return Clock::time_point::max();
  return Clock::now() + std::chrono::seconds(seconds);
}

OsResult<ChildProcess> ChildProcess::spawn(std::string_view program, const std::vector<std::string>& args,
                                           const SpawnOptions& options) {
  auto out = make_pipe();
  if (!out) return std::unexpected(out.error());
  // Room for a whole answer of a helper listing thousands of users, so that
  // it is written at once instead of in turns with our reading. The kernel
  // takes memory only for what is written; where the limit is lower, the
  // pipe keeps its size.
  (void)::fcntl(out->read_end.get(), F_SETPIPE_SZ, OUTPUT_PIPE_SIZE);
  auto err = make_pipe();
  if (!err) return std::unexpected(err.error());
  UniqueFd input;
  if (options.input == SpawnOptions::Input::NullDevice) {
    UniqueFd opened(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!opened) return last_os_error();
    auto null_device = above_standard_streams(std::move(opened));
    if (!null_device) return std::unexpected(null_device.error());
    input = std::move(*null_device);
  }
  auto slot = ChildGroupSlot::reserve();
  if (!slot) return std::unexpected(slot.error());

  std::vector<std::string> argv_storage;
  argv_storage.reserve(args.size() + 1);
  argv_storage.emplace_back(program);
  argv_storage.insert(argv_storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(argv_storage.size() + 1);
  for (std::string& a : argv_storage) argv.push_back(a.data());
  argv.push_back(nullptr);

  sigset_t all, previous;
  ::sigfillset(&all);
  ChildPlan plan{argv_storage.front().c_str(), argv.data(), environ, input ? input.get() : -1,
                 out->write_end.get(), err->write_end.get(), ::getpid(), descriptor_limit(), &previous,
                 slot->listing()};
  // The parent thread sleeps until the child has exec'd or failed (CLONE_VFORK),
  // so the child may use this stack space and report into `plan`.
  alignas(64) char child_stack[64 * 1024];
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  const pid_t pid = ::clone(start_child, child_stack + sizeof child_stack, CLONE_VM | CLONE_VFORK | SIGCHLD, &plan);
  const int clone_error = errno;
  // Listed before any signal can end this process, so a signal kills the group.
  if (pid > 0 && plan.error == 0) slot->list(pid);
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (pid < 0) return std::unexpected(OsError{clone_error});
  if (plan.error != 0) {
    (void)reap(pid);
    return std::unexpected(OsError{plan.error});
  }
  // The write ends close here, so the read ends see end of file once the
  // child (and whatever it left holding them) is done.
  return ChildProcess(pid, std::move(*slot), std::move(out->read_end), std::move(err->read_end));
}

ChildProcess::ChildProcess(pid_t pid, ChildGroupSlot slot, UniqueFd out, UniqueFd err)
    : pid_(pid),
      slot_(std::move(slot)),
      // pidfds are always close-on-exec; an old kernel without them gets timed polls.
      pidfd_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))),
      out_(std::move(out)),
      err_(std::move(err)) {}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      slot_(std::move(other.slot_)),
      pidfd_(std::move(other.pidfd_)),
      out_(std::move(other.out_)),
      err_(std::move(other.err_)) {}

ChildProcess::~ChildProcess() { kill_and_reap(); }

OsResult<bool> ChildProcess::has_ended(bool block) {
  if (pid_ <= 0) return std::unexpected(OsError{ECHILD});
  siginfo_t info{};
  int r;
  do {
    r = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT | (block ? 0 : WNOHANG));
  } while (r < 0 && errno == EINTR);
  if (r < 0) {
    const OsError e{errno};
    // No such child any more: its number may already belong to another
    // process, so neither it nor its group may be signalled.
    if (e.code == ECHILD) {
      pid_ = -1;
      slot_.release();
    }
    return std::unexpected(e);
  }
  return info.si_pid != 0;
}

OsResult<int> ChildProcess::end_group_and_reap() {
  ::kill(-pid_, SIGKILL);
  // Off the list while the unreaped child still holds the group's number.
  slot_.release();
  const auto status = reap(pid_);
  pid_ = -1;
  return status;
}

OsResult<void> ChildProcess::drain_until(std::chrono::steady_clock::time_point deadline, std::string& out,
                                         std::string& err) {
  Stream streams[2] = {{std::move(out_), &out}, {std::move(err_), &err}};
  bool ended = false;
  for (;;) {
    if (!ended) ended = has_ended(false).value_or(true);
    if (ended && !streams[0].fd && !streams[1].fd) return {};
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      kill_and_reap();
      return std::unexpected(OsError{ETIMEDOUT});
    }
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    if (!ended && !pidfd_) wait = std::min(wait, POLL_WITHOUT_PIDFD);
    pollfd fds[3];
    nfds_t count = 0;
    for (const Stream& s : streams) {
      if (s.fd) fds[count++] = {s.fd.get(), POLLIN, 0};
    }
    if (!ended && pidfd_) fds[count++] = {pidfd_.get(), POLLIN, 0};
    const int ready = ::poll(fds, count, static_cast<int>(std::min<std::int64_t>(wait.count(), INT_MAX)));
    if (ready < 0 && errno != EINTR) {
      const OsError e{errno};
      kill_and_reap();
      return std::unexpected(e);
    }
    for (nfds_t i = 0; ready > 0 && i < count; ++i) {
      if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      for (Stream& s : streams) {
        if (s.fd && s.fd.get() == fds[i].fd) s.read_available();
      }
    }
  }
}

OsResult<int> ChildProcess::wait() {
  if (auto ended = has_ended(true); !ended) return std::unexpected(ended.error());
  return end_group_and_reap();
}

void ChildProcess::kill_and_reap() {
  if (pid_ <= 0) return;
  // The child itself too, should it have left its group.
  ::kill(pid_, SIGKILL);
  (void)end_group_and_reap();
}

}  // namespace kvostats
