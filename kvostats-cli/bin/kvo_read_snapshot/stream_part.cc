#include "kvostats-cli/bin/kvo_read_snapshot/stream_part.h"

#include "kvostats-core/base/utf8.h"

namespace kvostats {

void StreamPart::keep(std::size_t key_at, std::string_view example, ItemPosition where) {
  const std::size_t key_size = utf8_prefix(std::string_view(bytes_).substr(key_at), key_cap_).size();
  bytes_.resize(key_at + key_size);
  const std::string_view kept = utf8_prefix(example, example_cap_);
  const std::size_t example_at = bytes_.size();
  bytes_ += kept;
  entries_.push_back({static_cast<std::uint32_t>(key_at), static_cast<std::uint32_t>(key_size),
                      static_cast<std::uint32_t>(example_at), static_cast<std::uint32_t>(kept.size()),
                      kept.size() < example.size(), where});
  if (bytes_.size() <= kept_bytes_) return;
  // Too many to keep as they came: counted from here on in counters of the part's own.
  own_.emplace(capacity_, key_cap_, example_cap_);
  std::move(*this).count_into(*own_);
}

void StreamPart::count_into(HeavyHitters& counters) && {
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
