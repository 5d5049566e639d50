#include "kvostats-core/base/optional_lookup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace kvostats {
namespace {

TEST(OptionalLookup, RunsTheWorkOnlyWhenNeeded) {
  const std::vector<std::string> names = {"alice", "bob"};
  for (const bool needed : {true, false}) {
    std::atomic<int> runs = 0;
    OptionalLookup<std::vector<std::string>> lookup(needed, [&runs, &names] {
      ++runs;
      return names;
    });
    const std::vector<std::string> answer = lookup.get();
    EXPECT_EQ(runs, needed ? 1 : 0) << needed;
    EXPECT_EQ(answer, needed ? names : std::vector<std::string>{}) << needed;
  }
}

}  // namespace
}  // namespace kvostats
