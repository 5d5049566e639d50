#include "kvostats-cli/bin/kvo_read_snapshot/heavy_hitters.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "kvostats-cli/bin/kvo_read_snapshot/key_counters_test_support.h"

namespace kvostats {
namespace {

using testing::listed;
using testing::Seen;

struct Add {
  std::string key;
  std::uint64_t weight;
  std::optional<ItemPosition> where;
};

void feed(HeavyHitters& counter, const std::vector<Add>& adds) {
  for (const Add& a : adds) {
    if (a.where) {
      counter.add(a.key, "example of " + a.key + " at " + std::to_string(a.where->timestamp), *a.where, a.weight);
    } else {
      counter.add(a.key, a.weight);
    }
  }
}

// While the distinct keys fit, counts are exact, nothing is approximate, and
// the order is by count, then earliest example, then key.
TEST(HeavyHittersTest, ExactWhileTheKeysFit) {
  struct Case {
    std::string name;
    std::size_t capacity;
    std::vector<Add> adds;
    std::vector<std::pair<std::string, std::uint64_t>> expected;  ///< key, count in order
  };
  const std::vector<Case> cases = {
      {"empty", 4, {}, {}},
      {"counts and weights", 3,
       {{"a", 1, {}}, {"b", 1, {}}, {"a", 1, {}}, {"c", 5, {}}, {"b", 1, {}}, {"a", 1, {}}},
       {{"c", 5}, {"a", 3}, {"b", 2}}},
      {"ties by earliest example, then key; no example last", 5,
       {{"late", 1, ItemPosition{20, 0}}, {"plain-b", 1, {}}, {"early", 1, ItemPosition{10, 3}},
        {"plain-a", 1, {}}, {"same-time", 1, ItemPosition{10, 1}}},
       {{"same-time", 1}, {"early", 1}, {"late", 1}, {"plain-a", 1}, {"plain-b", 1}}},
      {"exactly full", 2, {{"x", 2, {}}, {"y", 3, {}}, {"x", 2, {}}}, {{"x", 4}, {"y", 3}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HeavyHitters counter(c.capacity);
    feed(counter, c.adds);
    EXPECT_TRUE(counter.exact());
    EXPECT_EQ(counter.error_bound(), 0u);
    const auto top = counter.top(0);
    ASSERT_EQ(top.size(), c.expected.size());
    for (std::size_t i = 0; i < top.size(); ++i) {
      EXPECT_EQ(top[i].key, c.expected[i].first);
      EXPECT_EQ(top[i].count, c.expected[i].second);
      EXPECT_EQ(top[i].error, 0u);
    }
    if (top.size() > 1) {
      EXPECT_EQ(counter.top(1).front(), top.front());
    }
  }
}

// A key keeps the example of its earliest position, in any order of arrival.
TEST(HeavyHittersTest, KeepsTheEarliestExampleCutToItsCap) {
  HeavyHitters counter(4, HEAVY_HITTER_KEY_CAP, 8);
  counter.add("q", "later", {30, 2});
  counter.add("q", "first!", {10, 7});
  counter.add("q", "tie", {10, 7});
  counter.add("q");
  counter.add("q", "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", {5, 0});  // ten bytes of é
  const auto top = counter.top(0);
  ASSERT_EQ(top.size(), 1u);
  EXPECT_EQ(top[0].count, 5u);
  EXPECT_EQ(top[0].where, (ItemPosition{5, 0}));
  EXPECT_EQ(top[0].example, "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9");  // cut on a character boundary
  EXPECT_TRUE(top[0].example_cut);

  HeavyHitters huge(2);
  const std::string eight_mib(8 << 20, 'x');
  huge.add(eight_mib, eight_mib, {1, 0});
  huge.add(eight_mib + "y");  // alike in the kept bytes: the same key
  const auto kept = huge.top(0);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].key.size(), HEAVY_HITTER_KEY_CAP);
  EXPECT_EQ(kept[0].example.size(), HEAVY_HITTER_EXAMPLE_CAP);
  EXPECT_EQ(kept[0].count, 2u);
}

// The guarantees checked against an exact count: every count is an upper
// bound within its error, the bound covers every error and is at most N/k,
// and every key that truly occurs more often than the bound is kept.
void expect_space_saving_bounds(const HeavyHitters& counter, const std::map<std::string, std::uint64_t>& truth) {
  const auto top = counter.top(0);
  EXPECT_LE(top.size(), counter.capacity());
  std::map<std::string, const HeavyHitter*> reported;
  for (const auto& entry : top) {
    reported[entry.key] = &entry;
    const auto it = truth.find(entry.key);
    const std::uint64_t real = it == truth.end() ? 0 : it->second;
    EXPECT_LE(real, entry.count) << entry.key;
    EXPECT_GE(real + entry.error, entry.count) << entry.key;
    EXPECT_LE(entry.error, counter.error_bound()) << entry.key;
  }
  for (const auto& [key, real] : truth) {
    if (real > counter.error_bound()) {
      EXPECT_TRUE(reported.contains(key)) << key << " occurred " << real;
    }
  }
}

TEST(HeavyHittersTest, BoundsHoldOnSkewedStreams) {
  for (const std::size_t capacity : {1u, 7u, 50u, 400u}) {
    SCOPED_TRACE(capacity);
    std::mt19937_64 rng(capacity);
    HeavyHitters counter(capacity);
    std::map<std::string, std::uint64_t> truth;
    for (int i = 0; i < 200000; ++i) {
      const std::string key = "k" + std::to_string(rng() % (1 + rng() % 2000));
      const std::uint64_t weight = 1 + rng() % 3;
      counter.add(key, weight);
      truth[key] += weight;
    }
    EXPECT_FALSE(counter.exact());
    EXPECT_LE(counter.error_bound(), counter.total() / capacity);
    expect_space_saving_bounds(counter, truth);
  }
}

// Millions of keys seen once each do not push out the few that recur.
TEST(HeavyHittersTest, TheTrueTopSurviveMillionsOfDistinctKeys) {
  HeavyHitters counter(256);
  const std::vector<std::string> heavy = {"SELECT a", "SELECT b", "SELECT c", "SELECT d", "SELECT e"};
  std::vector<std::uint64_t> heavy_counts(heavy.size());
  std::string key;
  for (std::uint64_t i = 0; i < 3000000; ++i) {
    if (i % 100 < heavy.size()) {
      const std::size_t h = i % 100;
      const std::uint64_t weight = h + 1;  // a, b, c, d, e ever heavier
      counter.add(heavy[h], weight);
      heavy_counts[h] += weight;
      continue;
    }
    key = "distinct query " + std::to_string(i);
    counter.add(key);
  }
  EXPECT_FALSE(counter.exact());
  EXPECT_EQ(counter.size(), 256u);
  EXPECT_LE(counter.error_bound(), counter.total() / 256);
  const auto top = counter.top(5);
  ASSERT_EQ(top.size(), 5u);
  for (std::size_t rank = 0; rank < top.size(); ++rank) {
    const std::size_t h = heavy.size() - 1 - rank;
    EXPECT_EQ(top[rank].key, heavy[h]);
    EXPECT_GE(top[rank].count, heavy_counts[h]);
    EXPECT_LE(top[rank].count - top[rank].error, heavy_counts[h]);
  }
}

// The memory in use stays flat however many long, distinct keys and examples
// go through: the counters, the keys and the examples are all capped.
TEST(HeavyHittersTest, MemoryStaysBoundedWhateverTheDistinctKeys) {
  const std::string long_text(20000, 'q');
  HeavyHitters counter(100);
  std::string key;
  const auto feed_range = [&](int from, int to) {
    for (int i = from; i < to; ++i) {
      key = std::to_string(i) + long_text.substr(0, 5000);
      counter.add(key, long_text, {i, 0});
    }
  };
  feed_range(0, 2000);
  const std::size_t settled = mallinfo2().uordblks;
  feed_range(2000, 200000);
  const std::size_t after = mallinfo2().uordblks;
  EXPECT_LE(counter.size(), 100u);
  // Kept: 100 × (1 KiB key + 4 KiB example) and the index, about 0.5 MiB.
  EXPECT_LT(after, settled + 64 * 1024) << "settled at " << settled << " bytes, grew to " << after;
  for (const auto& entry : counter.top(0)) {
    EXPECT_LE(entry.key.size(), HEAVY_HITTER_KEY_CAP);
    EXPECT_LE(entry.example.size(), HEAVY_HITTER_EXAMPLE_CAP);
  }
}

// Parts counted apart and merged give what one pass gives while exact, and
// keep the guarantees when not: two halves, or many small parts folded in one
// by one as the digest folds snapshots, their entries copied or taken over.
TEST(HeavyHittersTest, MergedPartsKeepTheGuarantees) {
  std::mt19937_64 rng(7);
  std::vector<std::string> stream;
  for (int i = 0; i < 60000; ++i) stream.push_back("k" + std::to_string(rng() % (1 + rng() % 300)));
  std::map<std::string, std::uint64_t> truth;
  for (const auto& key : stream) ++truth[key];

  for (const std::size_t capacity : {400u, 20u}) {
    HeavyHitters whole(capacity);
    for (std::size_t i = 0; i < stream.size(); ++i) whole.add(stream[i], stream[i], {static_cast<std::int64_t>(i), 0});
    for (const std::size_t parts : {2u, 60u}) {
      for (const bool taken : {false, true}) {
        SCOPED_TRACE(std::to_string(capacity) + " counters, " + std::to_string(parts) + " parts" +
                     (taken ? ", taken over" : ", copied"));
        // One counter takes in each part, in stream order.
        const std::size_t length = stream.size() / parts;
        HeavyHitters merged(capacity);
        for (std::size_t begin = 0; begin < stream.size(); begin += length) {
          HeavyHitters part(capacity);
          for (std::size_t i = begin; i < begin + length; ++i) {
            part.add(stream[i], stream[i], {static_cast<std::int64_t>(i), 0});
          }
          if (taken) {
            merged.merge(std::move(part));
            EXPECT_EQ(part.size(), 0u);  // NOLINT(bugprone-use-after-move): left empty on purpose
            EXPECT_EQ(part.total(), 0u);
          } else {
            merged.merge(part);
          }
        }
        EXPECT_EQ(merged.total(), whole.total());
        EXPECT_EQ(merged.exact(), whole.exact());
        if (whole.exact()) {
          EXPECT_EQ(merged.top(0), whole.top(0));
        }
        expect_space_saving_bounds(merged, truth);
      }
    }
  }
}


struct Item {
  std::string key;
  int value;
};

// Counts each part once per key, as a snapshot counts a command however many
// of its processes run it.
KeyCounters<Seen> counted_once(const std::vector<Item>& part, int first_at, std::size_t capacity) {
  KeyCounters<Seen> counters(capacity);
  for (std::size_t i = 0; i < part.size(); ++i) {
    const int at = first_at + static_cast<int>(i);
    counters.add_once(part[i].key, [&](Seen& seen) { seen.offer(at, part[i].value); });
  }
  return counters;
}

// A key counts once per set of counters however often it comes, and each of
// its items is folded into its figures.
TEST(KeyCountersTest, CountedOnceWithEveryItemFoldedIn) {
  const auto counters = counted_once({{"php", 3}, {"bash", 1}, {"php", 9}, {"php", 4}}, 10, 8);
  EXPECT_EQ(counters.total(), 2u);
  EXPECT_EQ(listed(counters), (decltype(listed(counters)){{"bash", 1, 0, Seen{11, 1}}, {"php", 1, 0, Seen{10, 9}}}));
}

// A key that takes over the smallest counter inherits its count as error and
// starts its figures afresh; the other counters keep theirs.
TEST(KeyCountersTest, AKeyTakingOverACounterStartsItsFiguresAfresh) {
  KeyCounters<Seen> counters(2);
  const auto add = [&counters](const std::string& key, int at, int value, std::uint64_t weight) {
    counters.add(key, weight, [&](Seen& seen) { seen.offer(at, value); });
  };
  add("a", 1, 50, 5);
  add("b", 2, 70, 2);
  add("c", 3, 4, 1);  // takes b's counter
  EXPECT_FALSE(counters.exact());
  EXPECT_EQ(counters.error_bound(), 3u);
  EXPECT_EQ(listed(counters), (decltype(listed(counters)){{"a", 5, 0, Seen{1, 50}}, {"c", 3, 2, Seen{3, 4}}}));
}

// While exact, parts merged in any order, copied or taken over, give the same
// counts and figures as counting the whole stream: also when the parts hold
// more keys together than there are counters but their distinct keys fit.
TEST(KeyCountersTest, MergedPartsGiveTheSameFiguresInAnyOrderWhileExact) {
  constexpr std::size_t CAPACITY = 12;
  std::mt19937_64 rng(11);
  std::vector<std::vector<Item>> parts(6);
  for (auto& part : parts) {
    for (int i = 0; i < 9; ++i) {
      part.push_back({"k" + std::to_string(rng() % CAPACITY), static_cast<int>(rng() % 100)});
    }
  }
  // Each part's items are seen at positions of their own, as snapshots at their times.
  const auto first_at = [](std::size_t part) { return static_cast<int>(part) * 100; };
  // Each key counted by the parts holding it, with all its items folded in.
  std::map<std::string, std::pair<std::uint64_t, Seen>> truth;
  std::size_t keys_of_parts = 0;
  for (std::size_t p = 0; p < parts.size(); ++p) {
    std::set<std::string> in_part;
    for (std::size_t i = 0; i < parts[p].size(); ++i) {
      const Item& item = parts[p][i];
      truth[item.key].second.offer(first_at(p) + static_cast<int>(i), item.value);
      if (in_part.insert(item.key).second) ++truth[item.key].first;
    }
    keys_of_parts += in_part.size();
  }
  ASSERT_GT(keys_of_parts, CAPACITY);
  decltype(listed(KeyCounters<Seen>(1))) expected;
  for (const auto& [key, counted] : truth) expected.emplace_back(key, counted.first, 0, counted.second);

  std::vector<std::size_t> order(parts.size());
  std::iota(order.begin(), order.end(), 0);
  for (const std::uint64_t shuffle : {0u, 1u, 2u, 3u}) {
    if (shuffle > 0) std::shuffle(order.begin(), order.end(), std::mt19937_64(shuffle));
    for (const bool taken : {false, true}) {
      SCOPED_TRACE("order " + std::to_string(shuffle) + (taken ? ", taken over" : ", copied"));
      KeyCounters<Seen> merged(CAPACITY);
      for (const std::size_t p : order) {
        KeyCounters<Seen> part = counted_once(parts[p], first_at(p), CAPACITY);
        if (taken) {
          merged.merge(std::move(part));
        } else {
          merged.merge(part);
        }
      }
      EXPECT_TRUE(merged.exact());
      EXPECT_EQ(merged.error_bound(), 0u);
      EXPECT_EQ(listed(merged), expected);
    }
  }
}

}  // namespace
}  // namespace kvostats
