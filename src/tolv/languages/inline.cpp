/*
 * Locates Markdown code spans in two passes: it collects the "inline" nodes of the block tree,
 * then parses each one's byte range with the inline grammar. One parser and one deadline serve all
 * ranges. Trouble is logged and never returned as an error, so the result may be partial or empty.
 */
#include "tolv/languages/inline.hpp"

#include <algorithm>

#include "tolv/languages/tree_walk.hpp"
#include "tolv/log/event.hpp"

namespace tolv::languages {

namespace {

constexpr std::string_view kTarget = "tolv_languages::inline";

bool by_start(const ByteRange& a, const ByteRange& b) { return a.start < b.start; }

std::vector<ByteRange> code_spans(const ParsedTree& tree) {
  std::vector<ByteRange> spans;
  if (tree.language() != LanguageId::Markdown) return spans;

  ParserHandle parser(ts_parser_new());
  const TSLanguage* inline_grammar = tree_sitter_markdown_inline();
  if (!ts_parser_set_language(parser.get(), inline_grammar)) {
    TOLV_WARN(kTarget, "inline grammar unavailable",
              {"err", "the runtime refused the grammar (ABI " +
                          std::to_string(ts_language_abi_version(inline_grammar)) + ")"});
    return spans;
  }

  std::vector<ByteRange> inlines;
  // Each KindSet is built from the grammar whose trees it is tested on: the block grammar here,
  // the inline grammar below.
  const KindSet inline_kind(ts_tree_language(tree.tree()), {"inline"});
  walk_nodes(tree.root_node(), [&](TSNode node) {
    if (!inline_kind.contains(node)) return true;
    inlines.push_back({ts_node_start_byte(node), ts_node_end_byte(node)});
    return false;
  });
  std::stable_sort(inlines.begin(), inlines.end(), by_start);

  // All inline parses of the file share what the block parse left of its time budget,
  // so no file holds a worker past its limit however many paragraphs it has.
  const Deadline deadline = Deadline::starting_now(tree.unused_budget());
  const KindSet code_span(inline_grammar, {"code_span"});
  for (const ByteRange& range : inlines) {
    // A leftover budget of zero is expired at once, so no inline parse starts. Spans found before
    // the break are kept.
    if (deadline.expired()) {
      TOLV_WARN(kTarget, "inline parse failed");
      break;
    }
    TSRange included{};
    // The casts lose nothing, because parse_source caps a text at 4294967295 bytes. Rows and
    // columns stay zero; only byte offsets are used here.
    included.start_byte = static_cast<std::uint32_t>(range.start);
    included.end_byte = static_cast<std::uint32_t>(range.end);
    if (!ts_parser_set_included_ranges(parser.get(), &included, 1)) {
      TOLV_WARN(kTarget, "inline range rejected");
      continue;
    }
    // The parser gets the whole source, limited to the included range, so node offsets are already
    // file offsets and need no shifting.
    const TreeHandle inline_tree = parse_until(parser.get(), tree.source(), deadline);
    if (!inline_tree) {
      // Only the deadline stops an inline parse; the nodes after it would fail as well.
      TOLV_WARN(kTarget, "inline parse failed");
      break;
    }
    walk_nodes(ts_tree_root_node(inline_tree.get()), [&](TSNode node) {
      if (code_span.contains(node)) spans.push_back({ts_node_start_byte(node), ts_node_end_byte(node)});
      return true;
    });
  }
  std::stable_sort(spans.begin(), spans.end(), by_start);
  return spans;
}

}  // namespace

std::vector<ByteRange> markdown_code_spans(const ParsedTree& tree) {
  std::vector<ByteRange> spans = code_spans(tree);
  TOLV_TRACE(kTarget, "markdown code spans", {"count", static_cast<std::uint64_t>(spans.size())});
  return spans;
}

}  // namespace tolv::languages
