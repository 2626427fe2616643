// The quorvel program's heap: its operator new and delete, and the parsers' allocations,
// through the per-thread block cache (tolv/platform/block_cache.hpp).
#pragma once

namespace quorvel::app {

// Sends the parsers' allocations through the block cache as well. Call it first thing in
// `main`, before anything is parsed; a no-op in sanitized builds.
void route_parser_heap();

}  // namespace quorvel::app
