/*
 * Adjusts how the process obtains, keeps and returns memory. At startup the environment's tunables
 * are read first, and only thresholds they leave unset are passed to malloc. The other functions
 * work independently of that step: they hold values until exit, trim the heap, or map a buffer's
 * pages ahead of its first write.
 */
#include "tolv/platform/allocator.hpp"

#include <sys/mman.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <mutex>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tolv::platform {
namespace {

constexpr std::string_view kMmapTunable = "glibc.malloc.mmap_threshold";
constexpr std::string_view kTrimTunable = "glibc.malloc.trim_threshold";

// Whether the colon-separated name=value list sets `name`.
bool sets(std::string_view tunables, std::string_view name) {
  while (!tunables.empty()) {
    const std::size_t end = tunables.find(':');
    const std::string_view item = tunables.substr(0, end);
    // The whole name must match, not a prefix. An item without '=' is compared entire, because
    // `substr` accepts npos as a length.
    if (item.substr(0, item.find('=')) == name) return true;
    if (end == std::string_view::npos) break;
    tunables.remove_prefix(end + 1);
  }
  return false;
}

}  // namespace

std::vector<AllocatorSetting> allocator_settings(std::optional<std::string_view> tunables) {
  std::vector<AllocatorSetting> out;
  // An unset variable and an empty one are treated alike: both thresholds apply.
  const std::string_view given = tunables.value_or("");
  if (!sets(given, kMmapTunable)) out.push_back({kMmapTunable, kMmapThreshold});
  if (!sets(given, kTrimTunable)) out.push_back({kTrimTunable, kTrimThreshold});
  return out;
}

std::vector<AllocatorSetting> configure_allocator() {
  std::vector<AllocatorSetting> applied;
#if defined(__GLIBC__)
  const char* env = std::getenv("GLIBC_TUNABLES");
  for (const AllocatorSetting& setting :
       allocator_settings(env ? std::optional<std::string_view>(env) : std::nullopt)) {
    // The list holds only these two tunables, so whatever is not the mmap one is the trim one.
    const int option = setting.tunable == kMmapTunable ? M_MMAP_THRESHOLD : M_TRIM_THRESHOLD;
    // mallopt answers 1 on success; a sanitizer's replacement allocator answers 0.
    if (mallopt(option, static_cast<int>(setting.value)) == 1) applied.push_back(setting);
  }
#endif
  return applied;
}

void keep_until_exit(std::shared_ptr<void> value) {
  if (!value) return;
  // Never destroyed: static destruction at exit would free what this is meant to keep.
  static std::mutex* const guard = new std::mutex;
  static std::vector<std::shared_ptr<void>>* const kept = new std::vector<std::shared_ptr<void>>;
  // Callers on different threads may append at once.
  const std::lock_guard lock(*guard);
  kept->push_back(std::move(value));
}

void release_free_memory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

bool populate_for_writing(void* data, std::size_t size) {
#if defined(MADV_POPULATE_WRITE)
  constexpr std::uintptr_t kPage = 4096;
  // The start is rounded up and the end down, so no page shared with neighbouring data is touched:
  // 0x3000 bytes at 0x1010 give 0x2000 to 0x4000, two pages. A range without a whole page succeeds
  // with no system call.
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + kPage - 1) & ~(kPage - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(kPage - 1);
  return end <= begin || ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE) == 0;
#else
  (void)data;
  (void)size;
  return false;
#endif
}

void populate_for_writing_on_pool(void* data, std::size_t size) {
  constexpr std::size_t kChunk = std::size_t{4} << 20;
  auto* const bytes = static_cast<std::uint8_t*>(data);
  // The chunk count rounds up and the last chunk takes the remainder: 10 MiB makes chunks of 4, 4
  // and 2. Size 0 makes none. Results are dropped, as mapping is only a hint.
  tbb::parallel_for(std::size_t{0}, (size + kChunk - 1) / kChunk, [&](std::size_t c) {
    populate_for_writing(bytes + c * kChunk, std::min(kChunk, size - c * kChunk));
  });
}

}  // namespace tolv::platform
