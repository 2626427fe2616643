/*
 * Records where each line starts in one pass, then answers position lookups from that sorted table
 * without needing the text again. Both directions and the line ranges rest on its first entry
 * being 0 and on the stored length closing the last line.
 */
#include "tolv/text/line_index.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

namespace tolv::text {

base::Result<LineIndex, TextTooLarge> LineIndex::build(std::string_view text) {
  const auto length = to_text_size(text.size());
  if (!length) return base::fail(TextTooLarge{});
  LineIndex index;
  index.length_ = *length;
  index.starts_.push_back(0);
  const char* begin = text.data();
  const char* end = begin + text.size();
  for (const char* p = begin; p < end;) {
    const void* hit = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
    if (hit == nullptr) break;
    const char* lf = static_cast<const char*>(hit);
    index.starts_.push_back(static_cast<TextSize>(lf - begin + 1));
    p = lf + 1;
  }
  return index;
}

std::optional<LineCol> LineIndex::line_col(TextSize offset) const {
  if (offset > length_) return std::nullopt;
  // The last start not greater than `offset`; starts_[0] == 0, so one always exists.
  const auto it = std::upper_bound(starts_.begin(), starts_.end(), offset) - 1;
  const auto k = static_cast<std::uint32_t>(it - starts_.begin());
  return LineCol{k + 1, offset - *it + 1};
}

std::optional<TextSize> LineIndex::offset(std::uint32_t line, std::uint32_t column) const {
  if (line == 0 || column == 0 || line > starts_.size()) return std::nullopt;
  // Summed in 64 bits, since a huge column could wrap round in 32 bits and pass as a valid offset.
  const std::uint64_t candidate = std::uint64_t{starts_[line - 1]} + column - 1;
  if (candidate > std::numeric_limits<TextSize>::max()) return std::nullopt;
  const TextSize last = line < starts_.size() ? starts_[line] - 1 : length_;
  if (candidate > last) return std::nullopt;
  return static_cast<TextSize>(candidate);
}

}  // namespace tolv::text

namespace tolv::text {

std::optional<TextRange> LineIndex::line_range(std::uint32_t line) const {
  if (line == 0 || line > starts_.size()) return std::nullopt;
  const TextSize end = line < starts_.size() ? starts_[line] : length_;
  return TextRange(starts_[line - 1], end);
}

}  // namespace tolv::text
