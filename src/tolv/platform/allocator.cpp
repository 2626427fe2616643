#include "tolv/platform/allocator.hpp"

#include <sys/auxv.h>
#include <sys/mman.h>
#include <unistd.h>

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
constexpr std::string_view kTcacheTunable = "glibc.malloc.tcache_count";

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define TOLV_SANITIZED_HEAP 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TOLV_SANITIZED_HEAP 1
#endif

// Whether the colon-separated name=value list sets `name`.
bool sets(std::string_view tunables, std::string_view name) {
  while (!tunables.empty()) {
    const std::size_t end = tunables.find(':');
    const std::string_view item = tunables.substr(0, end);
    if (item.substr(0, item.find('=')) == name) return true;
    if (end == std::string_view::npos) break;
    tunables.remove_prefix(end + 1);
  }
  return false;
}

}  // namespace

std::vector<AllocatorSetting> allocator_settings(std::optional<std::string_view> tunables) {
  std::vector<AllocatorSetting> out;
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
    const int option = setting.tunable == kMmapTunable ? M_MMAP_THRESHOLD : M_TRIM_THRESHOLD;
    // mallopt answers 1 on success; a sanitizer's replacement allocator answers 0.
    if (mallopt(option, static_cast<int>(setting.value)) == 1) applied.push_back(setting);
  }
#endif
  return applied;
}

std::optional<std::string> tunables_for_restart(std::optional<std::string_view> tunables) {
  const std::string_view given = tunables.value_or("");
  if (sets(given, kTcacheTunable)) return std::nullopt;
  std::string out(given);
  if (!out.empty()) out += ':';
  out += kTcacheTunable;
  out += '=';
  out += std::to_string(kThreadCacheCount);
  return out;
}

void restart_with_thread_cache(char** argv) {
#if defined(__GLIBC__) && defined(__linux__) && !defined(TOLV_SANITIZED_HEAP)
  if (argv == nullptr || argv[0] == nullptr) return;
  // Started by naming the dynamic loader (no interpreter base), /proc/self/exe is the
  // loader; with a library preloaded, a tool (a profiler, valgrind) watches this process,
  // and a new start would leave it behind. Either way the program runs as it is.
  if (::getauxval(AT_BASE) == 0) return;
  if (const char* preload = std::getenv("LD_PRELOAD"); preload != nullptr && *preload != '\0')
    return;
  const char* env = std::getenv("GLIBC_TUNABLES");
  const std::optional<std::string> wanted =
      tunables_for_restart(env ? std::optional<std::string_view>(env) : std::nullopt);
  if (!wanted) return;
  const std::optional<std::string> before = env ? std::optional<std::string>(env) : std::nullopt;
  if (::setenv("GLIBC_TUNABLES", wanted->c_str(), 1) != 0) return;
  // The running executable itself, whatever path or name started it.
  ::execv("/proc/self/exe", argv);
  // No new start (no /proc, say): the environment goes back to what it was.
  if (before) {
    ::setenv("GLIBC_TUNABLES", before->c_str(), 1);
  } else {
    ::unsetenv("GLIBC_TUNABLES");
  }
#else
  (void)argv;
#endif
}

void keep_until_exit(std::shared_ptr<void> value) {
  if (!value) return;
  // Never destroyed: static destruction at exit would free what this is meant to keep.
  static std::mutex* const guard = new std::mutex;
  static std::vector<std::shared_ptr<void>>* const kept = new std::vector<std::shared_ptr<void>>;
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
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + kPage - 1) & ~(kPage - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(kPage - 1);
  return end <= begin ||
         ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE) == 0;
#else
  (void)data;
  (void)size;
  return false;
#endif
}

}  // namespace tolv::platform
