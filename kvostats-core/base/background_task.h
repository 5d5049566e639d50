// One piece of work run on a thread of its own while its starter goes on, its
// answer taken where it is needed. The thread is joined before the task is
// gone, on every path, so no work outlives its starter's scope; an exception
// the work throws (memory running out) is carried over and thrown again by
// get(), on the thread that takes the answer. When no thread can be started,
// the work runs at once on the starting thread.
#pragma once

#include <exception>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace kvostats {

template <typename T>
class BackgroundTask {
 public:
  /// Starts `work`, a callable returning T. It must not touch what the
  /// starter uses meanwhile, and what it refers to must outlive the task.
  template <typename Work>
  explicit BackgroundTask(Work work) {
    try {
      thread_ = std::thread([this, work = std::move(work)]() mutable { run(work); });
    } catch (const std::system_error&) {
      run(work);
    }
  }
  ~BackgroundTask() {
    if (thread_.joinable()) thread_.join();
  }
  BackgroundTask(const BackgroundTask&) = delete;
  BackgroundTask& operator=(const BackgroundTask&) = delete;

  /// Waits for the work and hands over its answer; called at most once.
  T get() {
    if (thread_.joinable()) thread_.join();
    if (failure_) std::rethrow_exception(failure_);
    return std::move(*answer_);
  }

 private:
  template <typename Work>
  void run(Work& work) noexcept {
    try {
      answer_.emplace(work());
    } catch (...) {
      failure_ = std::current_exception();
    }
  }

  std::optional<T> answer_;
  std::exception_ptr failure_;
  std::thread thread_;
};

}  // namespace kvostats
