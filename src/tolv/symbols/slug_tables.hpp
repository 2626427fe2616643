// tolv-symbols: the Unicode tables of Markdown heading slugs (generated; see
// generate/slug_tables.cpp): which characters are alphanumeric, and the full
// lower-case form of each character that has one.
#pragma once

#include <algorithm>
#include <cstddef>

namespace tolv::symbols {

struct CodeRange {
  char32_t first;
  char32_t last;
};

struct LowerMapping {
  char32_t code;
  char32_t lower[3];  // unused places are 0
};

extern const CodeRange kAlphanumericRanges[];  // ascending, disjoint
extern const std::size_t kAlphanumericRangeCount;
extern const LowerMapping kLowerMappings[];  // ascending by code
extern const std::size_t kLowerMappingCount;

// Alphabetic, or a number (general category Nd, Nl or No).
inline bool is_slug_alphanumeric(char32_t c) {
  const CodeRange* end = kAlphanumericRanges + kAlphanumericRangeCount;
  const CodeRange* it = std::upper_bound(
      kAlphanumericRanges, end, c, [](char32_t v, const CodeRange& r) { return v < r.first; });
  return it != kAlphanumericRanges && c <= (it - 1)->last;
}

// The full lower-case mapping of `c`, or nullptr when `c` lowers to itself.
inline const LowerMapping* lower_mapping(char32_t c) {
  const LowerMapping* end = kLowerMappings + kLowerMappingCount;
  const LowerMapping* it = std::lower_bound(
      kLowerMappings, end, c, [](const LowerMapping& m, char32_t v) { return m.code < v; });
  return it != end && it->code == c ? it : nullptr;
}

}  // namespace tolv::symbols
