// The program's operator new and delete: small blocks go through the calling thread's
// block cache (tolv/platform/block_cache.hpp), the rest straight to malloc. Left out of
// sanitized builds, whose own operators check every allocation.
//
// The parsers keep malloc: their trees are wide and walked often, and on large files a
// cache's blocks, handed out in the order they were freed, left them scattered where
// malloc's bins gave neighbouring blocks, and the parse and walk took longer than the
// cache saved.
#include <cstddef>
#include <new>

#include "tolv/platform/block_cache.hpp"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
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
void operator delete(void* block, std::size_t size) noexcept {
  tolv::platform::cached_deallocate(block, size);
}
void operator delete[](void* block, std::size_t size) noexcept {
  tolv::platform::cached_deallocate(block, size);
}

#endif
