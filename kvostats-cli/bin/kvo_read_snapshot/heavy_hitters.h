// The most frequent keys of a stream counted in a fixed number of counters
// (Space-Saving): memory stays O(capacity) however many distinct keys come,
// and counts are exact while the distinct keys fit. Past that, a key new to
// the counters takes over the smallest one and inherits its count as its
// possible error, so every count is an upper bound and the keys that truly
// occur more often than the smallest counter are never lost.
// A counter may carry figures of its key besides the count (the earliest
// example of a query, the highest CPU of a command): folded in as the key
// comes, combined when parts are merged, started afresh by a key that takes
// over a counter.
#pragma once

#include <boost/unordered/unordered_flat_map.hpp>

#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kvostats {

/// Stored key bytes: fingerprints are already this short; longer raw keys are
/// cut (on a character boundary), so keys alike in their first KiB count as one.
inline constexpr std::size_t HEAVY_HITTER_KEY_CAP = 1024;
/// Stored example bytes: enough to read a query; the full text is one
/// --timestamp/--snap-sql-item away through the example's position.
inline constexpr std::size_t HEAVY_HITTER_EXAMPLE_CAP = 4096;

/// One key as its counter holds it.
template <typename Extra>
struct CountedKey {
  std::string key;
  std::uint64_t count = 0;  ///< the key's weight at most this ...
  std::uint64_t error = 0;  ///< ... and at least count − error
  Extra extra;              ///< its figures since it last took a counter
};

/// Counters of keys, each carrying an `Extra`: default-constructible (what a
/// key that takes a counter starts from) with `void merge(const Extra&)`
/// folding in the figures of the same key from another part of the stream.
/// While the counts are exact, parts merged in any order give the same result
/// when that merge does.
template <typename Extra>
class KeyCounters {
 public:
  using Counted = CountedKey<Extra>;

  /// `capacity` counters (at least 1). Counters are made as keys come: an
  /// empty or small count costs little. Keys are kept as given: the caller
  /// bounds their length.
  explicit KeyCounters(std::size_t capacity) : capacity_(std::max<std::size_t>(capacity, 1)) {}
  KeyCounters(const KeyCounters&) = delete;
  KeyCounters& operator=(const KeyCounters&) = delete;
  // Not noexcept: moving the std::deque of counters allocates (libstdc++),
  // which may fail only when memory is already gone.
  KeyCounters(KeyCounters&&) = default;  // NOLINT(performance-noexcept-move-constructor)
  KeyCounters& operator=(KeyCounters&&) = default;  // NOLINT(performance-noexcept-move-constructor)

  /// Counts `key` `weight` times and calls `fold(extra)` on its figures to
  /// fold in what came with it. O(log capacity).
  template <typename Fold>
  void add(std::string_view key, std::uint64_t weight, Fold&& fold) {
    const HashedKey hashed = hashed_key(key);
    if (const auto found = index_.find(hashed); found != index_.end()) {
      fold(count_kept(found->second, weight, 0));
    } else {
      fold(count_new(hashed, weight, 0));
    }
  }
  void add(std::string_view key, std::uint64_t weight = 1) {
    add(key, weight, [](Extra&) {});
  }
  /// Counts `key` once however often it comes, folding in each time: what
  /// counts the parts (snapshots) a key occurs in, one set of counters per
  /// part. A key that gave its counter up meanwhile is counted again, within
  /// the error it then inherits.
  template <typename Fold>
  void add_once(std::string_view key, Fold&& fold) {
    const HashedKey hashed = hashed_key(key);
    if (const auto found = index_.find(hashed); found != index_.end()) {
      fold(slots_[found->second].counted.extra);
    } else {
      fold(count_new(hashed, 1, 0));
    }
  }

  /// Adds every entry of `other` (counted over another part of the stream):
  /// counts and errors add up, figures of a key both hold merge, a key one
  /// side did not keep gains that side's bound, and the largest `capacity()`
  /// counts stay; exact while both were exact and their keys fit together.
  /// O(capacity log capacity).
  void merge(const KeyCounters& other);
  /// The same, taking over the keys and figures of `other`, which is left
  /// empty.
  void merge(KeyCounters&& other);

  /// The `n` first kept keys (0: all) in the order of `before(a, b)`, a
  /// strict order on Counted; valid while the counters are unchanged.
  template <typename Before>
  std::vector<const Counted*> ranked(std::size_t n, Before before) const {
    std::vector<const Counted*> ranked;
    ranked.reserve(slots_.size());
    for (const Slot& slot : slots_) ranked.push_back(&slot.counted);
    const std::size_t kept = n == 0 ? ranked.size() : std::min(n, ranked.size());
    std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(kept), ranked.end(),
                      [&before](const Counted* a, const Counted* b) { return before(*a, *b); });
    ranked.resize(kept);
    return ranked;
  }

  /// No key ever had to take over another's counter: every count is exact.
  bool exact() const { return !evicted_; }
  /// How much any count may exceed the true weight, and how often a key not
  /// kept may have occurred: 0 while exact, else the smallest count kept
  /// (at most total() / capacity() on one stream), or the bounds of merged
  /// parts added up when that is larger.
  std::uint64_t error_bound() const {
    if (!evicted_ || heap_.empty()) return bound_floor_;
    return std::max(bound_floor_, slots_[heap_.front()].counted.count);
  }
  /// The weight of everything added.
  std::uint64_t total() const { return total_; }
  /// Keys kept; never more than capacity().
  std::size_t size() const { return slots_.size(); }
  std::size_t capacity() const { return capacity_; }

 private:
  struct Slot {
    Counted counted;
    std::uint32_t heap_at = 0;
  };
  // A view of a key with its hash: a key looked up and then taken in is
  // hashed once, and the table rehashes its entries without reading keys.
  struct HashedKey {
    std::string_view text;
    std::size_t hash;
    friend bool operator==(const HashedKey& a, const HashedKey& b) { return a.hash == b.hash && a.text == b.text; }
  };
  struct KeyHash {
    std::size_t operator()(const HashedKey& key) const { return key.hash; }
  };
  static HashedKey hashed_key(std::string_view key) { return {key, std::hash<std::string_view>{}(key)}; }

  static std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    std::uint64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? UINT64_MAX : sum;
  }

  Extra& count_kept(std::uint32_t at, std::uint64_t weight, std::uint64_t error);
  Extra& count_new(HashedKey key, std::uint64_t weight, std::uint64_t error);
  /// Appends `slot`, whose key hashes to `hash`, at the end of the heap.
  std::uint32_t push(Slot&& slot, std::size_t hash);
  bool heap_less(std::uint32_t a, std::uint32_t b) const {
    return slots_[heap_[a]].counted.count < slots_[heap_[b]].counted.count;
  }
  void sift_down(std::uint32_t at);
  void sift_up(std::uint32_t at);
  void swap_heap(std::uint32_t a, std::uint32_t b);

  std::size_t capacity_;
  std::deque<Slot> slots_;            // only grows at its end: the index's views stay valid
  std::vector<std::uint32_t> heap_;   // slot numbers, smallest count first
  // Views of slot keys, in one open table: no allocation for each key.
  boost::unordered_flat_map<HashedKey, std::uint32_t, KeyHash> index_;
  std::uint64_t total_ = 0;
  bool evicted_ = false;
  std::uint64_t bound_floor_ = 0;  // the bounds of merged parts, for keys no part kept
};

/// Where an item was seen: the snapshot's timestamp and the item's index in
/// its section.
struct ItemPosition {
  std::int64_t timestamp = 0;
  std::uint64_t item = 0;
  friend auto operator<=>(const ItemPosition&, const ItemPosition&) = default;
};

/// The example of a key at its earliest position, so that the example does
/// not depend on the order in which parts of the store are read.
struct EarliestExample {
  std::optional<ItemPosition> where;  ///< none until an example is offered
  std::string example;
  bool cut = false;  ///< the example was longer than the cap

  /// Keeps `text`, cut to `cap` bytes on a character boundary, when it was
  /// seen before the example kept.
  void offer(std::string_view text, ItemPosition seen, std::size_t cap);
  /// The same for a text already cut to the cap; `was_cut`: it was longer.
  void offer_kept(std::string_view kept, bool was_cut, ItemPosition seen);
  void merge(const EarliestExample& other);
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

/// Keys cut to a cap and counted with the earliest example of each: queries
/// by fingerprint, requests by their key. Counters merged into one another
/// are made with the same caps.
class HeavyHitters : public KeyCounters<EarliestExample> {
 public:
  /// `capacity` counters (at least 1); keys and examples cut to the caps.
  explicit HeavyHitters(std::size_t capacity, std::size_t key_cap = HEAVY_HITTER_KEY_CAP,
                        std::size_t example_cap = HEAVY_HITTER_EXAMPLE_CAP)
      : KeyCounters(capacity), key_cap_(key_cap), example_cap_(example_cap) {}

  /// Counts `key` `weight` times. O(log capacity).
  void add(std::string_view key, std::uint64_t weight = 1);
  /// The same, offering `example` seen at `where`: the key keeps the example
  /// of the earliest position.
  void add(std::string_view key, std::string_view example, ItemPosition where, std::uint64_t weight = 1);
  /// Counts `key` once with an example cut to the caps by the caller (see
  /// EarliestExample::offer_kept).
  void add_kept(std::string_view key, std::string_view example, bool example_cut, ItemPosition where);

  /// The `n` largest counts (0: all kept), by count (largest first), then
  /// example position (earliest first; none last), then key in byte order.
  std::vector<HeavyHitter> top(std::size_t n) const;

 private:
  std::size_t key_cap_;
  std::size_t example_cap_;
};

template <typename Extra>
void KeyCounters<Extra>::merge(const KeyCounters& other) {
  if (!evicted_ && !other.evicted_ && slots_.size() + other.slots_.size() <= capacity_) {
    // Both exact and their keys fit together: counting the other's entries
    // one by one is the same sum, without rebuilding the counters.
    for (const Slot& theirs : other.slots_) {
      const Counted& counted = theirs.counted;
      const HashedKey hashed = hashed_key(counted.key);
      const auto found = index_.find(hashed);
      Extra& extra = found != index_.end() ? count_kept(found->second, counted.count, counted.error)
                                           : count_new(hashed, counted.count, counted.error);
      extra.merge(counted.extra);
    }
    return;
  }
  // A key one side does not hold may have occurred there up to that side's
  // bound: it is added to the count and the error of such keys, and stays the
  // floor of the bound for keys neither side holds.
  const std::uint64_t own_bound = error_bound();
  const std::uint64_t other_bound = other.error_bound();
  // Matched before any slot moves: the indexes hold views of the slots' keys.
  std::vector<std::optional<std::uint32_t>> own_slot_of(other.slots_.size());
  for (std::size_t i = 0; i < other.slots_.size(); ++i) {
    if (const auto found = index_.find(hashed_key(other.slots_[i].counted.key)); found != index_.end()) {
      own_slot_of[i] = found->second;
    }
  }
  std::vector<bool> other_holds(slots_.size());
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    other_holds[i] = other.index_.contains(hashed_key(slots_[i].counted.key));
  }
  index_.clear();
  std::vector<Slot> merged;
  merged.reserve(slots_.size() + other.slots_.size());
  for (Slot& slot : slots_) merged.push_back(std::move(slot));
  for (std::size_t i = 0; i < merged.size(); ++i) {
    if (other_holds[i]) continue;
    merged[i].counted.count = saturating_add(merged[i].counted.count, other_bound);
    merged[i].counted.error = saturating_add(merged[i].counted.error, other_bound);
  }
  for (std::size_t i = 0; i < other.slots_.size(); ++i) {
    const Counted& theirs = other.slots_[i].counted;
    if (!own_slot_of[i]) {
      Counted& counted = merged.emplace_back(other.slots_[i]).counted;
      counted.count = saturating_add(counted.count, own_bound);
      counted.error = saturating_add(counted.error, own_bound);
      continue;
    }
    Counted& counted = merged[*own_slot_of[i]].counted;
    counted.count = saturating_add(counted.count, theirs.count);
    counted.error = saturating_add(counted.error, theirs.error);
    counted.extra.merge(theirs.extra);
  }
  total_ = saturating_add(total_, other.total_);
  bound_floor_ = std::max(bound_floor_, saturating_add(own_bound, other_bound));
  evicted_ = evicted_ || other.evicted_;
  if (merged.size() > capacity_) {
    // The largest counts stay; a key let go counted no more than any kept.
    std::partial_sort(merged.begin(), merged.begin() + static_cast<std::ptrdiff_t>(capacity_), merged.end(),
                      [](const Slot& a, const Slot& b) { return a.counted.count > b.counted.count; });
    merged.erase(merged.begin() + static_cast<std::ptrdiff_t>(capacity_), merged.end());
    evicted_ = true;
  }
  heap_.clear();
  slots_.clear();
  for (Slot& slot : merged) {
    const auto at = static_cast<std::uint32_t>(slots_.size());
    Slot& kept = slots_.emplace_back(std::move(slot));
    kept.heap_at = at;
    heap_.push_back(at);
    index_.emplace(hashed_key(kept.counted.key), at);
  }
  for (auto at = static_cast<std::uint32_t>(heap_.size() / 2); at-- > 0;) sift_down(at);
}

template <typename Extra>
void KeyCounters<Extra>::merge(KeyCounters&& other) {
  if (evicted_ || other.evicted_ || slots_.size() + other.slots_.size() > capacity_) {
    merge(static_cast<const KeyCounters&>(other));
  } else {
    // Both exact and their keys fit together: each of the other's entries is
    // counted as it stands, and one new here moves over whole.
    for (Slot& theirs : other.slots_) {
      const HashedKey hashed = hashed_key(theirs.counted.key);
      if (const auto found = index_.find(hashed); found != index_.end()) {
        count_kept(found->second, theirs.counted.count, theirs.counted.error).merge(theirs.counted.extra);
        continue;
      }
      total_ = saturating_add(total_, theirs.counted.count);
      sift_up(slots_[push(std::move(theirs), hashed.hash)].heap_at);
    }
  }
  other.index_.clear();
  other.heap_.clear();
  other.slots_.clear();
  other.total_ = 0;
  other.evicted_ = false;
  other.bound_floor_ = 0;
}

template <typename Extra>
Extra& KeyCounters<Extra>::count_kept(std::uint32_t at, std::uint64_t weight, std::uint64_t error) {
  total_ = saturating_add(total_, weight);
  Slot& slot = slots_[at];
  slot.counted.count = saturating_add(slot.counted.count, weight);
  slot.counted.error = saturating_add(slot.counted.error, error);
  sift_down(slot.heap_at);
  return slot.counted.extra;
}

template <typename Extra>
Extra& KeyCounters<Extra>::count_new(HashedKey key, std::uint64_t weight, std::uint64_t error) {
  total_ = saturating_add(total_, weight);
  if (slots_.size() < capacity_) {
    const std::uint32_t at = push(Slot{Counted{std::string(key.text), weight, error, Extra()}, 0}, key.hash);
    sift_up(slots_[at].heap_at);
    return slots_[at].counted.extra;
  }
  // The smallest counter goes to the new key, which may have occurred as
  // often as the key that held it without ever being seen.
  evicted_ = true;
  Counted& counted = slots_[heap_.front()].counted;
  // The new key's entry takes the room of the one erased: on a stream of
  // new keys the index's table is only rebuilt now and then.
  const std::uint32_t at = heap_.front();
  index_.erase(hashed_key(counted.key));
  counted.key.assign(key.text);
  counted.error = saturating_add(counted.count, error);
  counted.count = saturating_add(counted.count, weight);
  counted.extra = Extra();
  index_.emplace(HashedKey{counted.key, key.hash}, at);
  sift_down(0);
  return counted.extra;
}

// Not yet sifted; its slot number.
template <typename Extra>
std::uint32_t KeyCounters<Extra>::push(Slot&& slot, std::size_t hash) {
  const auto at = static_cast<std::uint32_t>(slots_.size());
  Slot& kept = slots_.emplace_back(std::move(slot));
  kept.heap_at = static_cast<std::uint32_t>(heap_.size());
  heap_.push_back(at);
  index_.emplace(HashedKey{kept.counted.key, hash}, at);
  return at;
}

template <typename Extra>
void KeyCounters<Extra>::swap_heap(std::uint32_t a, std::uint32_t b) {
  std::swap(heap_[a], heap_[b]);
  slots_[heap_[a]].heap_at = a;
  slots_[heap_[b]].heap_at = b;
}

template <typename Extra>
void KeyCounters<Extra>::sift_down(std::uint32_t at) {
  const auto size = static_cast<std::uint32_t>(heap_.size());
  for (;;) {
    std::uint32_t smallest = at;
    const std::uint32_t left = 2 * at + 1;
    const std::uint32_t right = left + 1;
    if (left < size && heap_less(left, smallest)) smallest = left;
    if (right < size && heap_less(right, smallest)) smallest = right;
    if (smallest == at) return;
    swap_heap(at, smallest);
    at = smallest;
  }
}

template <typename Extra>
void KeyCounters<Extra>::sift_up(std::uint32_t at) {
  while (at > 0) {
    const std::uint32_t parent = (at - 1) / 2;
    if (!heap_less(at, parent)) return;
    swap_heap(at, parent);
    at = parent;
  }
}

}  // namespace kvostats
