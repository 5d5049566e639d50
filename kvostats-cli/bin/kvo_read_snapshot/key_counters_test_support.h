// Shared by the tests of the counters and of the parts counted into them:
// figures a counter carries, and every kept key listed.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "kvostats-cli/bin/kvo_read_snapshot/heavy_hitters.h"

namespace kvostats::testing {

// Where a key was first seen and the largest value that came with it.
struct Seen {
  std::optional<int> first;
  int largest = 0;
  void offer(int at, int value) {
    if (!first || at < *first) first = at;
    largest = std::max(largest, value);
  }
  void merge(const Seen& other) {
    if (other.first && (!first || *other.first < *first)) first = other.first;
    largest = std::max(largest, other.largest);
  }
  friend bool operator==(const Seen&, const Seen&) = default;
};

// Every kept key in key order, with its count, error and figures.
inline std::vector<std::tuple<std::string, std::uint64_t, std::uint64_t, Seen>> listed(
    const KeyCounters<Seen>& counters) {
  std::vector<std::tuple<std::string, std::uint64_t, std::uint64_t, Seen>> out;
  const auto by_key = [](const CountedKey<Seen>& a, const CountedKey<Seen>& b) { return a.key < b.key; };
  for (const auto* c : counters.ranked(0, by_key)) out.emplace_back(c->key, c->count, c->error, c->extra);
  return out;
}

}  // namespace kvostats::testing
