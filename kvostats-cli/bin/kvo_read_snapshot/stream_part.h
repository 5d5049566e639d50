// One part of a stream of keys (the queries of one snapshot), read on its
// own and counted later by the counters of the whole stream. While the part
// is small its keys are kept as they came, each with its example, in one
// buffer: the counters take them in as if they had been added there, with
// no counters of the part's own to build, merge and free. A part of more
// than STREAM_PART_BYTES of keys and examples goes on in counters of its
// own, so that a part of millions of distinct keys stays bounded too.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kvostats-cli/bin/kvo_read_snapshot/heavy_hitters.h"
#include "kvostats-core/base/utf8.h"

namespace kvostats {

/// Bytes of keys and examples a part keeps as they came.
inline constexpr std::size_t STREAM_PART_BYTES = std::size_t{256} << 10;

class StreamPart {
 public:
  /// Past `kept_bytes`, the part is counted in `capacity` counters of its
  /// own. Keys and examples are cut to the caps of the counters that take
  /// the part in, which are made with the same caps.
  explicit StreamPart(std::size_t capacity, std::size_t key_cap = HEAVY_HITTER_KEY_CAP,
                      std::size_t example_cap = HEAVY_HITTER_EXAMPLE_CAP,
                      std::size_t kept_bytes = STREAM_PART_BYTES)
      : capacity_(capacity), key_cap_(key_cap), example_cap_(example_cap), kept_bytes_(kept_bytes) {}

  /// Makes room for `keys` more keys and `bytes` more bytes of keys and
  /// examples, as far as the part keeps them as they came.
  void reserve(std::size_t keys, std::size_t bytes) {
    if (own_) return;
    entries_.reserve(entries_.size() + keys);
    bytes_.reserve(std::min(bytes_.size() + bytes, kept_bytes_));
  }

  /// Counts `key` once, offering `example` seen at `where`.
  void add(std::string_view key, std::string_view example, ItemPosition where) {
    add_written([key](std::string& to) { to += key; }, example, where);
  }
  /// The same for the key that `write_key(std::string& to)` appends to `to`.
  template <typename WriteKey>
  void add_written(WriteKey&& write_key, std::string_view example, ItemPosition where) {
    if (own_) {
      scratch_.clear();
      write_key(scratch_);
      own_->add(scratch_, example, where);
      return;
    }
    const std::size_t key_at = bytes_.size();
    write_key(bytes_);
    const std::size_t example_at = cut_key(key_at);
    const std::string_view kept = utf8_prefix(example, example_cap_);
    bytes_ += kept;
    keep(key_at, example_at, kept.size() < example.size(), where);
  }
  /// The same with the example that `write_example(std::string& to)` appends.
  template <typename WriteKey, typename WriteExample>
    requires std::invocable<WriteExample&, std::string&>
  void add_written(WriteKey&& write_key, WriteExample&& write_example, ItemPosition where) {
    if (own_) {
      scratch_.clear();
      write_key(scratch_);
      const std::size_t example_at = scratch_.size();
      write_example(scratch_);
      const std::string_view written = scratch_;
      own_->add(written.substr(0, example_at), written.substr(example_at), where);
      return;
    }
    const std::size_t key_at = bytes_.size();
    write_key(bytes_);
    const std::size_t example_at = cut_key(key_at);
    write_example(bytes_);
    const std::size_t written = bytes_.size() - example_at;
    bytes_.resize(example_at + utf8_prefix(std::string_view(bytes_).substr(example_at), example_cap_).size());
    keep(key_at, example_at, bytes_.size() - example_at < written, where);
  }

  /// Counts the part into `counters` (made with the same caps), which then
  /// hold what they would had every key of the part been added there in
  /// order, or, for a part past its kept bytes, its counters merged in.
  /// The part is left empty.
  void count_into(HeavyHitters& counters) &&;

  /// Keys added and not yet counted into other counters.
  std::size_t size() const { return own_ ? own_->total() : entries_.size(); }

 private:
  struct Entry {
    std::uint32_t key_at, key_size;
    std::uint32_t example_at, example_size;
    bool example_cut;
    ItemPosition where;
  };

  // Cuts the key written from `key_at` to the cap; where its example goes.
  std::size_t cut_key(std::size_t key_at);
  // Keeps the key and example written from `key_at` and `example_at`.
  void keep(std::size_t key_at, std::size_t example_at, bool example_cut, ItemPosition where);

  std::size_t capacity_, key_cap_, example_cap_, kept_bytes_;
  std::string bytes_;  // the keys and examples kept, one after another
  std::vector<Entry> entries_;
  std::optional<HeavyHitters> own_;  // the part's counters, once past its kept bytes
  std::string scratch_;              // a key written for them
};

}  // namespace kvostats
