#include "kvostats-core/base/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <utility>

extern char** environ;

namespace kvostats {
namespace {

class SpawnActions {
 public:
  SpawnActions() { ok_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
  ~SpawnActions() {
    if (ok_) ::posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  bool ok() const { return ok_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
  bool ok_ = false;
};

struct Pipe {
  UniqueFd read_end;
  UniqueFd write_end;
};

OsResult<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return last_os_error();
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// What the child does between fork and exec: the pipes become its standard
// output and error, standard input is chosen, and every other descriptor goes.
// The error is the first posix_spawn_file_actions_* failure.
OsResult<void> plan_descriptors(SpawnActions& actions, const Pipe& out, const Pipe& err,
                                const SpawnOptions& options) {
  if (!actions.ok()) return std::unexpected(OsError{ENOMEM});
  posix_spawn_file_actions_t* a = actions.get();
  const int failures[] = {
      ::posix_spawn_file_actions_adddup2(a, out.write_end.get(), STDOUT_FILENO),
      ::posix_spawn_file_actions_adddup2(a, err.write_end.get(), STDERR_FILENO),
      options.input == SpawnOptions::Input::NullDevice
          ? ::posix_spawn_file_actions_addopen(a, STDIN_FILENO, "/dev/null", O_RDONLY, 0)
          : 0,
      // Descriptors the caller opened without close-on-exec stay with the caller.
      ::posix_spawn_file_actions_addclosefrom_np(a, STDERR_FILENO + 1),
  };
  for (const int e : failures) {
    if (e != 0) return std::unexpected(OsError{e});
  }
  return {};
}

}  // namespace

OsResult<ChildProcess> ChildProcess::spawn(std::string_view program, const std::vector<std::string>& args,
                                           const SpawnOptions& options) {
  auto out = make_pipe();
  if (!out) return std::unexpected(out.error());
  auto err = make_pipe();
  if (!err) return std::unexpected(err.error());
  SpawnActions actions;
  if (auto planned = plan_descriptors(actions, *out, *err, options); !planned) {
    return std::unexpected(planned.error());
  }

  std::vector<std::string> argv_storage;
  argv_storage.reserve(args.size() + 1);
  argv_storage.emplace_back(program);
  argv_storage.insert(argv_storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(argv_storage.size() + 1);
  for (std::string& a : argv_storage) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid;
  if (const int e = ::posix_spawn(&pid, argv_storage.front().c_str(), actions.get(), nullptr, argv.data(), environ);
      e != 0) {
    return std::unexpected(OsError{e});
  }
  // The write ends close here, so the read ends see end of file once the
  // child (and whatever it left holding them) is done.
  return ChildProcess(pid, std::move(out->read_end), std::move(err->read_end));
}

ChildProcess::ChildProcess(pid_t pid, UniqueFd out, UniqueFd err)
    : pid_(pid),
      // pidfds are always close-on-exec; an old kernel without them gets plain sleeps.
      pidfd_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))),
      out_(std::move(out)),
      err_(std::move(err)) {}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::move(other.pidfd_)),
      out_(std::move(other.out_)),
      err_(std::move(other.err_)) {}

ChildProcess::~ChildProcess() { kill_and_reap(); }

OsResult<std::optional<int>> ChildProcess::reap(int flags) {
  if (pid_ <= 0) return std::unexpected(OsError{ECHILD});
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, flags);
  } while (r < 0 && errno == EINTR);
  if (r < 0) {
    const OsError e{errno};
    // No such child any more: its number may already belong to another
    // process, so it must not be signalled.
    if (e.code == ECHILD) pid_ = -1;
    return std::unexpected(e);
  }
  if (r == 0) return std::nullopt;
  pid_ = -1;
  return status;
}

OsResult<std::optional<int>> ChildProcess::try_wait() { return reap(WNOHANG); }

OsResult<int> ChildProcess::wait() {
  auto status = reap(0);
  if (!status) return std::unexpected(status.error());
  return **status;
}

void ChildProcess::wait_for_exit(std::chrono::milliseconds limit) const {
  if (pidfd_) {
    pollfd p{pidfd_.get(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) >= 0 || errno == EINTR) return;
  }
  std::this_thread::sleep_for(limit);
}

void ChildProcess::kill_and_reap() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

}  // namespace kvostats
