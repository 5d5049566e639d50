#include "kvostats-core/base/block_arena.h"

#include <malloc.h>

namespace kvostats {

void* BlockArena::allocate_in_new_chunk(std::size_t bytes) {
  // A block larger than a quarter chunk gets memory of its own; the current
  // chunk then stays in use for the small blocks that follow.
  if (bytes > CHUNK_SIZE / 4) {
    large_.push_back(std::make_unique_for_overwrite<std::byte[]>(bytes));
    large_bytes_ += bytes;
    return large_.back().get();
  }
  chunks_.push_back(std::make_unique_for_overwrite<std::byte[]>(CHUNK_SIZE));
  poison(chunks_.back().get(), CHUNK_SIZE);
  next_ = chunks_.back().get();
  left_ = CHUNK_SIZE;
  return allocate(bytes);
}

void BlockArena::reset() {
  const bool returned = large_bytes_ + chunks_.size() * CHUNK_SIZE > RETURNED_ROUND;
  large_.clear();
  large_bytes_ = 0;
  if (chunks_.empty()) return;
  chunks_.resize(1);
  if (returned) ::malloc_trim(0);
  next_ = chunks_.front().get();
  left_ = CHUNK_SIZE;
  // Under AddressSanitizer a block read after the reset is reported, as a
  // freed heap block would be.
  poison(next_, left_);
}

}  // namespace kvostats
