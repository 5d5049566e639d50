// The most frequent keys of a stream counted in a fixed number of counters
// (Space-Saving): memory stays O(capacity) however many distinct keys come,
// and counts are exact while the distinct keys fit. Past that, a key new to
// the counters takes over the smallest one and inherits its count as its
// possible error, so every count is an upper bound and the keys that truly
// occur more often than the smallest counter are never lost.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kvostats {

/// Stored key bytes: fingerprints are already this short; longer raw keys are
/// cut (on a character boundary), so keys alike in their first KiB count as one.
inline constexpr std::size_t HEAVY_HITTER_KEY_CAP = 1024;
/// Stored example bytes: enough to read a query; the full text is one
/// --timestamp/--snap-sql-item away through the example's position.
inline constexpr std::size_t HEAVY_HITTER_EXAMPLE_CAP = 4096;

/// Where an item was seen: the snapshot's timestamp and the item's index in
/// its section.
struct ItemPosition {
  std::int64_t timestamp = 0;
  std::uint64_t item = 0;
  friend auto operator<=>(const ItemPosition&, const ItemPosition&) = default;
};

/// One counted key as reported.
struct HeavyHitter {
  std::string key;
  std::uint64_t count = 0;  ///< the key's weight at most this ...
  std::uint64_t error = 0;  ///< ... and at least count − error
  /// The example of the earliest position offered since the key last took a
  /// counter; no position when the key was added without one.
  std::optional<ItemPosition> where;
  std::string example;
  bool example_cut = false;  ///< the example was longer than the cap
  friend bool operator==(const HeavyHitter&, const HeavyHitter&) = default;
};

class HeavyHitters {
 public:
  /// `capacity` counters (at least 1); keys and examples cut to the caps.
  /// Counters are made as keys come: an empty or small count costs little.
  explicit HeavyHitters(std::size_t capacity, std::size_t key_cap = HEAVY_HITTER_KEY_CAP,
                        std::size_t example_cap = HEAVY_HITTER_EXAMPLE_CAP);
  HeavyHitters(const HeavyHitters&) = delete;
  HeavyHitters& operator=(const HeavyHitters&) = delete;
  HeavyHitters(HeavyHitters&&) = default;
  HeavyHitters& operator=(HeavyHitters&&) = default;

  /// Counts `key` `weight` times. O(log capacity).
  void add(std::string_view key, std::uint64_t weight = 1);
  /// The same, offering `example` seen at `where`: the key keeps the example
  /// of the earliest position, so the result does not depend on the order in
  /// which parts of the store are read while the counts are exact.
  void add(std::string_view key, std::string_view example, ItemPosition where, std::uint64_t weight = 1);
  /// Adds every entry of `other` (counted over another part of the stream):
  /// counts and errors add up, a key one side did not keep gains that side's
  /// bound, and the largest `capacity()` counts stay; exact while both were
  /// exact and their keys fit together. O(capacity log capacity).
  void merge(const HeavyHitters& other);
  /// The same, taking over the keys and examples of `other`, which is left
  /// empty.
  void merge(HeavyHitters&& other);

  /// The `n` largest counts (0: all kept), by count (largest first), then
  /// example position (earliest first; none last), then key in byte order.
  std::vector<HeavyHitter> top(std::size_t n) const;

  /// No key ever had to take over another's counter: every count is exact.
  bool exact() const { return !evicted_; }
  /// How much any count may exceed the true weight, and how often a key not
  /// kept may have occurred: 0 while exact, else the smallest count kept
  /// (at most total() / capacity() on one stream), or the bounds of merged
  /// parts added up when that is larger.
  std::uint64_t error_bound() const;
  /// The weight of everything added.
  std::uint64_t total() const { return total_; }
  /// Keys kept; never more than capacity().
  std::size_t size() const { return slots_.size(); }
  std::size_t capacity() const { return capacity_; }

 private:
  struct Slot {
    std::string key;
    std::uint64_t count = 0;
    std::uint64_t error = 0;
    std::optional<ItemPosition> where;
    std::string example;
    bool example_cut = false;
    std::uint32_t heap_at = 0;
  };

  void count(std::string_view key, std::uint64_t weight, std::uint64_t error, const std::string_view* example,
             const std::optional<ItemPosition>& where, bool example_cut);
  void offer_example(Slot& slot, std::string_view example, const std::optional<ItemPosition>& where, bool cut);
  bool heap_less(std::uint32_t a, std::uint32_t b) const;
  void sift_down(std::uint32_t at);
  void sift_up(std::uint32_t at);
  void swap_heap(std::uint32_t a, std::uint32_t b);

  std::size_t capacity_;
  std::size_t key_cap_;
  std::size_t example_cap_;
  std::deque<Slot> slots_;            // only grows at its end: the index's views stay valid
  std::vector<std::uint32_t> heap_;   // slot numbers, smallest count first
  std::unordered_map<std::string_view, std::uint32_t> index_;  // views of slot keys
  std::uint64_t total_ = 0;
  bool evicted_ = false;
  std::uint64_t bound_floor_ = 0;  // the bounds of merged parts, for keys no part kept
};

}  // namespace kvostats
