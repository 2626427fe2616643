// The "#" comment scanner shared by TOML, YAML and Python read without a syntax tree.
// It knows just enough of each language's strings (and YAML's block scalars) not to
// take a "#" inside them for a comment.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "tolv/languages/byte_range.hpp"

namespace tolv::languages {

enum class HashRules : std::uint8_t {
  Toml,  // TOML and Python: triple-quoted strings; one-line strings end with their line
  Yaml,  // YAML: quotes and "#" count only after a separator; block scalars
};

// Offsets of the "#" bytes that open comments, in text order.
std::vector<std::uint64_t> scan_hash_comments(std::string_view text, HashRules rules);

// The comment spans of those "#" bytes: each runs to the next LF (or the end of the
// text) with the CRs directly before that end left out.
std::vector<ByteRange> hash_comment_spans(std::string_view text, HashRules rules);

}  // namespace tolv::languages
