/*
 * Adds example handling to KeyCounters. Each add cuts the key to key_cap_ and passes a fold that
 * offers the example to the key's EarliestExample, and top turns the ranked counters into reports.
 */
#include "kvostats-cli/bin/kvo_read_snapshot/heavy_hitters.h"

#include "kvostats-core/base/utf8.h"

namespace kvostats {

void EarliestExample::offer(std::string_view text, ItemPosition seen, std::size_t cap) {
  // A later or equal position is refused before any cutting, so of two offers at the same position
  // the first one stays.
  if (where && !(seen < *where)) return;
  const std::string_view kept = utf8_prefix(text, cap);
  // was_cut comes from the lengths: ten bytes with a cap of 8 keep 8 bytes, so cut is set.
  offer_kept(kept, kept.size() < text.size(), seen);
}

void EarliestExample::offer_kept(std::string_view kept, bool was_cut, ItemPosition seen) {
  // The position is checked again because add_kept calls this directly.
  if (where && !(seen < *where)) return;
  example.assign(kept);
  cut = was_cut;
  where = seen;
}

void EarliestExample::merge(const EarliestExample& other) {
  // There is nothing to take when other has no position, and on equal positions this side's
  // example stays.
  if (!other.where || (where && !(*other.where < *where))) return;
  *this = other;
}

void HeavyHitters::add(std::string_view key, std::uint64_t weight) {
  KeyCounters::add(utf8_prefix(key, key_cap_), weight);
}

void HeavyHitters::add(std::string_view key, std::string_view example, ItemPosition where, std::uint64_t weight) {
  KeyCounters::add(utf8_prefix(key, key_cap_), weight,
                   [&](EarliestExample& kept) { kept.offer(example, where, example_cap_); });
}

void HeavyHitters::add_kept(std::string_view key, std::string_view example, bool example_cut, ItemPosition where) {
  KeyCounters::add(key, 1, [&](EarliestExample& kept) { kept.offer_kept(example, example_cut, where); });
}

std::vector<HeavyHitter> HeavyHitters::top(std::size_t n) const {
  const auto before = [](const Counted& a, const Counted& b) {
    if (a.count != b.count) return a.count > b.count;
    const auto& at_a = a.extra.where;
    const auto& at_b = b.extra.where;
    // Among equal counts, a key with a position ranks before one without, and earlier positions
    // come first.
    if (at_a != at_b) return at_a && (!at_b || *at_a < *at_b);
    return a.key < b.key;
  };
  std::vector<HeavyHitter> out;
  for (const Counted* c : ranked(n, before)) {
    out.push_back({c->key, c->count, c->error, c->extra.where, c->extra.example, c->extra.cut});
  }
  return out;
}

}  // namespace kvostats
