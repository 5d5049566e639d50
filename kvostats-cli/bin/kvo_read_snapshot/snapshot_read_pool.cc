#include "kvostats-cli/bin/kvo_read_snapshot/snapshot_read_pool.h"

#include <sched.h>

#include <algorithm>
#include <system_error>
#include <utility>

namespace kvostats {
namespace {

/// Files handed in and not yet taken, per worker: enough to keep every
/// worker busy while the scan consumes, few enough to bound what is held.
constexpr std::size_t WINDOW_PER_WORKER = 16;
/// Files waiting before a sleeping worker is woken for them: a worker woken
/// for each file as it is handed in would sleep again after it, and every
/// wake-up costs a system call and a switch. The scan reads waiting files
/// itself rather than wait for its oldest, so none are left behind.
constexpr std::size_t WAKE_BATCH = 4;

}  // namespace

std::size_t default_scan_workers() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int count = CPU_COUNT(&set);
  return std::clamp<std::size_t>(static_cast<std::size_t>(count), 1, MAX_SCAN_WORKERS);
}

ReadPoolCore::ReadPoolCore(std::size_t workers, Step step)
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

ReadPoolCore::~ReadPoolCore() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    tasks_.clear();
  }
  work_ready_.notify_all();
  room_freed_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

bool ReadPoolCore::full() const { return submitted_ - taken_ >= window_; }
bool ReadPoolCore::drained() const { return submitted_ == taken_; }

void ReadPoolCore::limit_in_flight(std::uint64_t bytes) {
  if (inline_reader_) return;  // one file at a time: nothing else is in flight
  std::lock_guard lock(mutex_);
  bounded_ = true;
  room_ = bytes;
}

bool InFlightRoom::claim(std::uint64_t bytes) {
  if (pool_ == nullptr) return true;
  if (!pool_->claim(sequence_, bytes, may_wait_)) {
    given_up_ = true;
    return false;
  }
  claimed_ += bytes;
  return true;
}

bool ReadPoolCore::claim(std::uint64_t sequence, std::uint64_t bytes, bool may_wait) {
  std::unique_lock lock(mutex_);
  // Claims come in the order the files were handed in; the oldest file
  // always goes on, so the scan is never stuck behind it.
  const auto may_go = [&] {
    if (sequence == taken_) return true;
    const std::uint64_t used = claimed_ + held_;
    return sequence == first_unsettled_ &&
           (!bounded_ || (used >= held_ && used <= room_ && bytes <= room_ - used));
  };
  if (!stopping_ && !may_go()) {
    if (!may_wait) return false;
    ++claimers_waiting_;
    room_freed_.wait(lock, [&] { return stopping_ || may_go(); });
    --claimers_waiting_;
  }
  if (stopping_) return false;
  claimed_ += bytes;
  const bool wake = settle(sequence);
  lock.unlock();
  if (wake) room_freed_.notify_all();
  return true;
}

void ReadPoolCore::fill(Slot& slot, Read&& read) {
  slot.ready = true;
  slot.read = std::move(read);
}

bool ReadPoolCore::settle(std::uint64_t sequence) {
  Slot& slot = slots_[sequence % window_];
  if (slot.settled) return false;
  slot.settled = true;
  if (sequence != first_unsettled_) return false;
  while (slots_[first_unsettled_ % window_].settled && first_unsettled_ < taken_ + window_) ++first_unsettled_;
  return claimers_waiting_ > 0;
}

std::optional<ReadPoolCore::Read> ReadPoolCore::run_step(SnapshotFileReader& reader, std::string& path,
                                                         std::uint64_t sequence, bool may_wait) {
  InFlightRoom room(inline_reader_ ? nullptr : this, sequence, may_wait);
  Read read;
  try {
    read.charge = step_(sequence % window_, reader, path, room);
  } catch (...) {
    read.charge = 0;
    read.failure = std::current_exception();
  }
  // A read gives up at its one claim, so it holds no room then.
  if (room.given_up_ && !read.failure) return std::nullopt;
  read.claimed = room.claimed_;
  if (!inline_reader_) {
    // A read that ended without claiming lets the younger ones claim.
    std::unique_lock lock(mutex_);
    const bool wake = settle(sequence);
    lock.unlock();
    if (wake) room_freed_.notify_all();
  }
  read.path = std::move(path);
  return read;
}

void ReadPoolCore::submit(std::string path) {
  const std::uint64_t sequence = submitted_++;
  if (inline_reader_) {
    slots_[0].ready = true;
    slots_[0].read = std::move(*run_step(*inline_reader_, path, sequence, true));
    return;
  }
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back({sequence, std::move(path)});
    wake = idle_workers_ > 0 && tasks_.size() >= std::min(WAKE_BATCH, window_);
  }
  if (wake) work_ready_.notify_one();
}

ReadPoolCore::Taken ReadPoolCore::take() {
  const std::size_t index = taken_ % window_;
  Slot& slot = slots_[index];
  if (!inline_reader_) {
    std::unique_lock lock(mutex_);
    bool may_read = true;
    while (!slot.ready) {
      // Rather than sleep until a worker is done, the scan reads a file that
      // no worker has started yet: on few processors that keeps them all busy.
      if (may_read && !tasks_.empty()) {
        Task task = std::move(tasks_.front());
        tasks_.pop_front();
        // Files left waiting go to a sleeping worker meanwhile.
        const bool wake = !tasks_.empty() && idle_workers_ > 0;
        lock.unlock();
        if (wake) work_ready_.notify_one();
        if (!caller_reader_) caller_reader_ = std::make_unique<SnapshotFileReader>();
        auto read = run_step(*caller_reader_, task.path, task.sequence, false);
        lock.lock();
        if (read) {
          fill(slots_[task.sequence % window_], std::move(*read));
        } else {
          // No room for it now: a worker reads it once room is freed, and
          // this thread waits for the oldest instead.
          tasks_.push_front({task.sequence, std::move(task.path)});
          may_read = false;
          if (idle_workers_ > 0) work_ready_.notify_one();
        }
        continue;
      }
      taker_waiting_ = true;
      outcome_ready_.wait(lock, [&] { return slot.ready; });
      taker_waiting_ = false;
    }
  }
  // A document taken holds its charge from now on, in the same step as its
  // read gives its claim back, so no read finds room that is not there.
  Read read = std::move(slot.read);
  const std::uint64_t charge = read.charge;
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    slot.ready = false;
    slot.settled = false;
    claimed_ -= read.claimed;
    if (first_unsettled_ <= taken_) {
      // Its read failed before it could settle: the next ones may go on.
      first_unsettled_ = taken_ + 1;
      while (first_unsettled_ < taken_ + window_ && slots_[first_unsettled_ % window_].settled) ++first_unsettled_;
    }
    held_ = held_ + charge < held_ ? UINT64_MAX : held_ + charge;
    ++taken_;
    // Room was freed, or a waiting read became the oldest.
    wake = claimers_waiting_ > 0;
  }
  if (wake) room_freed_.notify_all();
  if (read.failure) std::rethrow_exception(read.failure);
  return Taken{index, std::move(read.path)};
}

void ReadPoolCore::work() {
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
    std::optional<Read> read;
    try {
      if (!reader) reader = std::make_unique<SnapshotFileReader>();
      read = run_step(*reader, task.path, task.sequence, true);
    } catch (...) {
      read.emplace().failure = std::current_exception();
    }
    // A worker gives a read up only when the pool stops.
    if (!read) return;
    std::unique_lock lock(mutex_);
    fill(slots_[task.sequence % window_], std::move(*read));
    if (taker_waiting_ && task.sequence == taken_) outcome_ready_.notify_one();
    const bool wake = settle(task.sequence);  // when the read failed before it could
    lock.unlock();
    if (wake) room_freed_.notify_all();
  }
}

}  // namespace kvostats
