#include "kvostats-cli/bin/kvo_read_snapshot/snapshot_read_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <new>
#include <string>
#include <vector>

namespace kvostats {
namespace {

// Every test's workers prepare a whole document.
using DocumentPool = SnapshotReadPool<json::Value>;
using SnapshotOutcome = DocumentPool::Outcome;
using SnapshotReadStep = DocumentPool::Step;

// An outcome naming its path as a document; "oom" runs out of memory.
SnapshotOutcome echo(SnapshotFileReader&, const std::string& path, InFlightRoom&) {
  if (path.starts_with("oom")) throw std::bad_alloc();
  SnapshotOutcome outcome;
  outcome.result = json::Value::string(path);
  outcome.charge = path.size();
  return outcome;
}

TEST(SnapshotReadPool, HandsOutcomesBackInOrderAndCarriesFailures) {
  for (const std::size_t workers : {1u, 2u, 3u, 8u}) {
    DocumentPool pool(workers, echo);
    std::vector<std::string> taken;
    const auto take_one = [&] {
      try {
        const SnapshotOutcome outcome = pool.take();
        EXPECT_EQ(std::get<json::Value>(outcome.result).as_string(), outcome.path);
        EXPECT_EQ(outcome.charge, outcome.path.size());
        taken.push_back(outcome.path);
      } catch (const std::bad_alloc&) {
        taken.push_back("out of memory");
      }
    };
    for (int i = 0; i < 200; ++i) {
      if (pool.full()) take_one();
      pool.submit((i == 150 ? "oom" : "f") + std::to_string(i));
    }
    while (taken.size() < 190) take_one();
    for (std::size_t i = 0; i < taken.size(); ++i) {
      EXPECT_EQ(taken[i], i == 150 ? "out of memory" : "f" + std::to_string(i)) << workers;
    }
    EXPECT_FALSE(pool.drained());
    // Leaving with outcomes not taken stops and joins the workers.
  }
}

// Claimed room is held until the outcome is taken. With room for two claims,
// no more than two reads hold room beside the oldest file; a claim larger
// than the whole room waits until its file is the oldest and then goes on;
// outcomes stay in order; a pool left while reads wait for room stops them.
TEST(SnapshotReadPool, ReadsWaitForRoomExceptTheOldest) {
  for (const std::size_t workers : {1u, 2u, 3u, 8u}) {
    std::atomic<int> holding{0};
    std::atomic<int> most{0};
    const SnapshotReadStep claim_then_hold = [&](SnapshotFileReader&, const std::string& path, InFlightRoom& room) {
      SnapshotOutcome outcome;
      if (!room.claim(path == "big" ? 1000 : 10)) return outcome;
      const int now = ++holding;
      int seen = most.load();
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      outcome.result = json::Value::string(path);
      return outcome;
    };
    {
      DocumentPool pool(workers, claim_then_hold);
      pool.limit_in_flight(25);
      std::vector<std::string> taken;
      const auto take_one = [&] {
        // The oldest stops counting as it is taken, before its room is freed.
        --holding;
        const SnapshotOutcome outcome = pool.take();
        taken.push_back(std::string(std::get<json::Value>(outcome.result).as_string()));
      };
      for (int i = 0; i < 300; ++i) {
        if (pool.full()) take_one();
        pool.submit(i == 150 ? "big" : "f" + std::to_string(i));
      }
      while (!pool.drained()) take_one();
      ASSERT_EQ(taken.size(), 300u);
      for (std::size_t i = 0; i < taken.size(); ++i) {
        EXPECT_EQ(taken[i], i == 150 ? "big" : "f" + std::to_string(i)) << workers;
      }
      EXPECT_LE(most.load(), 3) << workers;
    }
    {
      DocumentPool pool(workers, claim_then_hold);
      pool.limit_in_flight(0);
      for (int i = 0; i < 4 && !pool.full(); ++i) pool.submit("f" + std::to_string(i));
      // Leaving joins every worker, those waiting for room included.
    }
  }
}

// A document taken holds its charge: once the documents taken fill the
// room, only the oldest file is read at a time.
TEST(SnapshotReadPool, DocumentsTakenHoldTheirCharge) {
  for (const std::size_t workers : {2u, 3u, 8u}) {
    std::atomic<int> holding{0};
    std::atomic<int> most_once_full{0};
    std::atomic<bool> full{false};
    const SnapshotReadStep charged = [&](SnapshotFileReader&, const std::string& path, InFlightRoom& room) {
      SnapshotOutcome outcome;
      if (!room.claim(10)) return outcome;
      const int now = ++holding;
      if (full.load()) {
        int seen = most_once_full.load();
        while (now > seen && !most_once_full.compare_exchange_weak(seen, now)) {
        }
      }
      // Long enough for the other threads to claim meanwhile, if room let them.
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      outcome.result = json::Value::string(path);
      outcome.charge = 10;
      return outcome;
    };
    DocumentPool pool(workers, charged);
    pool.limit_in_flight(35);
    int taken = 0;
    const auto take_one = [&] {
      --holding;
      (void)pool.take();
      // Three documents hold 30 of the 35: no claim of 10 fits beside them.
      if (++taken == 3) full = true;
    };
    for (int i = 0; i < 200; ++i) {
      if (pool.full()) take_one();
      pool.submit("f" + std::to_string(i));
    }
    while (!pool.drained()) take_one();
    EXPECT_LE(most_once_full.load(), 1) << workers;
  }
}

TEST(SnapshotReadPool, DefaultWorkersFollowTheCpuAffinity) {
  const std::size_t workers = default_scan_workers();
  EXPECT_GE(workers, 1u);
  EXPECT_LE(workers, MAX_SCAN_WORKERS);
}

}  // namespace
}  // namespace kvostats
