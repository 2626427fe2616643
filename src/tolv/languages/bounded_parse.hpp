// Owning handles for tree-sitter parsers and trees, and one full parse of a text under
// a deadline: the text is fed through the read callback and the progress callback
// stops the parse once the deadline has passed.
#pragma once

#include <tree_sitter/api.h>

#include <memory>
#include <string_view>

#include "tolv/languages/deadline.hpp"

namespace tolv::languages {

struct ParserDeleter {
  void operator()(TSParser* parser) const { ts_parser_delete(parser); }
};
struct TreeDeleter {
  void operator()(TSTree* tree) const { ts_tree_delete(tree); }
};
using ParserHandle = std::unique_ptr<TSParser, ParserDeleter>;
using TreeHandle = std::unique_ptr<TSTree, TreeDeleter>;

// Parses all of `text` (at most 4294967295 bytes) from scratch with `parser`, whose
// language is already set. Returns no tree when the deadline stopped the parse; the
// parser is then reset, so a later parse starts afresh instead of resuming this one.
TreeHandle parse_until(TSParser* parser, std::string_view text, const Deadline& deadline);

}  // namespace tolv::languages
