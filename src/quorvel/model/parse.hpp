// quorvel-model: the error-tolerant parser of model files.
//
// `parse_model_file` reads one `.qvrl` file, given as its path and raw bytes, into a
// `ParsedFile` (syntax_tree.hpp). It never fails and never stops at the first error:
// bytes that are not model text make the file opaque, a missing or foreign version
// header makes it refused, and every syntax error after the header becomes an MDL000
// diagnostic and a hole, after which the parser skips to a safe point and reads on.
// It keeps no state between calls, so files may be parsed on several threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "quorvel/model/syntax_tree.hpp"

namespace quorvel::model {

// The language major this binary reads: the header is `quorvel = "2";`.
inline constexpr std::string_view kLanguageMajor = "2";

// How deep namespaces may nest.
inline constexpr std::size_t kMaxNamespaceDepth = 32;

ParsedFile parse_model_file(std::string_view path, std::span<const std::uint8_t> bytes);
ParsedFile parse_model_file(std::string_view path, std::string_view bytes);

}  // namespace quorvel::model
