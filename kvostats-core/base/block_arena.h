// Memory for many small blocks that all die together: each block is cut from
// a large chunk, nothing is freed one by one, and `reset` gives every block
// back at once while keeping the first chunk for the next round. A snapshot
// document used up before the next one is read lives here, so building it
// costs a pointer bump per block and dropping it costs nothing.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/asan_interface.h>
#endif
#endif

namespace kvostats {

class BlockArena {
 public:
  BlockArena() = default;
  BlockArena(const BlockArena&) = delete;
  BlockArena& operator=(const BlockArena&) = delete;

  /// `bytes` of memory aligned for any of the value model's blocks, valid
  /// until `reset` or the arena's end.
  void* allocate(std::size_t bytes) {
    bytes = (bytes + ALIGNMENT - 1) & ~(ALIGNMENT - 1);
    if (bytes > left_) return allocate_in_new_chunk(bytes);
    void* p = next_;
    next_ += bytes;
    left_ -= bytes;
    unpoison(p, bytes);
    return p;
  }

  /// Gives back every block; the first chunk stays for the next round.
  /// After a round of more than RETURNED_ROUND bytes the memory goes back to
  /// the system: the thread that used it may not need as much again, and
  /// memory freed on one thread is not reused by the others.
  void reset();

  static constexpr std::size_t RETURNED_ROUND = std::size_t{16} << 20;

  static constexpr std::size_t CHUNK_SIZE = std::size_t{64} * 1024;

 private:
  static constexpr std::size_t ALIGNMENT = alignof(std::max_align_t);

  void* allocate_in_new_chunk(std::size_t bytes);

  static void poison([[maybe_unused]] void* p, [[maybe_unused]] std::size_t bytes) {
#ifdef ASAN_POISON_MEMORY_REGION
    ASAN_POISON_MEMORY_REGION(p, bytes);
#endif
  }
  static void unpoison([[maybe_unused]] void* p, [[maybe_unused]] std::size_t bytes) {
#ifdef ASAN_UNPOISON_MEMORY_REGION
    ASAN_UNPOISON_MEMORY_REGION(p, bytes);
#endif
  }

  std::vector<std::unique_ptr<std::byte[]>> chunks_;  ///< of CHUNK_SIZE each; blocks are cut from the last
  std::vector<std::unique_ptr<std::byte[]>> large_;   ///< one block each
  std::size_t large_bytes_ = 0;                       ///< of the blocks in large_
  std::byte* next_ = nullptr;
  std::size_t left_ = 0;
};

}  // namespace kvostats
