// Linked into every benchmark: the heap settings the quorvel program makes at start, so
// that a benchmark times the code as the program runs it.
#include "tolv/platform/allocator.hpp"

namespace {

// glibc hands the program's arguments to the start functions of its executable, so the
// new start can be made here as the program makes it first thing in `main`.
__attribute__((constructor)) void set_up_heap(int, char** argv, char**) {
  tolv::platform::restart_with_thread_cache(argv);
  tolv::platform::configure_allocator();
}

}  // namespace
