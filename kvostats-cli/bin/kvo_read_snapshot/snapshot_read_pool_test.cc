#include "kvostats-cli/bin/kvo_read_snapshot/snapshot_read_pool.h"

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

namespace kvostats {
namespace {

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
    SnapshotReadPool pool(workers, echo);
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

TEST(SnapshotReadPool, DefaultWorkersFollowTheCpuAffinity) {
  const std::size_t workers = default_scan_workers();
  EXPECT_GE(workers, 1u);
  EXPECT_LE(workers, MAX_SCAN_WORKERS);
}

}  // namespace
}  // namespace kvostats
