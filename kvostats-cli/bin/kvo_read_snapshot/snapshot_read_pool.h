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
#include <variant>
#include <vector>

#include "kvostats-cli/bin/kvo_read_snapshot/snapshot_file.h"
#include "kvostats-core/base/error.h"
#include "kvostats-core/base/wait_signal.h"

namespace kvostats {

/// Most worker threads one scan uses.
inline constexpr std::size_t MAX_SCAN_WORKERS = 8;

/// What reading one file came to, prepared on the thread that read it: what
/// the walk's step made of the document, or why there is none.
/// Its move is noexcept; a digest's tally moves libstdc++'s std::deque, whose
/// move allocates an empty map and would end the program only when memory is
/// already gone.
template <typename Prepared>
struct ReadOutcome {  // NOLINT(bugprone-exception-escape)
  std::string path;  ///< set by the pool
  std::variant<Prepared, SnapshotOverCap, Error> result;
  /// The retained-size estimate of the whole document, as read.
  std::uint64_t charge = 0;
};

class ReadPoolCore;

/// The room one read may claim for what it builds; handed to the step.
class InFlightRoom {
 public:
  /// Claims `bytes` of the pool's in-flight room, waiting while they do not
  /// fit and the file is not the oldest one not yet taken. False when the
  /// read is to be given up: the pool stops, or the reading thread may not
  /// wait (the scan's own thread, which must go on taking outcomes).
  bool claim(std::uint64_t bytes);

 private:
  friend class ReadPoolCore;
  InFlightRoom(ReadPoolCore* pool, std::uint64_t sequence, bool may_wait)
      : pool_(pool), sequence_(sequence), may_wait_(may_wait) {}

  ReadPoolCore* pool_;  ///< nullptr: no bound, every claim fits
  std::uint64_t sequence_;
  bool may_wait_;
  std::uint64_t claimed_ = 0;
  bool given_up_ = false;
};

/// The processors this process may run on (its CPU affinity), at most
/// MAX_SCAN_WORKERS and at least 1.
std::size_t default_scan_workers();

/// One scan's readers, whatever they prepare: the threads, the order and the
/// in-flight room. With one worker everything runs on the calling thread
/// when the path is handed in. Not for use by two threads at once; the step
/// is called on several threads at once and must only touch its arguments
/// and the slot it is given.
class ReadPoolCore {
 public:
  /// Reads `path` into the outcome slot `slot` (a read given up may leave it
  /// half written: it is read again) and returns the charge its document is
  /// to hold once taken (0 without a document).
  using Step = std::function<std::uint64_t(std::size_t slot, SnapshotFileReader&, const std::string& path,
                                           InFlightRoom&)>;
  /// The path taken back and the slot its outcome is in.
  struct Taken {
    std::size_t slot;
    std::string path;
  };

  ReadPoolCore(std::size_t workers, Step step);
  /// Drops what was not taken and joins every worker (a worker finishes the
  /// file it is reading first).
  ~ReadPoolCore();
  ReadPoolCore(const ReadPoolCore&) = delete;
  ReadPoolCore& operator=(const ReadPoolCore&) = delete;

  /// Outcome slots: paths handed in and not yet taken.
  std::size_t window() const { return window_; }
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
  /// The oldest path not yet taken, once its outcome is in its slot; rethrows
  /// what its read threw. Until it is there, the calling thread reads files
  /// that no worker has started, then sleeps. The pool must not be drained.
  /// The slot stays the caller's until its next submit().
  Taken take();

 private:
  friend class InFlightRoom;

  /// One read done: what the pool keeps of it besides the outcome.
  struct Read {
    std::string path;
    std::uint64_t charge = 0;
    std::uint64_t claimed = 0;  ///< in-flight room it holds
    /// What the read threw (running out of memory); rethrown by take().
    std::exception_ptr failure;
  };
  struct Slot {
    bool ready = false;
    Read read;
    bool settled = false;  ///< its read has claimed, or ended without claiming
  };
  struct Task {
    std::uint64_t sequence;
    std::string path;
  };

  /// The read, or nothing when it was given up (its claims undone).
  std::optional<Read> run_step(SnapshotFileReader& reader, std::string& path, std::uint64_t sequence,
                               bool may_wait);
  bool claim(std::uint64_t sequence, std::uint64_t bytes, bool may_wait);
  /// Notes, with the lock held, that the read of `sequence` will claim no
  /// more; true when a read waiting to claim may now go on.
  bool settle(std::uint64_t sequence);
  /// Hands a read to its slot, with the lock held.
  static void fill(Slot& slot, Read&& read);
  void work();

  Step step_;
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

/// One scan's readers, each file's document turned into a `Prepared` by the
/// step on the thread that read it (see ReadPoolCore for the threads, the
/// order and the room). The outcomes live in one slot per window place, so
/// what a worker prepared is moved once into its slot and once out of it.
template <typename Prepared>
class SnapshotReadPool {
 public:
  using Outcome = ReadOutcome<Prepared>;
  /// Turns one path into its outcome with the file reader of the calling
  /// thread, claiming room through the third argument before it builds.
  using Step = std::function<Outcome(SnapshotFileReader&, const std::string& path, InFlightRoom&)>;

  SnapshotReadPool(std::size_t workers, Step step)
      : step_(std::move(step)),
        core_(workers, [this](std::size_t slot, SnapshotFileReader& reader, const std::string& path,
                              InFlightRoom& room) -> std::uint64_t {
          Outcome& outcome = outcomes_[slot];
          outcome = step_(reader, path, room);
          return std::holds_alternative<Prepared>(outcome.result) ? outcome.charge : 0;
        }) {
    // No path is handed in before the slots are there.
    outcomes_.resize(core_.window());
  }

  void limit_in_flight(std::uint64_t bytes) { core_.limit_in_flight(bytes); }
  bool full() const { return core_.full(); }
  bool threaded() const { return core_.threaded(); }
  bool drained() const { return core_.drained(); }
  void submit(std::string path) { core_.submit(std::move(path)); }
  /// The outcome of the oldest path not yet taken (see ReadPoolCore::take).
  Outcome take() {
    ReadPoolCore::Taken taken = core_.take();
    Outcome outcome = std::move(outcomes_[taken.slot]);
    outcome.path = std::move(taken.path);
    return outcome;
  }

 private:
  Step step_;
  std::vector<Outcome> outcomes_;
  ReadPoolCore core_;  ///< last: its workers are joined before the slots go
};

}  // namespace kvostats
