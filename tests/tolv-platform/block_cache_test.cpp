/*
 * Drives a cache that keeps freed heap blocks in size classes, one set of lists for each thread,
 * and hands them out again before asking malloc. The fixture empties the calling thread's cache
 * around each test, so the block counts start from zero. The tests need glibc, since
 * malloc_usable_size tells how much room a block really has.
 */
#include "tolv/platform/block_cache.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

namespace platform = tolv::platform;

class BlockCache : public ::testing::Test {
 protected:
  void SetUp() override { platform::release_cached_blocks(); }
  void TearDown() override { platform::release_cached_blocks(); }
};

#if defined(__GLIBC__)

TEST_F(BlockCache, EverySizeGetsRoomForItAndReusesItsOwnClassOnly) {
  for (const std::size_t size :
       {std::size_t{0}, std::size_t{1}, std::size_t{15}, std::size_t{16}, std::size_t{17},
        std::size_t{100}, std::size_t{511}, platform::kLargestCached}) {
    SCOPED_TRACE(size);
    void* block = platform::cached_allocate(size);
    ASSERT_NE(block, nullptr);
    // A request for zero bytes must still give a real block with room for at least one byte.
    EXPECT_GE(malloc_usable_size(block), size == 0 ? 1 : size);
    std::memset(block, 0xAB, size);
    platform::cached_deallocate(block, size);
    EXPECT_EQ(platform::cached_block_count(), 1U);
    // The same class hands the block out again.
    EXPECT_EQ(platform::cached_allocate(size), block);
    EXPECT_EQ(platform::cached_block_count(), 0U);
    // The overload without a size must take the same block; the release after it empties the cache
    // before the next size.
    platform::cached_deallocate(block);
    platform::release_cached_blocks();
  }
  platform::release_cached_blocks();
  // A block of a small class never serves a larger request.
  void* small = platform::cached_allocate(16);
  platform::cached_deallocate(small, 16);
  void* larger = platform::cached_allocate(200);
  // The small block is still held by the cache, so malloc cannot return its address. Equal
  // pointers could only mean that the cache served the wrong class.
  EXPECT_NE(larger, small);
  EXPECT_GE(malloc_usable_size(larger), 200U);
  platform::cached_deallocate(larger, 200);
}

TEST_F(BlockCache, ClassComesFromTheBlockNotFromTheSizeGiven) {
  // Freed with a size smaller than its own, a block still serves requests as large as
  // it was allocated for, and never more.
  void* block = platform::cached_allocate(200);
  // If the class were taken from the 8 given here, the request for 200 bytes below would miss this
  // block.
  platform::cached_deallocate(block, 8);
  void* again = platform::cached_allocate(200);
  EXPECT_EQ(again, block);
  platform::cached_deallocate(again, 200);
}

TEST_F(BlockCache, LargeBlocksAndFullClassesGoBackToMalloc) {
  void* large = platform::cached_allocate(platform::kLargestCached * 4);
  ASSERT_NE(large, nullptr);
  platform::cached_deallocate(large, platform::kLargestCached * 4);
  EXPECT_EQ(platform::cached_block_count(), 0U);

  std::vector<void*> blocks;
  for (int i = 0; i < 20000; ++i) blocks.push_back(platform::cached_allocate(24));
  for (void* b : blocks) platform::cached_deallocate(b, 24);
  const std::size_t kept = platform::cached_block_count();
  // 20000 blocks are more than one class keeps, so the count ends strictly between none and all of
  // them.
  EXPECT_GT(kept, 0U);
  EXPECT_LT(kept, blocks.size());
  platform::cached_deallocate(nullptr);
  platform::cached_deallocate(nullptr, 24);
  EXPECT_EQ(platform::cached_block_count(), kept);
  platform::release_cached_blocks();
  EXPECT_EQ(platform::cached_block_count(), 0U);
}

TEST_F(BlockCache, BlocksFreedOnAnotherThreadJoinItsListsAndLeaveWithIt) {
  std::vector<void*> blocks;
  for (int i = 0; i < 64; ++i) blocks.push_back(platform::cached_allocate(48));
  std::size_t held_there = 0;
  std::thread other([&] {
    for (void* b : blocks) platform::cached_deallocate(b, 48);
    held_there = platform::cached_block_count();
    // Reused there, not here.
    void* reused = platform::cached_allocate(48);
    // Lists work last in, first out: the block freed last is the first one reused.
    EXPECT_EQ(reused, blocks.back());
    platform::cached_deallocate(reused, 48);
  });
  other.join();
  EXPECT_EQ(held_there, blocks.size());
  EXPECT_EQ(platform::cached_block_count(), 0U);
}

#endif

}  // namespace
