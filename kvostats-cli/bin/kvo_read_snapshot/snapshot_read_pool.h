// Reading snapshot files on worker threads while the scan walks the store.
// The scan hands in paths in its own order and takes the outcomes back in
// exactly that order, so every decision it makes on them (events, charges,
// caps) is the one a single thread would make. Workers only read and prepare;
// they emit nothing. At most a fixed window of files is handed in and not yet
// taken (the scan bounds their bytes more tightly), and no worker outlives
// the pool.
#pragma once

#include <pthread.h>

#include <any>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kvostats-cli/bin/kvo_read_snapshot/snapshot_file.h"

namespace kvostats {

/// Most worker threads one scan uses.
inline constexpr std::size_t MAX_SCAN_WORKERS = 8;

/// What reading one file came to, prepared on the thread that read it.
struct SnapshotOutcome {
  std::string path;  ///< set by the pool
  SnapshotFileResult result;
  /// The retained-size estimate of the whole document, as read.
  std::uint64_t charge = 0;
  /// The document's output text, for a step that renders it.
  std::string text;
  bool rendered = false;  ///< whether `text` holds the rendering
  /// What a step that prepares the document for its reader made of it.
  std::any prepared;
  /// What the read threw (running out of memory); rethrown by take().
  std::exception_ptr failure;
};

/// Turns one path into its outcome with the file reader of the calling thread.
using SnapshotReadStep = std::function<SnapshotOutcome(SnapshotFileReader&, const std::string&)>;

/// The processors this process may run on (its CPU affinity), at most
/// MAX_SCAN_WORKERS and at least 1.
std::size_t default_scan_workers();

/// A condition variable on pthread_cond_t: std::condition_variable::wait of
/// GCC 12 needs a libstdc++ symbol newer than RHEL 9 provides.
class WaitSignal {
 public:
  WaitSignal() = default;
  ~WaitSignal() { ::pthread_cond_destroy(&cond_); }
  WaitSignal(const WaitSignal&) = delete;
  WaitSignal& operator=(const WaitSignal&) = delete;

  /// Waits, with `lock` held, until `done()` is true.
  template <typename Done>
  void wait(std::unique_lock<std::mutex>& lock, Done done) {
    while (!done()) ::pthread_cond_wait(&cond_, lock.mutex()->native_handle());
  }
  void notify_one() { ::pthread_cond_signal(&cond_); }
  void notify_all() { ::pthread_cond_broadcast(&cond_); }

 private:
  pthread_cond_t cond_ = PTHREAD_COND_INITIALIZER;
};

/// One scan's readers. With one worker everything runs on the calling thread
/// when the path is handed in. Not for use by two threads at once; the step
/// is called on several threads at once and must only touch its arguments.
class SnapshotReadPool {
 public:
  SnapshotReadPool(std::size_t workers, SnapshotReadStep step);
  /// Drops what was not taken and joins every worker (a worker finishes the
  /// file it is reading first).
  ~SnapshotReadPool();
  SnapshotReadPool(const SnapshotReadPool&) = delete;
  SnapshotReadPool& operator=(const SnapshotReadPool&) = delete;

  /// Whether the window is full: take() must come before the next submit().
  bool full() const;
  /// Whether files are read on worker threads; otherwise each is read on the
  /// calling thread as it is handed in.
  bool threaded() const { return !inline_reader_; }
  /// Whether every path handed in has been taken.
  bool drained() const;
  /// Hands in the next path; the pool must not be full.
  void submit(std::string path);
  /// The outcome of the oldest path not yet taken; rethrows what its read
  /// threw. Until it is there, the calling thread reads files that no worker
  /// has started, then sleeps. The pool must not be drained.
  SnapshotOutcome take();

 private:
  struct Slot {
    bool ready = false;
    SnapshotOutcome outcome;
  };
  struct Task {
    std::uint64_t sequence;
    std::string path;
  };

  SnapshotOutcome run_step(SnapshotFileReader& reader, std::string path);
  void work();

  SnapshotReadStep step_;
  std::size_t window_;
  std::uint64_t submitted_ = 0;
  std::uint64_t taken_ = 0;
  // The calling thread's reader when there are no workers.
  std::unique_ptr<SnapshotFileReader> inline_reader_;
  // The calling thread's reader for the files it reads while it would wait.
  std::unique_ptr<SnapshotFileReader> caller_reader_;

  std::mutex mutex_;
  WaitSignal work_ready_;
  WaitSignal outcome_ready_;
  std::deque<Task> tasks_;
  std::vector<Slot> slots_;  ///< by sequence modulo the window
  bool stopping_ = false;
  std::size_t idle_workers_ = 0;  ///< workers asleep waiting for a task
  bool taker_waiting_ = false;    ///< take() asleep waiting for its outcome
  std::vector<std::thread> workers_;
};

}  // namespace kvostats
