// tolv-symbols: the toolkit every language adapter folds a parsed file with.
//
// An `ExtractCtx` holds the file's term builder, its source text and the `FileId` its
// spans carry (always file#0: the path is interned in a table of the context's own).
// Builders add a term node with the span of a syntax node; accessors read a syntax
// node's text, span and children; small text helpers are shared by several adapters.
// Nothing here recurses over the syntax tree.
#pragma once

#include <tree_sitter/api.h>

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tolv/base/digest.hpp"
#include "tolv/base/result.hpp"
#include "tolv/ir/term.hpp"
#include "tolv/symbols/symref.hpp"
#include "tolv/text/file.hpp"

namespace tolv::symbols {

class ExtractCtx {
 public:
  ExtractCtx(std::string_view path, std::string_view language, std::string_view source);

  ir::TermBuilder& builder() { return builder_; }
  // Hands the builder over for sealing; the context is done afterwards.
  ir::TermBuilder&& take_builder() { return std::move(builder_); }
  std::string_view source() const { return source_; }
  text::FileId file() const { return file_; }

  // A span origin in this file; offsets beyond 32 bits are limited, an end before the
  // start becomes an empty span at the start.
  ir::Origin span(std::uint64_t start, std::uint64_t end) const;

 private:
  ir::TermBuilder builder_;
  std::string_view source_;
  text::FileId file_;
};

// Span and text of a syntax node.
ir::Origin node_span(const ExtractCtx& ctx, TSNode node);
std::string_view node_text(std::string_view source, TSNode node);
// All children, named and anonymous, in source order.
std::vector<TSNode> node_children(TSNode node);
// `first` then `second`, leaving out `except` (compared by node identity).
std::vector<TSNode> nodes_except(const std::vector<TSNode>& first,
                                 const std::vector<TSNode>& second, TSNode except);

// Node builders; on error the builder is unchanged.
base::Result<ir::NodeId, ir::TermError> push_term(ExtractCtx& ctx, ir::NodeKind kind, TSNode node,
                                                  std::vector<ir::NodeId> children);
// A `lit` and a raw syntax node over texts the builder copies.
base::Result<ir::NodeId, ir::TermError> push_lit_term(ExtractCtx& ctx, std::string_view kind,
                                                      std::string_view text, TSNode node);
base::Result<ir::NodeId, ir::TermError> push_syntax_term(ExtractCtx& ctx, std::string_view language,
                                                         std::string_view syntax_kind,
                                                         std::uint32_t code, TSNode node,
                                                         std::span<const ir::NodeId> children);

// Attributes: each replaces an earlier value of the key.
void set_str_attr(ir::Attributes& attrs, std::string key, std::string text);
ir::NodeSpec with_str_attr(ir::NodeSpec spec, std::string key, std::string text);
ir::NodeSpec with_int_attr(ir::NodeSpec spec, std::string key, std::int64_t value);

// Each reference to the position of its element; a later equal reference wins.
std::map<Symref, std::size_t> symref_positions(const std::vector<Symref>& refs);

// Text helpers. Whitespace is Unicode White_Space; malformed bytes count as ordinary.
std::string squash_whitespace(std::string_view text);
std::string strip_whitespace(std::string_view text);
std::vector<std::string> split_stripped(std::string_view text, std::string_view separator);
// The callee on one line, cut after 80 characters with "...", then "(..)".
std::string call_display(std::string_view callee);
void normalize_brackets(std::string& out, std::string_view text);
// Visit the code leaves under `node` in source order, comments left out.
void rust_code_leaves(TSNode node, const std::function<void(TSNode)>& visit);
void python_code_leaves(TSNode node, const std::function<void(TSNode)>& visit);
std::string fmt_digest_hex(const base::Digest32& digest);
std::vector<std::string> absent_as_underscore(const std::vector<std::optional<std::string>>& items);
// Bytes before `cut` become blanks, line feeds excepted; offsets and line numbers keep.
std::string blank_prefix(std::string_view bytes, std::size_t cut);

}  // namespace tolv::symbols
