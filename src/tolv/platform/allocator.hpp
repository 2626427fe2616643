// tolv-platform: the process's heap settings, chosen once at program start.
//
// glibc's malloc adapts two thresholds as a process runs: a freed block larger than the
// current mmap threshold raises it, so whether a pass's large buffers are recycled from the
// heap or mapped and faulted in again depends on what earlier passes happened to free, and
// the time of one pass changes with the history of the process. Fixed thresholds make every
// block below 32 MiB come from the heap and keep freed memory for reuse until the process
// ends, which suits a program that runs one command and exits.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace tolv::platform {

struct AllocatorSetting {
  std::string_view tunable;  // glibc's name for the setting, as GLIBC_TUNABLES spells it
  std::size_t value;
};

inline constexpr std::size_t kMmapThreshold = std::size_t{32} << 20;  // glibc's largest
inline constexpr std::size_t kTrimThreshold = std::size_t{1} << 30;

// The settings to apply given the value of GLIBC_TUNABLES: each of the mmap and trim
// thresholds unless the environment sets it already (a user's own tuning wins).
std::vector<AllocatorSetting> allocator_settings(std::optional<std::string_view> tunables);

// Applies `allocator_settings` of this process's environment; returns the settings the
// allocator took (none where it is not glibc's, or where a sanitizer replaces it). Call it
// first thing in `main`, before any thread starts.
std::vector<AllocatorSetting> configure_allocator();

// Hands the heap's free pages back to the system (glibc's malloc_trim, every arena). The
// fixed thresholds keep freed memory for reuse; after a task that freed far more than the
// others will ask for, and on a thread whose arena the others do not allocate from, that
// memory is only resident weight. A no-op elsewhere.
void release_free_memory();

// Maps the pages wholly inside [data, data + size) of a fresh buffer before anything is
// written there, so that writing them later takes no page fault: a large buffer that
// one thread fills can have its pages mapped by many first. Only a hint: false where the
// system could not (Linux before 5.14, other systems), and nothing changed.
bool populate_for_writing(void* data, std::size_t size);
// `populate_for_writing` in chunks of a few MiB on the worker pool, so that a buffer of
// tens of megabytes is mapped by many threads at once.
void populate_for_writing_on_pool(void* data, std::size_t size);

// Keeps `value` alive until the process ends and never destroys it: for large values a
// program that is about to exit no longer needs, whose freeing, one block at a time, would
// be the last thing it waits for. The value stays reachable, so leak checkers stay quiet.
void keep_until_exit(std::shared_ptr<void> value);

}  // namespace tolv::platform
