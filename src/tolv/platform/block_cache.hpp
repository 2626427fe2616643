// tolv-platform: a per-thread cache of small heap blocks in front of malloc.
//
// A check builds and frees millions of small records per thread (texts, attribute maps,
// symbol and locator records), a file's worth at a time. glibc's own per-thread cache
// keeps only seven blocks of a size, so most of those frees and the allocations after them
// go to the arena's bins, which cost several times more. This cache keeps a bounded list
// of freed blocks per size class and thread (at most 32 KiB a class, about 1 MiB a
// thread), and hands them out again to the same thread's next allocations: the memory one
// file's records used serves the next file's.
//
// Blocks come from malloc and go back to free; a block freed on another thread than the
// one that allocated it joins that other thread's lists. Blocks above `kLargestCached`
// bytes bypass the cache. A thread's lists go back to free when it ends.
#pragma once

#include <cstddef>

namespace tolv::platform {

inline constexpr std::size_t kLargestCached = 512;

// A block of at least `size` bytes (a valid one for zero), aligned as malloc aligns;
// nullptr when malloc fails.
void* cached_allocate(std::size_t size) noexcept;

// Gives back a block of `cached_allocate`, with the size it was asked for.
void cached_deallocate(void* block, std::size_t size) noexcept;

// Gives back a block of `cached_allocate` whose requested size is not known.
void cached_deallocate(void* block) noexcept;

// The number of blocks the calling thread's lists hold, all classes together.
std::size_t cached_block_count() noexcept;

// Gives the calling thread's cached blocks back to free.
void release_cached_blocks() noexcept;

}  // namespace tolv::platform
