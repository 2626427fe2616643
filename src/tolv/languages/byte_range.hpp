// A half-open byte range [start, end) of a file's text, in 64-bit offsets: the shape of
// comment spans and of the Markdown code regions that hide HTML comments.
#pragma once

#include <cstdint>

namespace tolv::languages {

struct ByteRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;

  bool operator==(const ByteRange&) const = default;
};

}  // namespace tolv::languages
