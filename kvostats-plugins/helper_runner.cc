#include "kvostats-plugins/helper_runner.h"

#include <functional>
#include <system_error>
#include <thread>
#include <utility>

#include "kvostats-core/base/child_process.h"
#include "kvostats-core/base/fd_io.h"
#include "kvostats-core/base/os_error.h"
#include "kvostats-core/base/unique_fd.h"
#include "kvostats-core/base/utf8.h"

namespace kvostats {
namespace {

// Reads one pipe to its end on a thread of its own. Joined at the latest when
// it goes away, so no thread outlives the run.
class PipeReader {
 public:
  PipeReader() = default;
  ~PipeReader() { join(); }
  PipeReader(const PipeReader&) = delete;
  PipeReader& operator=(const PipeReader&) = delete;

  /// Starts the thread, which takes over `fd`; fails when it cannot be created.
  OsResult<void> start(UniqueFd fd) {
    try {
      thread_ = std::thread(&PipeReader::drain, std::move(fd), std::ref(buffer_));
    } catch (const std::system_error& e) {
      return std::unexpected(OsError{e.code().value()});
    }
    return {};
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
        const auto n = read_some(fd.get(), chunk, sizeof chunk);
        if (!n || *n == 0) return;
        buffer.append(chunk, *n);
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

std::string spawn_error(std::string_view program, OsError error) {
  return "failed to spawn " + utf8_lossy(program) + ": " + os_error_text(error);
}

std::string reader_error(OsError error) { return "failed to start helper output reader: " + os_error_text(error); }

}  // namespace

TextResult<HelperOutput> run_helper(std::string_view program, const std::vector<std::string>& args,
                                    std::uint64_t time_limit_secs) {
  // Declared before the child so that, on every way out, the child is killed
  // and reaped first and the readers (which wait for end of file) joined after.
  PipeReader out_reader, err_reader;
  auto child = ChildProcess::spawn(program, args);
  if (!child) return std::unexpected(spawn_error(program, child.error()));

  if (auto started = out_reader.start(child->take_out()); !started) {
    return std::unexpected(reader_error(started.error()));
  }
  if (auto started = err_reader.start(child->take_err()); !started) {
    return std::unexpected(reader_error(started.error()));
  }

  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    const auto polled = child->try_wait();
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
      child->kill_and_reap();
      return std::unexpected(utf8_lossy(program) + " timed out after " + std::to_string(time_limit_secs) + "s");
    }
    child->wait_for_exit(HELPER_POLL_INTERVAL);
  }
}

}  // namespace kvostats
