// A half-open byte range [start, end) of a file's text, in 64-bit offsets: the shape of
// comment spans and of the Markdown code regions that hide HTML comments.
#pragma once

#include <cstdint>

#include "tolv/text/size.hpp"

namespace tolv::languages {

struct ByteRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;

  // The range as a `TextRange`, each end saturated at 4294967295.
  tolv::text::TextRange to_text_range() const {
    return tolv::text::TextRange(saturate(start), saturate(end));
  }

  bool operator==(const ByteRange&) const = default;

 private:
  static tolv::text::TextSize saturate(std::uint64_t offset) {
    return offset > 4294967295u ? 4294967295u : static_cast<tolv::text::TextSize>(offset);
  }
};

}  // namespace tolv::languages
