#include "kvostats-core/base/block_arena.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace kvostats {
namespace {

// Blocks of many sizes, across chunk ends and larger than a chunk, are
// aligned, never overlap and keep what was written to them; after a reset the
// arena cuts its blocks from the same first chunk again.
TEST(BlockArena, BlocksAreAlignedApartAndKeptUntilTheReset) {
  BlockArena arena;
  for (int round = 0; round < 2; ++round) {
    std::vector<std::pair<unsigned char*, std::size_t>> blocks;
    const std::size_t sizes[] = {1, 16, 24, 100, 4096, BlockArena::CHUNK_SIZE / 4 + 1, 3 * BlockArena::CHUNK_SIZE};
    for (int i = 0; i < 300; ++i) {
      const std::size_t size = sizes[static_cast<std::size_t>(i) % std::size(sizes)];
      auto* p = static_cast<unsigned char*>(arena.allocate(size));
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % alignof(std::max_align_t), 0U);
      std::memset(p, i & 0xFF, size);
      blocks.emplace_back(p, size);
    }
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      const auto [p, size] = blocks[i];
      EXPECT_TRUE(std::all_of(p, p + size, [i](unsigned char c) { return c == (i & 0xFF); })) << i;
    }
    std::sort(blocks.begin(), blocks.end());
    for (std::size_t i = 1; i < blocks.size(); ++i) {
      EXPECT_LE(blocks[i - 1].first + blocks[i - 1].second, blocks[i].first);
    }
    arena.reset();
  }
  void* a = arena.allocate(8);
  arena.reset();
  EXPECT_EQ(arena.allocate(8), a);
}

}  // namespace
}  // namespace kvostats
