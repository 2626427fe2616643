// The program's operator new and delete, and the parsers' allocations: small blocks go
// through the calling thread's block cache (tolv/platform/block_cache.hpp), the rest
// straight to malloc. Left out of sanitized builds, whose own operators check every
// allocation.
#include "heap.hpp"

#include <tree_sitter/api.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

#include "tolv/platform/block_cache.hpp"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define QUORVEL_SANITIZED_HEAP 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QUORVEL_SANITIZED_HEAP 1
#endif

#if !defined(QUORVEL_SANITIZED_HEAP)

void* operator new(std::size_t size) {
  for (;;) {
    if (void* block = tolv::platform::cached_allocate(size)) return block;
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

void* operator new[](std::size_t size) { return ::operator new(size); }

void operator delete(void* block) noexcept { tolv::platform::cached_deallocate(block); }
void operator delete[](void* block) noexcept { tolv::platform::cached_deallocate(block); }
void operator delete(void* block, std::size_t size) noexcept { tolv::platform::cached_deallocate(block, size); }
void operator delete[](void* block, std::size_t size) noexcept { tolv::platform::cached_deallocate(block, size); }

namespace {

// Every cached block is a block of malloc's, so the parser's realloc and free of one need
// nothing of the cache's, and a block realloc returns may go back through the cache.
void* parser_calloc(std::size_t count, std::size_t size) {
  if (size != 0 && count > tolv::platform::kLargestCached / size) return std::calloc(count, size);
  void* block = tolv::platform::cached_allocate(count * size);
  if (block != nullptr) std::memset(block, 0, count * size);
  return block;
}

void parser_free(void* block) { tolv::platform::cached_deallocate(block); }

}  // namespace

namespace quorvel::app {

void route_parser_heap() {
  ts_set_allocator(tolv::platform::cached_allocate, parser_calloc, std::realloc, parser_free);
}

}  // namespace quorvel::app

#else

namespace quorvel::app {

void route_parser_heap() {}

}  // namespace quorvel::app

#endif
