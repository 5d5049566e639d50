/*
 * Keeps a small part's keys and examples packed in one buffer, with offset entries. Once the
 * buffer passes kept_bytes_, the part switches to a HeavyHitters of its own. count_into merges
 * those counters, if any, and then replays the kept entries into the stream's counters.
 */
#include "kvostats-cli/bin/kvo_read_snapshot/stream_part.h"

namespace kvostats {

std::size_t StreamPart::cut_key(std::size_t key_at) {
  bytes_.resize(key_at + utf8_prefix(std::string_view(bytes_).substr(key_at), key_cap_).size());
  return bytes_.size();
}

void StreamPart::keep(std::size_t key_at, std::size_t example_at, bool example_cut, ItemPosition where) {
  entries_.push_back({static_cast<std::uint32_t>(key_at), static_cast<std::uint32_t>(example_at - key_at),
                      static_cast<std::uint32_t>(example_at), static_cast<std::uint32_t>(bytes_.size() - example_at),
                      example_cut, where});
  // Once past the limit, the entries kept so far are replayed into own_ and the buffer is freed,
  // so later adds go straight to own_.
  if (bytes_.size() <= kept_bytes_) return;
  // Too many to keep as they came: counted from here on in counters of the part's own.
  own_.emplace(capacity_, key_cap_, example_cap_);
  std::move(*this).count_into(*own_);
}

void StreamPart::count_into(HeavyHitters& counters) && {
  // When counting into own_ itself, as keep does, there is nothing to merge.
  if (own_ && &counters != &*own_) {
    counters.merge(std::move(*own_));
    own_.reset();
  }
  const std::string_view bytes = bytes_;
  for (const Entry& entry : entries_) {
    counters.add_kept(bytes.substr(entry.key_at, entry.key_size), bytes.substr(entry.example_at, entry.example_size),
                      entry.example_cut, entry.where);
  }
  entries_ = {};
  bytes_.clear();
  bytes_.shrink_to_fit();
}

}  // namespace kvostats
