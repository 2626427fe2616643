/*
 * Merges the specificities of two all-of parts and formats one as text for display.
 */
#include "tolv/walk/specificity.hpp"

#include <algorithm>

namespace tolv::walk {

Specificity Specificity::combine(const Specificity& a, const Specificity& b) {
  // Strictly less, so `a` wins a tie. The ranges stop before the count: (1, 2, 0, 0, 0, 1) with
  // (1, 3, 0, 0, 0, 1) gives (1, 3, 0, 0, 0, 2).
  const bool b_greater = std::lexicographical_compare(a.parts.begin(), a.parts.begin() + 5,
                                                      b.parts.begin(), b.parts.begin() + 5);
  Specificity out = b_greater ? b : a;
  // Wrapping addition: the counts are summed modulo 2^32 rather than overflowing.
  out.parts[5] = static_cast<std::int32_t>(static_cast<std::uint32_t>(a.parts[5]) +
                                           static_cast<std::uint32_t>(b.parts[5]));
  return out;
}

std::string Specificity::to_string() const {
  std::string out = "(";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += ", ";
    out += std::to_string(parts[i]);
  }
  out += ")";
  return out;
}

}  // namespace tolv::walk
