#include "kvostats-cli/bin/kvo_read_snapshot/store_walk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kvostats-cli/bin/kvo_read_snapshot/store_test_support.h"
#include "kvostats-core/base/json_writer.h"

namespace kvostats {
namespace {

using testing::TempDir;

std::string compact(json::Value&& doc) { return json::document(doc, json::Layout::Compact); }

// Records each visit and each directory done.
struct Recorder final : StoreVisitor<std::string> {
  std::function<void(std::size_t, const std::string&)> on_visit;
  std::function<void(std::size_t)> on_done;
  Result<void> visit(std::size_t dir, const std::string& path, std::string&&) override {
    on_visit(dir, path);
    return {};
  }
  void directory_done(std::size_t dir) override { on_done(dir); }
};

// Hands each visit to a function.
template <typename Prepared>
struct Visits final : StoreVisitor<Prepared> {
  explicit Visits(std::function<void(std::size_t, const std::string&, Prepared&&)> f) : on_visit(std::move(f)) {}
  std::function<void(std::size_t, const std::string&, Prepared&&)> on_visit;
  Result<void> visit(std::size_t dir, const std::string& path, Prepared&& prepared) override {
    on_visit(dir, path, std::move(prepared));
    return {};
  }
};

TEST(StoreWalk, ScanOrderWalkTellsEachDirectoryDoneBetweenItsFilesAndTheNext) {
  TempDir store;
  testing::fill_mixed_store(store);
  testing::mkdir_in(store, "1009");  // an account without snapshots
  const auto dirs = snapshot_account_directories(std::nullopt, store.str());
  ASSERT_TRUE(dirs.has_value());
  ASSERT_EQ(dirs->size(), 7u);
  std::string first_log;
  for (const std::size_t workers : {1u, 2u, 3u}) {
    std::string log;
    std::size_t current = 0;   // the directory of the latest visit
    std::size_t next_done = 0;  // the directory `done` must name next
    Recorder recorder;
    recorder.on_visit = [&](std::size_t dir, const std::string& path) {
      EXPECT_EQ(dir, next_done) << path;
      EXPECT_TRUE(path.starts_with((*dirs)[dir] + "/")) << path;
      current = dir;
      log += "visit " + path + "\n";
    };
    recorder.on_done = [&](std::size_t dir) {
      EXPECT_EQ(dir, next_done++);
      EXPECT_GE(dir, current);
      log += "done " + std::to_string(dir) + "\n";
    };
    const auto walked = walk_store<std::string>(*dirs, false, 0, 1000, {.workers = workers}, false,
                                                prepare_each<std::string>(KeptMembers::all(), compact), recorder);
    ASSERT_TRUE(walked.has_value());
    EXPECT_EQ(next_done, dirs->size());
    if (first_log.empty()) first_log = log;
    EXPECT_EQ(log, first_log) << workers << " workers";
  }
}

// What the preparer makes of each document where it was read comes to the
// visitor in the order the documents themselves would, whatever the workers.
TEST(StoreWalk, PreparedWalkVisitsWhatTheWorkersMadeInScanOrder) {
  TempDir store;
  testing::fill_mixed_store(store);
  const auto dirs = snapshot_account_directories(std::nullopt, store.str());
  ASSERT_TRUE(dirs.has_value());
  std::string documents;
  Visits<json::Value> whole([&](std::size_t dir, const std::string& path, json::Value&& doc) {
    documents += std::to_string(dir) + " " + path + " " + compact(std::move(doc)) + "\n";
  });
  // The documents themselves, copied off the reader's blocks on the worker.
  const auto copy = [](json::Value&& doc) { return json::Value(std::as_const(doc)); };
  ASSERT_TRUE(walk_store<json::Value>(*dirs, false, 0, 1000, {.workers = 2}, false,
                                      prepare_each<json::Value>(KeptMembers::all(), copy), whole)
                  .has_value());
  ASSERT_FALSE(documents.empty());
  for (const std::size_t workers : {1u, 2u, 3u}) {
    std::string prepared;
    Visits<std::string> made([&](std::size_t dir, const std::string& path, std::string&& text) {
      prepared += std::to_string(dir) + " " + path + " " + text + "\n";
    });
    const auto walked = walk_store<std::string>(*dirs, false, 0, 1000, {.workers = workers}, false,
                                                prepare_each<std::string>(KeptMembers::all(), compact), made);
    ASSERT_TRUE(walked.has_value());
    EXPECT_EQ(prepared, documents) << workers << " workers";
  }
}

// A walk that holds no document still bounds what the files being read
// build: documents whose texts each claim more than the reading room are
// parsed and prepared one at a time, whatever the workers, while the
// outcome stays that of one thread.
TEST(StoreWalk, LargeDocumentsOfAWalkThatHoldsNoneAreReadOneAtATime) {
  TempDir store;
  const std::string dir = testing::mkdir_in(store, "1000");
  const std::string pad(READING_ROOM / 16 + 1024, 'x');
  for (int t = 10; t < 16; ++t) {
    testing::put(dir + "/" + std::to_string(t) + ".snapshot",
                 "{\"dump_time\": " + std::to_string(t) + ", \"uid\": 1000, \"pad\": \"" + pad + "\"}");
  }
  const auto dirs = snapshot_account_directories(std::nullopt, store.str());
  ASSERT_TRUE(dirs.has_value());
  std::atomic<int> reading{0};
  std::atomic<int> most{0};
  const auto prepare = [&](json::Value&& doc) {
    const int now = ++reading;
    int seen = most.load();
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    // Long enough for another worker to come along.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    --reading;
    return compact(std::move(doc));
  };
  std::vector<std::string> visited;
  Visits<std::string> made([&](std::size_t, const std::string&, std::string&& text) { visited.push_back(text); });
  ASSERT_TRUE(walk_store<std::string>(*dirs, true, 0, 1000, {.workers = 2}, false,
                                      prepare_each<std::string>(KeptMembers::only({"dump_time"}), prepare), made)
                  .has_value());
  EXPECT_EQ(most.load(), 1);
  std::sort(visited.begin(), visited.end());
  const std::vector<std::string> expected = {"{\"dump_time\":10}\n", "{\"dump_time\":11}\n", "{\"dump_time\":12}\n",
                                             "{\"dump_time\":13}\n", "{\"dump_time\":14}\n", "{\"dump_time\":15}\n"};
  EXPECT_EQ(visited, expected);
}

}  // namespace
}  // namespace kvostats
