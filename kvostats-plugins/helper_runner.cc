#include "kvostats-plugins/helper_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <expected>
#include <functional>
#include <optional>
#include <system_error>
#include <thread>

#include "kvostats-core/base/os_error.h"
#include "kvostats-core/base/unique_fd.h"
#include "kvostats-core/base/utf8.h"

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

/// 0 or the errno of the failure.
int make_pipe(UniqueFd& read_end, UniqueFd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
  read_end.reset(fds[0]);
  write_end.reset(fds[1]);
  return 0;
}

// Reads one pipe to its end on a thread of its own. Joined at the latest when
// it goes away, so no thread outlives the run.
class PipeReader {
 public:
  PipeReader() = default;
  ~PipeReader() { join(); }
  PipeReader(const PipeReader&) = delete;
  PipeReader& operator=(const PipeReader&) = delete;

  /// Starts the thread, which takes over `fd`; the errno when it cannot be created.
  std::optional<int> start(UniqueFd fd) {
    try {
      thread_ = std::thread(&PipeReader::drain, std::move(fd), std::ref(buffer_));
    } catch (const std::system_error& e) {
      return e.code().value();
    }
    return std::nullopt;
  }

  /// Waits for end of file and hands over what was read.
  std::string take() {
    join();
    return std::move(buffer_);
  }

 private:
  // A read error ends the reader and keeps what it has; running out of memory
  // counts as having read nothing.
  static void drain(UniqueFd fd, std::string& buffer) noexcept {
    try {
      char chunk[65536];
      for (;;) {
        const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n > 0) {
          buffer.append(chunk, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
          return;
        }
      }
    } catch (...) {
      std::string().swap(buffer);
    }
  }

  void join() {
    if (thread_.joinable()) thread_.join();
  }

  std::thread thread_;
  std::string buffer_;
};

// The helper process until it is reaped; going away kills and reaps it.
class ChildProcess {
 public:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  ~ChildProcess() { kill_and_reap(); }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  /// Checks without blocking: the wait status once the child has ended,
  /// nothing while it runs, or the errno of a failed check.
  std::expected<std::optional<int>, int> try_wait() {
    int status = 0;
    pid_t r;
    do {
      r = ::waitpid(pid_, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r < 0) {
      const int e = errno;
      // No such child any more (reaped behind our back, e.g. with SIGCHLD
      // ignored): its number may already belong to another process, so it
      // must not be signalled.
      if (e == ECHILD) pid_ = -1;
      return std::unexpected(e);
    }
    if (r == 0) return std::nullopt;
    pid_ = -1;
    return status;
  }

  /// SIGKILL and a blocking reap, failures ignored.
  void kill_and_reap() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }

 private:
  pid_t pid_;
};

// Waits up to one poll interval, returning early when the child ends (its
// pidfd becomes readable). Without a pidfd it sleeps the whole interval.
void wait_for_exit(const UniqueFd& pidfd) {
  if (pidfd) {
    pollfd p{pidfd.get(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(HELPER_POLL_INTERVAL.count())) >= 0 || errno == EINTR) return;
  }
  std::this_thread::sleep_for(HELPER_POLL_INTERVAL);
}

std::string spawn_error(std::string_view program, int errnum) {
  return "failed to spawn " + utf8_lossy(program) + ": " + os_error_text(errnum);
}

std::string reader_error(int errnum) { return "failed to start helper output reader: " + os_error_text(errnum); }

}  // namespace

TextResult<HelperOutput> run_helper(std::string_view program, const std::vector<std::string>& args,
                                    std::uint64_t time_limit_secs) {
  UniqueFd out_read, out_write, err_read, err_write;
  if (const int e = make_pipe(out_read, out_write); e != 0) return std::unexpected(spawn_error(program, e));
  if (const int e = make_pipe(err_read, err_write); e != 0) return std::unexpected(spawn_error(program, e));

  SpawnActions actions;
  if (!actions.ok()) return std::unexpected(spawn_error(program, ENOMEM));
  for (const int e : {::posix_spawn_file_actions_adddup2(actions.get(), out_write.get(), STDOUT_FILENO),
                      ::posix_spawn_file_actions_adddup2(actions.get(), err_write.get(), STDERR_FILENO),
                      // Descriptors the caller opened without close-on-exec stay with the caller.
                      ::posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1)}) {
    if (e != 0) return std::unexpected(spawn_error(program, e));
  }

  std::vector<std::string> argv_storage;
  argv_storage.reserve(args.size() + 1);
  argv_storage.emplace_back(program);
  argv_storage.insert(argv_storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(argv_storage.size() + 1);
  for (std::string& a : argv_storage) argv.push_back(a.data());
  argv.push_back(nullptr);

  // Declared before the child so that, on every way out, the child is killed
  // and reaped first and the readers (which wait for end of file) joined after.
  PipeReader out_reader, err_reader;
  pid_t pid;
  if (const int e = ::posix_spawn(&pid, argv_storage.front().c_str(), actions.get(), nullptr, argv.data(), environ);
      e != 0) {
    return std::unexpected(spawn_error(program, e));
  }
  ChildProcess child(pid);
  out_write.reset();
  err_write.reset();

  if (const auto e = out_reader.start(std::move(out_read))) return std::unexpected(reader_error(*e));
  if (const auto e = err_reader.start(std::move(err_read))) return std::unexpected(reader_error(*e));

  const auto start = std::chrono::steady_clock::now();
  // pidfds are always close-on-exec; an old kernel without them gets plain sleeps.
  const UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, child.pid(), 0)));
  for (;;) {
    const auto polled = child.try_wait();
    if (!polled) return std::unexpected("failed to wait for helper: " + os_error_text(polled.error()));
    if (*polled) {
      HelperOutput output;
      output.status = **polled;
      output.out = out_reader.take();
      output.err = err_reader.take();
      return output;
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    if (static_cast<std::uint64_t>(elapsed.count()) >= time_limit_secs) {
      child.kill_and_reap();
      return std::unexpected(utf8_lossy(program) + " timed out after " + std::to_string(time_limit_secs) + "s");
    }
    wait_for_exit(pidfd);
  }
}

}  // namespace kvostats
