// tolv-directives: comment segments, the lines in which directives are looked for.
//
// Each comment of a file is cut into one segment per non-empty line: the line's text
// with the comment markers ("//", "///", "//!", "/*", "/**", "/*!", "*/", "<!--", "-->",
// "#" runs), the leading star of a block-comment line and surrounding white space
// removed, its byte offset in the file, and whether it opens an inner doc comment
// ("//!", "/*!"). Segments borrow the file text; nothing is copied.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "tolv/languages/language.hpp"
#include "tolv/languages/parse.hpp"

namespace tolv::directives {

struct CommentSegment {
  std::string_view text;   // never empty; a slice of the file text
  std::size_t offset = 0;  // file offset of text's first byte
  bool inner = false;
  friend bool operator==(const CommentSegment&, const CommentSegment&) = default;
};

// The segments of every comment of `text`, in the order of the comment spans and, within
// one comment, of its lines. `tree` is the caller's parse of `text`, or null.
std::vector<CommentSegment> comment_segments(languages::LanguageId language, std::string_view text,
                                             const languages::ParsedTree* tree);

}  // namespace tolv::directives
