#include "tolv/platform/block_cache.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tolv::platform {
namespace {

// Classes follow the sizes malloc's chunks come in: multiples of 16 bytes, of which a
// word is the chunk's header. Class c (2 .. kClasses) holds blocks of at least
// c * kGranule - kHeader usable bytes, which is what malloc gives for that request, so that
// a cached block takes no more memory than one malloc would give the same request.
constexpr std::size_t kGranule = 16;
constexpr std::size_t kHeader = sizeof(std::size_t);
constexpr std::size_t kSmallestClass = 2;
constexpr std::size_t class_of_request(std::size_t size) {
  return std::max(kSmallestClass, (size + kHeader + kGranule - 1) / kGranule);
}
constexpr std::size_t kClasses = class_of_request(kLargestCached);
constexpr std::size_t block_size(std::size_t c) { return c * kGranule - kHeader; }
// A class keeps at most this many bytes of blocks, and at most kMostBlocks blocks.
constexpr std::size_t kClassBytes = std::size_t{32} << 10;
constexpr std::uint32_t kMostBlocks = 1024;

constexpr auto kCaps = [] {
  std::array<std::uint32_t, kClasses + 1> caps{};
  for (std::size_t c = kSmallestClass; c <= kClasses; ++c) {
    caps[c] = static_cast<std::uint32_t>(
        std::min<std::size_t>(kMostBlocks, kClassBytes / (c * kGranule)));
  }
  return caps;
}();

struct FreeBlock {
  FreeBlock* next;
};

// Zero-initialised and trivially destructible, so that reaching it costs no guard; the
// lists' owner below gives them back when the thread ends.
struct Lists {
  FreeBlock* head[kClasses + 1];
  std::uint32_t count[kClasses + 1];
  bool owned;   // the thread's closer is registered
  bool closed;  // the closer ran: every block goes straight back to free
};

thread_local Lists lists;

void release(Lists& l) noexcept {
  for (std::size_t c = kSmallestClass; c <= kClasses; ++c) {
    while (FreeBlock* b = l.head[c]) {
      l.head[c] = b->next;
      std::free(b);
    }
    l.count[c] = 0;
  }
}

struct Closer {
  ~Closer() {
    release(lists);
    lists.closed = true;
  }
};

void own_lists() noexcept {
  lists.owned = true;
  static thread_local Closer closer;
  (void)&closer;
}

// The class of a freed block by the size malloc gave it, the largest whose blocks it can
// stand for; 0 for a block outside every class.
std::size_t class_of_block(void* block) noexcept {
#if defined(__GLIBC__)
  const std::size_t c = (malloc_usable_size(block) + kHeader) / kGranule;
  return c >= kSmallestClass && c <= kClasses ? c : 0;
#else
  (void)block;
  return 0;
#endif
}

}  // namespace

void* cached_allocate(std::size_t size) noexcept {
  if (size > kLargestCached) return std::malloc(size);
  const std::size_t c = class_of_request(size);
  Lists& l = lists;
  if (FreeBlock* b = l.head[c]) {
    l.head[c] = b->next;
    --l.count[c];
    return b;
  }
  return std::malloc(block_size(c));
}

void cached_deallocate(void* block) noexcept {
  if (block == nullptr) return;
  const std::size_t c = class_of_block(block);
  Lists& l = lists;
  if (c == 0 || l.closed || l.count[c] >= kCaps[c]) {
    std::free(block);
    return;
  }
  if (!l.owned) own_lists();
  auto* b = static_cast<FreeBlock*>(block);
  b->next = l.head[c];
  l.head[c] = b;
  ++l.count[c];
}

void cached_deallocate(void* block, std::size_t /*size*/) noexcept {
  // The block's class is read from malloc's own record of it, so that a size that does
  // not match the allocation can never put a block in a class larger than it is.
  cached_deallocate(block);
}

std::size_t cached_block_count() noexcept {
  std::size_t n = 0;
  for (std::size_t c = kSmallestClass; c <= kClasses; ++c) n += lists.count[c];
  return n;
}

void release_cached_blocks() noexcept { release(lists); }

}  // namespace tolv::platform
