// Recognising JSON text that is already in the form our documents print: the compact dump
// of nlohmann::json (no blanks, object keys in byte order, integers only, the serializer's
// own escapes, UTF-8 as it stands). Text in that form can be copied into a document as it
// is, instead of being read into values and printed again; anything else must be read and
// printed. The check keeps no state, allocates only for the keys it compares, and never
// recurses.
#pragma once

#include <cstddef>
#include <string_view>

namespace tolv::diagnostics {

// True when `text` is exactly what the compact dump of its value prints (floats are
// refused: their printing is not worth re-deriving), with no container nested deeper than
// `max_depth`.
bool is_compact_dump(std::string_view text, std::size_t max_depth);

}  // namespace tolv::diagnostics
