#include "kvostats-cli/bin/kvo_read_snapshot/heavy_hitters.h"

#include <algorithm>

#include "kvostats-core/base/utf8.h"

namespace kvostats {
namespace {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? UINT64_MAX : sum;
}

}  // namespace

HeavyHitters::HeavyHitters(std::size_t capacity, std::size_t key_cap, std::size_t example_cap)
    : capacity_(std::max<std::size_t>(capacity, 1)), key_cap_(key_cap), example_cap_(example_cap) {}

void HeavyHitters::add(std::string_view key, std::uint64_t weight) {
  count(key, weight, 0, nullptr, std::nullopt, false);
}

void HeavyHitters::add(std::string_view key, std::string_view example, ItemPosition where, std::uint64_t weight) {
  count(key, weight, 0, &example, where, false);
}

void HeavyHitters::merge(const HeavyHitters& other) {
  if (!evicted_ && !other.evicted_ && slots_.size() + other.slots_.size() <= capacity_) {
    // Both exact and their keys fit together: counting the other's entries
    // one by one is the same sum, without rebuilding the counters.
    for (const Slot& theirs : other.slots_) {
      const std::string_view example = theirs.example;
      count(theirs.key, theirs.count, theirs.error, &example, theirs.where, theirs.example_cut);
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
    if (const auto found = index_.find(other.slots_[i].key); found != index_.end()) own_slot_of[i] = found->second;
  }
  std::vector<bool> other_holds(slots_.size());
  for (std::size_t i = 0; i < slots_.size(); ++i) other_holds[i] = other.index_.contains(slots_[i].key);
  index_.clear();
  std::vector<Slot> merged;
  merged.reserve(slots_.size() + other.slots_.size());
  for (Slot& slot : slots_) merged.push_back(std::move(slot));
  for (std::size_t i = 0; i < merged.size(); ++i) {
    if (other_holds[i]) continue;
    merged[i].count = saturating_add(merged[i].count, other_bound);
    merged[i].error = saturating_add(merged[i].error, other_bound);
  }
  for (std::size_t i = 0; i < other.slots_.size(); ++i) {
    const Slot& theirs = other.slots_[i];
    if (!own_slot_of[i]) {
      Slot& slot = merged.emplace_back(theirs);
      slot.count = saturating_add(slot.count, own_bound);
      slot.error = saturating_add(slot.error, own_bound);
      continue;
    }
    Slot& slot = merged[*own_slot_of[i]];
    slot.count = saturating_add(slot.count, theirs.count);
    slot.error = saturating_add(slot.error, theirs.error);
    offer_example(slot, theirs.example, theirs.where, theirs.example_cut);
  }
  total_ = saturating_add(total_, other.total_);
  bound_floor_ = std::max(bound_floor_, saturating_add(own_bound, other_bound));
  evicted_ = evicted_ || other.evicted_;
  if (merged.size() > capacity_) {
    // The largest counts stay; a key let go counted no more than any kept.
    std::partial_sort(merged.begin(), merged.begin() + static_cast<std::ptrdiff_t>(capacity_), merged.end(),
                      [](const Slot& a, const Slot& b) { return a.count > b.count; });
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
    index_.emplace(kept.key, at);
  }
  for (auto at = static_cast<std::uint32_t>(heap_.size() / 2); at-- > 0;) sift_down(at);
}

void HeavyHitters::merge(HeavyHitters&& other) {
  if (evicted_ || other.evicted_ || slots_.size() + other.slots_.size() > capacity_ || other.key_cap_ != key_cap_ ||
      other.example_cap_ != example_cap_) {
    merge(static_cast<const HeavyHitters&>(other));
  } else {
    // Both exact, their keys fit together and were cut alike: each of the
    // other's entries is counted as it stands, and one new here moves over
    // whole, its key and example already cut to the caps.
    for (Slot& theirs : other.slots_) {
      total_ = saturating_add(total_, theirs.count);
      if (const auto found = index_.find(theirs.key); found != index_.end()) {
        Slot& slot = slots_[found->second];
        slot.count = saturating_add(slot.count, theirs.count);
        slot.error = saturating_add(slot.error, theirs.error);
        sift_down(slot.heap_at);
        offer_example(slot, theirs.example, theirs.where, theirs.example_cut);
        continue;
      }
      const auto at = static_cast<std::uint32_t>(slots_.size());
      Slot& slot = slots_.emplace_back(std::move(theirs));
      slot.heap_at = static_cast<std::uint32_t>(heap_.size());
      heap_.push_back(at);
      index_.emplace(slot.key, at);
      sift_up(slot.heap_at);
    }
  }
  other.index_.clear();
  other.heap_.clear();
  other.slots_.clear();
  other.total_ = 0;
  other.evicted_ = false;
  other.bound_floor_ = 0;
}

void HeavyHitters::count(std::string_view key, std::uint64_t weight, std::uint64_t error,
                         const std::string_view* example, const std::optional<ItemPosition>& where,
                         bool example_cut) {
  key = utf8_prefix(key, key_cap_);
  total_ = saturating_add(total_, weight);
  std::uint32_t at = 0;
  if (const auto found = index_.find(key); found != index_.end()) {
    at = found->second;
    Slot& slot = slots_[at];
    slot.count = saturating_add(slot.count, weight);
    slot.error = saturating_add(slot.error, error);
    sift_down(slot.heap_at);
  } else if (slots_.size() < capacity_) {
    at = static_cast<std::uint32_t>(slots_.size());
    Slot& slot = slots_.emplace_back();
    slot.key.assign(key);
    slot.count = weight;
    slot.error = error;
    slot.heap_at = static_cast<std::uint32_t>(heap_.size());
    heap_.push_back(at);
    index_.emplace(slot.key, at);
    sift_up(slot.heap_at);
  } else {
    // The smallest counter goes to the new key, which may have occurred as
    // often as the key that held it without ever being seen.
    evicted_ = true;
    at = heap_.front();
    Slot& slot = slots_[at];
    index_.erase(slot.key);
    slot.key.assign(key);
    slot.error = saturating_add(slot.count, error);
    slot.count = saturating_add(slot.count, weight);
    slot.where.reset();
    slot.example.clear();
    slot.example_cut = false;
    index_.emplace(slot.key, at);
    sift_down(0);
  }
  if (example != nullptr) offer_example(slots_[at], *example, where, example_cut);
}

void HeavyHitters::offer_example(Slot& slot, std::string_view example, const std::optional<ItemPosition>& where,
                                 bool cut) {
  if (!where || (slot.where && !(*where < *slot.where))) return;
  const std::string_view kept = utf8_prefix(example, example_cap_);
  slot.example.assign(kept);
  slot.example_cut = cut || kept.size() < example.size();
  slot.where = where;
}

std::vector<HeavyHitter> HeavyHitters::top(std::size_t n) const {
  std::vector<const Slot*> ranked;
  ranked.reserve(slots_.size());
  for (const Slot& slot : slots_) ranked.push_back(&slot);
  const auto before = [](const Slot* a, const Slot* b) {
    if (a->count != b->count) return a->count > b->count;
    if (a->where != b->where) return a->where && (!b->where || *a->where < *b->where);
    return a->key < b->key;
  };
  const std::size_t kept = n == 0 ? ranked.size() : std::min(n, ranked.size());
  std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(kept), ranked.end(), before);
  std::vector<HeavyHitter> out;
  out.reserve(kept);
  for (std::size_t i = 0; i < kept; ++i) {
    const Slot& s = *ranked[i];
    out.push_back({s.key, s.count, s.error, s.where, s.example, s.example_cut});
  }
  return out;
}

std::uint64_t HeavyHitters::error_bound() const {
  if (!evicted_ || heap_.empty()) return bound_floor_;
  return std::max(bound_floor_, slots_[heap_.front()].count);
}

bool HeavyHitters::heap_less(std::uint32_t a, std::uint32_t b) const {
  return slots_[heap_[a]].count < slots_[heap_[b]].count;
}

void HeavyHitters::swap_heap(std::uint32_t a, std::uint32_t b) {
  std::swap(heap_[a], heap_[b]);
  slots_[heap_[a]].heap_at = a;
  slots_[heap_[b]].heap_at = b;
}

void HeavyHitters::sift_down(std::uint32_t at) {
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

void HeavyHitters::sift_up(std::uint32_t at) {
  while (at > 0) {
    const std::uint32_t parent = (at - 1) / 2;
    if (!heap_less(at, parent)) return;
    swap_heap(at, parent);
    at = parent;
  }
}

}  // namespace kvostats
