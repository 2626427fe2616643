// Where the comments of a source file are. With a syntax tree whose grammar has
// comment nodes the tree decides; otherwise a small scanner per language does, one
// that knows enough of the language's strings not to take a marker inside a string for
// a comment. Markdown comments are HTML comments outside code and front matter.
#pragma once

#include <initializer_list>
#include <optional>
#include <string_view>
#include <vector>

#include "tolv/languages/byte_range.hpp"
#include "tolv/languages/language.hpp"
#include "tolv/languages/parse.hpp"

namespace tolv::languages {

using CommentSpan = ByteRange;

// The comment spans of `text` (the whole file, UTF-8), ordered by start. `tree`, when
// not null, is the caller's parse of the same text; TOML and YAML ignore it. Tree-less
// Rust may report overlapping spans (a "//" line inside a block comment); nothing is
// merged. Never fails.
std::vector<CommentSpan> comment_spans(LanguageId language, std::string_view text,
                                       const ParsedTree* tree);

// The byte ranges of the nodes of `tree` whose kind is one of `kinds`, in pre-order.
std::vector<ByteRange> node_kind_spans(const ParsedTree& tree,
                                       std::initializer_list<std::string_view> kinds);

// Tree-less scanners, exposed for their own tests.
std::vector<CommentSpan> scan_rust_comments(std::string_view text);
std::vector<CommentSpan> scan_csharp_comments(std::string_view text);
std::vector<CommentSpan> markdown_html_comments(std::string_view text, const ParsedTree* tree);

// Fenced and indented code blocks and inline code spans of a Markdown tree, sorted by
// start; none for a tree of another language.
std::vector<ByteRange> markdown_code_regions(const ParsedTree& tree);

// The front matter at the start of a Markdown text ("---" or "+++" on the first line
// up to the same marker alone on a later line, its LF included), if any.
std::optional<ByteRange> markdown_front_matter(std::string_view text);

}  // namespace tolv::languages
