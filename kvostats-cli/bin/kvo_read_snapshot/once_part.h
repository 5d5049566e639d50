// One part of a stream of keys (the commands of one snapshot), each key
// counted once however often it comes with the figures of all its entries
// folded in, read on its own and counted later by the counters of the whole
// stream. A part of a few keys keeps them in one list searched in order: no
// counters of its own to build, merge and free. Past ONCE_PART_KEYS keys it
// goes on in counters of its own, so that a part of millions of distinct
// keys stays bounded too.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kvostats-cli/bin/kvo_read_snapshot/heavy_hitters.h"

namespace kvostats {

/// Distinct keys a part keeps in its list.
inline constexpr std::size_t ONCE_PART_KEYS = 32;

/// `Extra` as for KeyCounters.
template <typename Extra>
class OncePart {
 public:
  /// Past `kept_keys` distinct keys, the part is counted in `capacity`
  /// counters of its own.
  explicit OncePart(std::size_t capacity, std::size_t kept_keys = ONCE_PART_KEYS)
      : capacity_(capacity), kept_keys_(kept_keys) {}

  /// Counts `key` once in the part and calls `fold(extra)` on its figures,
  /// as KeyCounters::add_once does.
  template <typename Fold>
  void add_once(std::string_view key, Fold&& fold) {
    if (own_) {
      own_->add_once(key, fold);
      return;
    }
    for (Entry& entry : entries_) {
      if (key_of(entry) == key) {
        fold(entry.extra);
        return;
      }
    }
    if (entries_.size() >= kept_keys_) {
      // Too many to search in order: counted from here on in counters of the part's own.
      own_.emplace(capacity_);
      std::move(*this).count_into(*own_);
      own_->add_once(key, fold);
      return;
    }
    entries_.push_back({bytes_.size(), key.size(), Extra()});
    bytes_ += key;
    fold(entries_.back().extra);
  }

  /// Counts the part into `counters`: each key once, with its figures
  /// merged in, in the order the keys came; or, for a part past its kept
  /// keys, its counters merged in. The part is left empty.
  void count_into(KeyCounters<Extra>& counters) && {
    if (own_ && &counters != &*own_) {
      counters.merge(std::move(*own_));
      own_.reset();
    }
    for (const Entry& entry : entries_) {
      counters.add(key_of(entry), 1, [&entry](Extra& extra) { extra.merge(entry.extra); });
    }
    entries_.clear();
    bytes_.clear();
  }

  /// Distinct keys added and not yet counted into other counters.
  std::size_t size() const { return own_ ? own_->size() : entries_.size(); }

 private:
  struct Entry {
    std::size_t at, size;  // of its key in bytes_
    Extra extra;
  };

  std::string_view key_of(const Entry& entry) const { return std::string_view(bytes_).substr(entry.at, entry.size); }

  std::size_t capacity_, kept_keys_;
  std::string bytes_;  // the keys, one after another
  std::vector<Entry> entries_;
  std::optional<KeyCounters<Extra>> own_;  // the part's counters, once past its kept keys
};

}  // namespace kvostats
