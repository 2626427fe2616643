// Linked into every benchmark: the heap settings the quorvel program makes at start, so
// that a benchmark times the code as the program runs it.
#include "tolv/platform/allocator.hpp"

namespace {

[[maybe_unused]] const bool kConfigured = (tolv::platform::configure_allocator(), true);

}  // namespace
