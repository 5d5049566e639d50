/*
 * Checks that OptionalLookup runs its work exactly once when needed and never otherwise, and gives
 * an empty vector when it is not needed.
 */
#include "kvostats-core/base/optional_lookup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace kvostats {
namespace {

TEST(OptionalLookup, RunsTheWorkOnlyWhenNeeded) {
  for (const bool needed : {true, false}) {
    std::atomic<int> runs = 0;
    // The count is atomic because the work runs on a thread of its own while get waits for it.
    OptionalLookup<std::vector<std::string>> lookup(needed, [&runs] {
      ++runs;
      return std::vector<std::string>{"alice", "bob"};
    });
    const std::vector<std::string> answer = lookup.get();
    EXPECT_EQ(runs, needed ? 1 : 0) << needed;
    const std::vector<std::string> expected = needed ? std::vector<std::string>{"alice", "bob"} : std::vector<std::string>{};
    EXPECT_EQ(answer, expected) << needed;
  }
}

}  // namespace
}  // namespace kvostats
