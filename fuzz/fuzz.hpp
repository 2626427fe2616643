// Shared helpers of the fuzz harnesses.
//
// A harness is one file defining `LLVMFuzzerTestOneInput`. It either links with
// libFuzzer (clang, `make fuzz`) or with replay_main.cpp, which feeds it files (the
// committed corpora, replayed by CTest). A violated property stops the program through
// FUZZ_CHECK, so both drivers report it as a crash with the failed condition.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#define FUZZ_CHECK(cond)                                                                  \
  do {                                                                                    \
    if (!(cond)) ::fuzz::check_failed(#cond, __FILE__, __LINE__);                         \
  } while (false)

namespace fuzz {

[[noreturn]] inline void check_failed(const char* cond, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: property violated: %s\n", file, line, cond);
  std::fflush(stderr);
  std::abort();
}

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace fuzz
