// quorvel-bind: large ordered maps built in pieces of consecutive keys on the worker pool,
// each piece's nodes allocated by the thread that fills it.
#pragma once

#include <vector>

namespace quorvel::bind {

// Moves the nodes of `parts`, each holding only keys above those of the part before it,
// onto the end of `map` in order: each node is relinked, never copied or allocated again.
template <class Map>
void splice_pieces(std::vector<Map>& parts, Map& map) {
  for (Map& part : parts) {
    while (!part.empty()) map.insert(map.end(), part.extract(part.begin()));
  }
}

}  // namespace quorvel::bind
