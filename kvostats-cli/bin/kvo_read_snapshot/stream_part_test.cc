#include "kvostats-cli/bin/kvo_read_snapshot/stream_part.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace kvostats {
namespace {

struct Item {
  std::string key;
  std::string example;
  ItemPosition where;
};

// A stream of `n` items over `distinct` keys, a few of them frequent, each
// item with its own example.
std::vector<Item> stream_of(std::size_t n, std::uint64_t distinct, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<Item> items;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t k = rng() % 4 == 0 ? rng() % 3 : rng() % distinct;
    items.push_back({"key " + std::to_string(k), "example " + std::to_string(i) + " of " + std::to_string(k),
                     {static_cast<std::int64_t>(i / 7), i % 7}});
  }
  return items;
}

// Counted in parts of `part_length` items, each kept as it came up to
// `kept_bytes`, into counters of `capacity`.
HeavyHitters counted_in_parts(const std::vector<Item>& items, std::size_t part_length, std::size_t capacity,
                              std::size_t kept_bytes) {
  HeavyHitters counters(capacity);
  for (std::size_t begin = 0; begin < items.size(); begin += part_length) {
    StreamPart part(capacity, HEAVY_HITTER_KEY_CAP, HEAVY_HITTER_EXAMPLE_CAP, kept_bytes);
    for (std::size_t i = begin; i < std::min(items.size(), begin + part_length); ++i) {
      part.add(items[i].key, items[i].example, items[i].where);
    }
    std::move(part).count_into(counters);
    EXPECT_EQ(part.size(), 0u);  // NOLINT(bugprone-use-after-move): left empty on purpose
  }
  return counters;
}

// Parts kept as they came count exactly as if every item had been added to
// the counters in order, approximate counts included; parts past their kept
// bytes are merged in, which is the same while exact and keeps the bounds
// when not.
TEST(StreamPartTest, CountsAsTheWholeStreamWouldBe) {
  for (const std::uint64_t distinct : {50u, 5000u}) {
    const auto items = stream_of(20000, distinct, distinct);
    std::map<std::string, std::uint64_t> truth;
    HeavyHitters whole(100);
    for (const Item& item : items) {
      ++truth[item.key];
      whole.add(item.key, item.example, item.where);
    }
    for (const std::size_t part_length : {1u, 37u, 20000u}) {
      SCOPED_TRACE(std::to_string(distinct) + " distinct, parts of " + std::to_string(part_length));
      const HeavyHitters kept = counted_in_parts(items, part_length, 100, STREAM_PART_BYTES);
      EXPECT_EQ(kept.top(0), whole.top(0));
      EXPECT_EQ(kept.exact(), whole.exact());
      EXPECT_EQ(kept.error_bound(), whole.error_bound());

      const HeavyHitters merged = counted_in_parts(items, part_length, 100, 64);
      EXPECT_EQ(merged.total(), whole.total());
      EXPECT_EQ(merged.exact(), whole.exact());
      if (whole.exact()) {
        EXPECT_EQ(merged.top(0), whole.top(0));
        continue;
      }
      for (const HeavyHitter& counted : merged.top(0)) {
        EXPECT_GE(counted.count, truth[counted.key]) << counted.key;
        EXPECT_LE(counted.count, truth[counted.key] + counted.error) << counted.key;
      }
      const auto listed = merged.top(0);
      for (const std::string frequent : {"key 0", "key 1", "key 2"}) {
        ASSERT_GT(truth[frequent], merged.error_bound());
        EXPECT_TRUE(std::ranges::any_of(listed, [&](const HeavyHitter& h) { return h.key == frequent; })) << frequent;
      }
    }
  }
}

// Keys and examples are cut to the caps as the counters cut them, and an
// example cut on the way says so, whether given or written, kept as they
// came or in the part's own counters.
TEST(StreamPartTest, CutsKeysAndExamplesAsTheCountersDo) {
  const std::string long_key(3000, 'k');
  const std::string long_example = std::string(10, 'x') + "\xc3\xa9\xc3\xa9\xc3\xa9";  // ends in three é
  for (const auto& [kept_bytes, written] : {std::pair{STREAM_PART_BYTES, false}, std::pair{std::size_t{0}, false},
                                            std::pair{STREAM_PART_BYTES, true}, std::pair{std::size_t{0}, true}}) {
    SCOPED_TRACE(std::to_string(kept_bytes) + (written ? ", written" : ", given"));
    HeavyHitters direct(4, 16, 13);
    HeavyHitters taken(4, 16, 13);
    StreamPart part(4, 16, 13, kept_bytes);
    for (const auto& [key, example] : {std::pair{long_key, long_example}, std::pair{long_key + "y", std::string("short")},
                                       std::pair{std::string("q"), std::string("exactly 13 b.")}}) {
      direct.add(key, example, {1, 0});
      if (written) {
        part.add_written([&key](std::string& to) { to += key; }, [&example](std::string& to) { to += example; },
                         {1, 0});
      } else {
        part.add(key, example, {1, 0});
      }
    }
    std::move(part).count_into(taken);
    const auto top = taken.top(0);
    EXPECT_EQ(top, direct.top(0));
    ASSERT_EQ(top.size(), 2u);
    EXPECT_EQ(top[0].key, std::string(16, 'k'));
    EXPECT_EQ(top[0].count, 2u);
    EXPECT_EQ(top[0].example, std::string(10, 'x') + "\xc3\xa9");  // cut between characters
    EXPECT_TRUE(top[0].example_cut);
    EXPECT_FALSE(top[1].example_cut);
  }
}

}  // namespace
}  // namespace kvostats
