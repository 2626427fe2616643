// Inline code spans of a Markdown file, found by running the Markdown inline grammar
// over the "inline" nodes of the block tree. They hide HTML comments like code blocks.
#pragma once

#include <vector>

#include "tolv/languages/byte_range.hpp"
#include "tolv/languages/parse.hpp"

namespace tolv::languages {

// The "code_span" ranges of a Markdown tree, sorted by start; none for a tree of
// another language. The inline parses share the time budget the block parse left
// unused: once it is spent, the remaining inline nodes are not parsed, and their code
// spans are missing.
std::vector<ByteRange> markdown_code_spans(const ParsedTree& tree);

}  // namespace tolv::languages
