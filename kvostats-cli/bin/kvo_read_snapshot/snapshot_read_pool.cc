#include "kvostats-cli/bin/kvo_read_snapshot/snapshot_read_pool.h"

#include <sched.h>

#include <algorithm>
#include <system_error>
#include <utility>

namespace kvostats {
namespace {

/// Files handed in and not yet taken, per worker: enough to keep every
/// worker busy while the scan consumes, few enough to bound what is held.
constexpr std::size_t WINDOW_PER_WORKER = 4;

}  // namespace

std::size_t default_scan_workers() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int count = CPU_COUNT(&set);
  return std::clamp<std::size_t>(static_cast<std::size_t>(count), 1, MAX_SCAN_WORKERS);
}

SnapshotReadPool::SnapshotReadPool(std::size_t workers, SnapshotReadStep step)
    : step_(std::move(step)) {
  workers = std::clamp<std::size_t>(workers, 1, MAX_SCAN_WORKERS);
  if (workers > 1) {
    window_ = workers * WINDOW_PER_WORKER;
    slots_.resize(window_);
    try {
      for (std::size_t i = 0; i < workers; ++i) workers_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      // Fewer threads than asked for still read everything.
    }
  }
  // No worker at all: the calling thread reads, one file at a time.
  if (workers_.empty()) {
    window_ = 1;
    slots_.resize(1);
    inline_reader_ = std::make_unique<SnapshotFileReader>();
  }
}

SnapshotReadPool::~SnapshotReadPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    tasks_.clear();
  }
  work_ready_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

bool SnapshotReadPool::full() const { return submitted_ - taken_ >= window_; }
bool SnapshotReadPool::drained() const { return submitted_ == taken_; }

SnapshotOutcome SnapshotReadPool::run_step(SnapshotFileReader& reader, std::string path) {
  SnapshotOutcome outcome;
  try {
    outcome = step_(reader, path);
  } catch (...) {
    outcome.failure = std::current_exception();
  }
  outcome.path = std::move(path);
  return outcome;
}

void SnapshotReadPool::submit(std::string path) {
  const std::uint64_t sequence = submitted_++;
  if (inline_reader_) {
    slots_[0] = {true, run_step(*inline_reader_, std::move(path))};
    return;
  }
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back({sequence, std::move(path)});
    wake = idle_workers_ > 0;
  }
  // A wake-up costs a system call and a switch: only for a worker that sleeps.
  if (wake) work_ready_.notify_one();
}

SnapshotOutcome SnapshotReadPool::take() {
  Slot& slot = slots_[taken_ % window_];
  if (!inline_reader_) {
    std::unique_lock lock(mutex_);
    while (!slot.ready) {
      // Rather than sleep until a worker is done, the scan reads a file that
      // no worker has started yet: on few processors that keeps them all busy.
      if (!tasks_.empty()) {
        Task task = std::move(tasks_.front());
        tasks_.pop_front();
        lock.unlock();
        if (!caller_reader_) caller_reader_ = std::make_unique<SnapshotFileReader>();
        SnapshotOutcome outcome = run_step(*caller_reader_, std::move(task.path));
        lock.lock();
        slots_[task.sequence % window_] = {true, std::move(outcome)};
        continue;
      }
      taker_waiting_ = true;
      outcome_ready_.wait(lock, [&] { return slot.ready; });
      taker_waiting_ = false;
    }
  }
  SnapshotOutcome outcome = std::move(slot.outcome);
  {
    std::lock_guard lock(mutex_);
    slot.ready = false;
    ++taken_;
  }
  if (outcome.failure) std::rethrow_exception(outcome.failure);
  return outcome;
}

void SnapshotReadPool::work() {
  std::unique_ptr<SnapshotFileReader> reader;
  while (true) {
    Task task;
    {
      std::unique_lock lock(mutex_);
      ++idle_workers_;
      work_ready_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
      --idle_workers_;
      if (stopping_) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    SnapshotOutcome outcome;
    try {
      if (!reader) reader = std::make_unique<SnapshotFileReader>();
      outcome = run_step(*reader, std::move(task.path));
    } catch (...) {
      outcome.failure = std::current_exception();
    }
    std::lock_guard lock(mutex_);
    slots_[task.sequence % window_] = {true, std::move(outcome)};
    if (taker_waiting_ && task.sequence == taken_) outcome_ready_.notify_one();
  }
}

}  // namespace kvostats
