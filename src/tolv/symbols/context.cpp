/*
 * Turns syntax nodes into term nodes with spans and supplies the text and tree helpers used along
 * the way. The push functions derive a span from the syntax node, hand it to the context's builder
 * and pass the builder's result back as it is. The white space helpers share one word scanner and
 * differ in how they join the words, while the two leaf visitors share one cursor walk and differ
 * in the comment kinds they skip.
 */
#include "tolv/symbols/context.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "tolv/languages/white_space.hpp"
#include "tolv/log/utf8.hpp"
#include "tolv/symbols/child_reader.hpp"

namespace tolv::symbols {
namespace {

// Calls `piece(start, end)` for each run of non-white characters.
template <class Piece>
void for_each_word(std::string_view text, Piece&& piece) {
  std::size_t i = 0;
  // `npos` means that no word is open; otherwise this is the offset where the current word began.
  std::size_t word_start = std::string_view::npos;
  while (i < text.size()) {
    // An ASCII byte is a character of its own; only other bytes need decoding.
    if (const auto b = static_cast<unsigned char>(text[i]); b < 0x80) {
      if (languages::is_ascii_white_space(b)) {
        if (word_start != std::string_view::npos) piece(word_start, i);
        word_start = std::string_view::npos;
      } else if (word_start == std::string_view::npos) {
        word_start = i;
      }
      ++i;
      continue;
    }
    // Four bytes are enough, as no UTF-8 character is longer. A result above 0 is the number of
    // bytes to step over.
    const std::size_t white = languages::leading_white_space(text.substr(i, 4));
    if (white > 0) {
      if (word_start != std::string_view::npos) piece(word_start, i);
      word_start = std::string_view::npos;
      i += white;
      continue;
    }
    if (word_start == std::string_view::npos) word_start = i;
    char32_t code = 0;
    const std::size_t len = log::decode_utf8(text, i, code);
    // A decoded length of 0 would stall the loop, so such a byte is taken alone and stays part of
    // the word.
    i += len == 0 ? 1 : len;
  }
  // A word that reaches the end of the text has no white character after it to close it.
  if (word_start != std::string_view::npos) piece(word_start, text.size());
}

// Visits the leaves under `root` in source order, skipping the subtrees of the `skipped`
// kinds. A cursor walks the tree: a collapsed subtree is one too deep for the walk, and
// a list of its leaves or a stack of its pending siblings would cost memory in
// proportion to it.
template <std::size_t N>
void code_leaves(TSNode root, const char* const (&skipped)[N], const std::function<void(TSNode)>& visit) {
  TSTreeCursor cursor = ts_tree_cursor_new(root);
  for (;;) {
    const TSNode node = ts_tree_cursor_current_node(&cursor);
    const char* kind = ts_node_type(node);
    const bool skip = std::any_of(std::begin(skipped), std::end(skipped),
                                  [&](const char* s) { return std::strcmp(kind, s) == 0; });
    if (!skip) {
      // A node without children is a leaf, punctuation and keywords included. A node with children
      // is not visited itself; the walk goes on at its first child.
      if (ts_node_child_count(node) == 0) {
        visit(node);
      } else if (ts_tree_cursor_goto_first_child(&cursor)) {
        continue;
      }
    }
    // The cursor never leaves `root`: at it there is no sibling and no parent.
    while (!ts_tree_cursor_goto_next_sibling(&cursor)) {
      // Each failed sibling step climbs one level, so the walk resumes at the nearest ancestor
      // that still has a next sibling.
      if (!ts_tree_cursor_goto_parent(&cursor)) {
        ts_tree_cursor_delete(&cursor);
        return;
      }
    }
  }
}

}  // namespace

// `source_` is a view, so the source text has to outlive the context; path and language are copied
// into the builder.
ExtractCtx::ExtractCtx(std::string_view path, std::string_view language, std::string_view source)
    : builder_(std::string(path), std::string(language)), source_(source) {
  text::FileTable table;
  file_ = table.intern_file(path);
}

ir::Origin ExtractCtx::span(std::uint64_t start, std::uint64_t end) const {
  return ir::Origin{file_, text::TextRange::clamped_wide(start, end)};
}

ir::Origin node_span(const ExtractCtx& ctx, TSNode node) {
  return ctx.span(ts_node_start_byte(node), ts_node_end_byte(node));
}

std::string_view node_text(std::string_view source, TSNode node) {
  // Both offsets are limited to the source, and the end is kept at or after the start so that the
  // length cannot wrap. With 10 bytes of source, a node from 8 to 14 gives the 2 bytes from 8. The
  // result points into `source`.
  const std::size_t start = std::min<std::size_t>(ts_node_start_byte(node), source.size());
  const std::size_t end = std::clamp<std::size_t>(ts_node_end_byte(node), start, source.size());
  return source.substr(start, end - start);
}

std::vector<TSNode> node_children(TSNode node) {
  std::vector<TSNode> out;
  const std::uint32_t count = ts_node_child_count(node);
  if (count == 0) return out;
  out.reserve(count);
  // One reader per thread: it holds no node between calls, only its cursor's storage.
  thread_local ChildReader reader;
  reader.append(node, out);
  return out;
}

std::vector<TSNode> nodes_except(const std::vector<TSNode>& first,
                                 const std::vector<TSNode>& second, TSNode except) {
  std::vector<TSNode> out;
  out.reserve(first.size() + second.size());
  for (const auto* list : {&first, &second}) {
    for (TSNode n : *list) {
      if (!ts_node_eq(n, except)) out.push_back(n);
    }
  }
  return out;
}

base::Result<ir::NodeId, ir::TermError> push_term(ExtractCtx& ctx, ir::NodeKind kind, TSNode node,
                                                  std::vector<ir::NodeId> children) {
  return ctx.builder().add_node(kind.view(), node_span(ctx, node), children);
}

base::Result<ir::NodeId, ir::TermError> push_lit_term(ExtractCtx& ctx, std::string_view kind,
                                                      std::string_view text, TSNode node) {
  return ctx.builder().add_node(ir::NodeKindView::op_texts(ir::Op::Lit, kind, text),
                                node_span(ctx, node), {});
}

base::Result<ir::NodeId, ir::TermError> push_syntax_term(ExtractCtx& ctx, std::string_view language,
                                                         std::string_view syntax_kind,
                                                         std::uint32_t code, TSNode node,
                                                         std::span<const ir::NodeId> children) {
  return ctx.builder().add_node(ir::NodeKindView::syntax(language, syntax_kind, code),
                                node_span(ctx, node), children);
}

void set_str_attr(ir::Attributes& attrs, std::string key, std::string text) {
  attrs.insert_or_assign(std::move(key), ir::AttrValue::string(std::move(text)));
}

ir::NodeSpec with_str_attr(ir::NodeSpec spec, std::string key, std::string text) {
  set_str_attr(spec.attributes, std::move(key), std::move(text));
  return spec;
}

ir::NodeSpec with_int_attr(ir::NodeSpec spec, std::string key, std::int64_t value) {
  spec.attributes.insert_or_assign(std::move(key), ir::AttrValue::integer(value));
  return spec;
}

std::map<Symref, std::size_t> symref_positions(const std::vector<Symref>& refs) {
  std::map<Symref, std::size_t> out;
  for (std::size_t i = 0; i < refs.size(); ++i) out.insert_or_assign(refs[i], i);
  return out;
}

std::string squash_whitespace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for_each_word(text, [&](std::size_t a, std::size_t b) {
    // The blank goes in front of each word but the first, so white space at either end leaves no
    // trace: "  a \n b " becomes "a b".
    if (!out.empty()) out += ' ';
    out.append(text.substr(a, b - a));
  });
  return out;
}

std::string strip_whitespace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Words are joined with nothing between them, so inner white space goes too: "N . M" becomes
  // "N.M".
  for_each_word(text, [&](std::size_t a, std::size_t b) { out.append(text.substr(a, b - a)); });
  return out;
}

std::vector<std::string> split_stripped(std::string_view text, std::string_view separator) {
  std::vector<std::string> out;
  auto keep = [&](std::string_view piece) {
    std::string s = strip_whitespace(piece);
    // Pieces that are empty or all white space are dropped: "a, ,b" split at "," gives "a" and
    // "b".
    if (!s.empty()) out.push_back(std::move(s));
  };
  if (separator.empty()) {
    // An empty separator would be found at `start` again and again without moving it forward, so
    // the whole text is kept as one piece.
    keep(text);
    return out;
  }
  std::size_t start = 0;
  for (std::size_t at = text.find(separator); at != std::string_view::npos;
       at = text.find(separator, start)) {
    keep(text.substr(start, at - start));
    start = at + separator.size();
  }
  keep(text.substr(start));
  return out;
}

std::string call_display(std::string_view callee) {
  std::string text = squash_whitespace(callee);
  constexpr std::size_t kMaxChars = 80;
  std::size_t chars = 0;
  std::size_t i = 0;
  std::size_t cut = std::string::npos;
  while (i < text.size()) {
    // The limit is tested before a character is taken, so 80 characters pass uncut and the 81st
    // sets the cut at its first byte, not inside a character. For 81 ASCII characters the result
    // has 80 + 3 + 4 = 87 bytes.
    if (chars == kMaxChars) {
      cut = i;
      break;
    }
    char32_t code = 0;
    const std::size_t len = log::decode_utf8(text, i, code);
    i += len == 0 ? 1 : len;
    ++chars;
  }
  if (cut != std::string::npos) {
    text.resize(cut);
    text += "...";
  }
  text += "(..)";
  return text;
}

// Appends to `out` and keeps what is already there. Round brackets pass through, so "a[i]{b}" adds
// "a(i)(b)".
void normalize_brackets(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size());
  for (char c : text) {
    if (c == '[' || c == '{') {
      out += '(';
    } else if (c == ']' || c == '}') {
      out += ')';
    } else {
      out += c;
    }
  }
}

void rust_code_leaves(TSNode node, const std::function<void(TSNode)>& visit) {
  static const char* const kSkipped[] = {"line_comment", "block_comment"};
  code_leaves(node, kSkipped, visit);
}

void python_code_leaves(TSNode node, const std::function<void(TSNode)>& visit) {
  static const char* const kSkipped[] = {"comment"};
  code_leaves(node, kSkipped, visit);
}

std::string fmt_digest_hex(const base::Digest32& digest) { return base::to_hex(digest); }

// Each item keeps its position, absent or not. An item whose text is "_" cannot be told from an
// absent one afterwards.
std::vector<std::string> absent_as_underscore(
    const std::vector<std::optional<std::string>>& items) {
  std::vector<std::string> out;
  out.reserve(items.size());
  for (const auto& item : items) out.push_back(item ? *item : std::string("_"));
  return out;
}

// A `cut` past the end blanks the whole text. For "ab\ncd" and a cut of 4, the first two bytes and
// the "c" become blanks, while the line feed and the "d" stay.
std::string blank_prefix(std::string_view bytes, std::size_t cut) {
  std::string out(bytes);
  const std::size_t end = std::min(cut, out.size());
  for (std::size_t i = 0; i < end; ++i) {
    if (out[i] != '\n') out[i] = ' ';
  }
  return out;
}

}  // namespace tolv::symbols
