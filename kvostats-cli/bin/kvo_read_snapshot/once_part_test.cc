#include "kvostats-cli/bin/kvo_read_snapshot/once_part.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "kvostats-cli/bin/kvo_read_snapshot/key_counters_test_support.h"

namespace kvostats {
namespace {

using testing::listed;
using testing::Seen;

// Parts of up to 80 entries over `distinct` keys, as snapshots list commands.
std::vector<std::vector<std::pair<std::string, int>>> parts_of(std::size_t parts, std::uint64_t distinct) {
  std::mt19937_64 rng(distinct);
  std::vector<std::vector<std::pair<std::string, int>>> out(parts);
  for (auto& part : out) {
    const std::size_t entries = rng() % 80;
    for (std::size_t i = 0; i < entries; ++i) {
      part.emplace_back("command " + std::to_string(rng() % distinct), static_cast<int>(rng() % 1000));
    }
  }
  return out;
}

// A part counts each key once with all its entries folded in, as counters of
// the part's own would, whether it keeps its keys in its list or goes past
// them; while exact, the stream's counters end the same either way.
TEST(OncePartTest, CountsEachKeyOnceAsCountersOfItsOwnWould) {
  for (const std::uint64_t distinct : {5u, 60u, 300u}) {
    const auto parts = parts_of(200, distinct);
    KeyCounters<Seen> merged(500);
    for (std::size_t p = 0; p < parts.size(); ++p) {
      KeyCounters<Seen> own(500);
      for (std::size_t i = 0; i < parts[p].size(); ++i) {
        const auto& [key, value] = parts[p][i];
        own.add_once(key, [&](Seen& seen) { seen.offer(static_cast<int>(p * 100 + i), value); });
      }
      merged.merge(std::move(own));
    }
    ASSERT_TRUE(merged.exact());
    for (const std::size_t kept_keys : {ONCE_PART_KEYS, std::size_t{3}, std::size_t{0}}) {
      SCOPED_TRACE(std::to_string(distinct) + " distinct, " + std::to_string(kept_keys) + " kept");
      KeyCounters<Seen> counted(500);
      for (std::size_t p = 0; p < parts.size(); ++p) {
        OncePart<Seen> part(500, kept_keys);
        for (std::size_t i = 0; i < parts[p].size(); ++i) {
          const auto& [key, value] = parts[p][i];
          part.add_once(key, [&](Seen& seen) { seen.offer(static_cast<int>(p * 100 + i), value); });
        }
        std::move(part).count_into(counted);
        EXPECT_EQ(part.size(), 0u);  // NOLINT(bugprone-use-after-move): left empty on purpose
      }
      EXPECT_TRUE(counted.exact());
      EXPECT_EQ(counted.total(), merged.total());
      EXPECT_EQ(listed(counted), listed(merged));
    }
  }
}

// Past its kept keys a part holds no more than its counters' capacity.
TEST(OncePartTest, AManyKeyedPartStaysBounded) {
  OncePart<Seen> part(100);
  for (int i = 0; i < 100000; ++i) part.add_once("key " + std::to_string(i), [](Seen&) {});
  EXPECT_EQ(part.size(), 100u);
  KeyCounters<Seen> counters(100);
  std::move(part).count_into(counters);
  EXPECT_FALSE(counters.exact());
  EXPECT_EQ(counters.total(), 100000u);
}

}  // namespace
}  // namespace kvostats
