// Reading snapshot files on worker threads while the scan walks the store.
// The scan hands in paths in its own order and takes the outcomes back in
// exactly that order, so every decision it makes on them (events, charges,
// caps) is the one a single thread would make. Workers only read and prepare;
// they emit nothing. At most a fixed window of files is handed in and not yet
// taken, and no worker outlives the pool. A scan that bounds what it holds
// also bounds what the files being read may build: each read claims room for
// its document once its text is decoded and its size known, and waits while
// the room is taken, unless it is the oldest file, which always goes on.
#pragma once

#include <any>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kvostats-cli/bin/kvo_read_snapshot/snapshot_file.h"
#include "kvostats-core/base/wait_signal.h"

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

class SnapshotReadPool;

/// The room one read may claim for what it builds; handed to the step.
class InFlightRoom {
 public:
  /// Claims `bytes` of the pool's in-flight room, waiting while they do not
  /// fit and the file is not the oldest one not yet taken. False when the
  /// read is to be given up: the pool stops, or the reading thread may not
  /// wait (the scan's own thread, which must go on taking outcomes).
  bool claim(std::uint64_t bytes);

 private:
  friend class SnapshotReadPool;
  InFlightRoom(SnapshotReadPool* pool, std::uint64_t sequence, bool may_wait)
      : pool_(pool), sequence_(sequence), may_wait_(may_wait) {}

  SnapshotReadPool* pool_;  ///< nullptr: no bound, every claim fits
  std::uint64_t sequence_;
  bool may_wait_;
  std::uint64_t claimed_ = 0;
  bool given_up_ = false;
};

/// Turns one path into its outcome with the file reader of the calling
/// thread, claiming room through the third argument before it builds.
using SnapshotReadStep = std::function<SnapshotOutcome(SnapshotFileReader&, const std::string&, InFlightRoom&)>;

/// The processors this process may run on (its CPU affinity), at most
/// MAX_SCAN_WORKERS and at least 1.
std::size_t default_scan_workers();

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

  /// Bounds what the documents taken and the files being read may hold to
  /// `bytes` in all, beside the oldest file: a read's claim (see InFlightRoom)
  /// is held until its outcome is taken, and a document taken holds its
  /// charge from then on, in the same step. No bound until this is called;
  /// called before the first file is handed in.
  void limit_in_flight(std::uint64_t bytes);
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
  friend class InFlightRoom;

  struct Slot {
    bool ready = false;
    SnapshotOutcome outcome;
    std::uint64_t claimed = 0;  ///< in-flight room its read holds
    bool settled = false;       ///< its read has claimed, or ended without claiming
  };
  struct Task {
    std::uint64_t sequence;
    std::string path;
  };

  /// The outcome, or nothing when the read was given up (its claims undone).
  std::optional<SnapshotOutcome> run_step(SnapshotFileReader& reader, std::string& path, std::uint64_t sequence,
                                          bool may_wait, std::uint64_t& claimed);
  bool claim(std::uint64_t sequence, std::uint64_t bytes, bool may_wait);
  /// Notes, with the lock held, that the read of `sequence` will claim no
  /// more; true when a read waiting to claim may now go on.
  bool settle(std::uint64_t sequence);
  /// Hands a read's outcome to its slot, with the lock held.
  static void fill(Slot& slot, SnapshotOutcome&& outcome, std::uint64_t claimed);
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
  WaitSignal room_freed_;
  bool bounded_ = false;                     ///< whether limit_in_flight was called
  std::uint64_t room_ = 0;                   ///< the bound
  std::uint64_t claimed_ = 0;                ///< claimed by reads not yet taken
  std::uint64_t held_ = 0;                   ///< charged to the documents taken
  /// The oldest read that has neither claimed nor ended: reads claim in the
  /// order they were handed in, so a younger one never takes the room an
  /// older one is about to need.
  std::uint64_t first_unsettled_ = 0;
  std::size_t claimers_waiting_ = 0;
  std::vector<std::thread> workers_;
};

}  // namespace kvostats
