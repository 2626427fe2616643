// A guard in front of the Markdown block grammar.
//
// The grammar's scanner keeps one entry per open container (block quote, list item,
// code block) and serialises them into the runtime's fixed 1024-byte state buffer
// without a bound check; past about 254 open containers it writes beyond the buffer and
// corrupts memory. The guard bounds the nesting a text can reach and refuses the parse
// before that point, so no repository file can crash a run.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tolv::languages {

// Deepest container nesting a Markdown parse is allowed to reach.
inline constexpr std::uint64_t kMaxMarkdownNesting = 240;

// The 1-based number of the first line whose containers could nest deeper than `limit`,
// or nullopt. The bound is conservative: the block-quote and list markers of a line's
// container prefix (each with its blank), half the columns of its other white space,
// plus one. A line without markers opens no container, so the bound over all lines
// bounds the whole document.
std::optional<std::uint64_t> markdown_line_nesting_beyond(std::string_view text, std::uint64_t limit);

}  // namespace tolv::languages
