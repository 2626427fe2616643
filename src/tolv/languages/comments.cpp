/*
 * Finds the comments of a text as byte ranges, from the syntax tree where one is given and useful,
 * otherwise by scanning the text for markers. `comment_spans` is the entry point: it picks the
 * method by language and traces the count. The Markdown path differs in that it gathers the
 * regions where a comment marker is plain content, namely code and front matter, and keeps the
 * HTML comments that open outside them.
 */
#include "tolv/languages/comments.hpp"

#include <algorithm>

#include "tolv/languages/hash.hpp"
#include "tolv/languages/inline.hpp"
#include "tolv/languages/tree_walk.hpp"
#include "tolv/languages/white_space.hpp"
#include "tolv/log/event.hpp"

namespace tolv::languages {

namespace {

bool by_start(const ByteRange& a, const ByteRange& b) { return a.start < b.start; }

// Calls `line(start, text)` for each line of `text`, each ending just after its LF
// (the last may lack one).
template <class Line>
void for_each_line(std::string_view text, Line&& line) {
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t lf = text.find('\n', start);
    const std::size_t end = lf == std::string_view::npos ? text.size() : lf + 1;
    // A callback that returns false ends the loop early, as the front matter search does at its
    // closing marker.
    if (!line(start, text.substr(start, end - start))) return;
    start = end;
  }
}

// Calls `found(range)` for each delimited comment of `text` in order: from an `open`
// marker to just after the next `close` marker, or to the end of the text. The close
// marker is searched from the opener itself, not after it, so the two may share bytes
// ("/*/" and "<!-->" are complete comments); the next search starts after the comment.
template <class Found>
void for_each_delimited(std::string_view text, std::string_view open, std::string_view close,
                        Found&& found) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = text.find(open, pos);
    if (start == std::string_view::npos) return;
    const std::size_t closer = text.find(close, start);
    // An unclosed comment takes the rest of the text and so ends the loop. Otherwise `pos` lies
    // past the opener, so each round makes progress.
    pos = closer == std::string_view::npos ? text.size() : closer + close.size();
    found(ByteRange{start, pos});
  }
}

// Ranges sorted by start, queried for whether any of them holds an offset.
class RegionSet {
 public:
  // Regions may nest or overlap, so the end of the nearest region alone cannot answer a query. The
  // running maximum keeps the furthest end among all regions up to each index, which makes a
  // lookup one binary search.
  explicit RegionSet(std::vector<ByteRange> regions) : regions_(std::move(regions)) {
    std::stable_sort(regions_.begin(), regions_.end(), by_start);
    max_end_.reserve(regions_.size());
    std::uint64_t max_end = 0;
    for (const ByteRange& r : regions_) {
      max_end = std::max(max_end, r.end);
      max_end_.push_back(max_end);
    }
  }

  bool holds(std::uint64_t offset) const {
    const auto after = std::upper_bound(regions_.begin(), regions_.end(), offset,
                                        [](std::uint64_t o, const ByteRange& r) { return o < r.start; });
    // `after` is the first region starting beyond the offset, so those before it start at or
    // before it, and one of them holds the offset exactly when their largest end exceeds it. With
    // [0, 100) and [10, 20), offset 50 gives index 1 and maximum 100: held, though [10, 20) ends
    // earlier. Offset 100 is not held, as ends are exclusive.
    if (after == regions_.begin()) return false;
    return max_end_[static_cast<std::size_t>(after - regions_.begin()) - 1] > offset;
  }

 private:
  std::vector<ByteRange> regions_;
  std::vector<std::uint64_t> max_end_;  // running maximum of the ends, in start order
};

}  // namespace

std::vector<ByteRange> node_kind_spans(const ParsedTree& tree,
                                       std::initializer_list<std::string_view> kinds) {
  std::vector<ByteRange> spans;
  const KindSet wanted(ts_tree_language(tree.tree()), kinds);
  walk_nodes(tree.root_node(), [&](TSNode node) {
    if (wanted.contains(node)) spans.push_back({ts_node_start_byte(node), ts_node_end_byte(node)});
    return true;
  });
  return spans;
}

// The fallback for Rust without a tree. Line and block comments come from two independent passes,
// so spans may overlap, and the final sort is what puts them in text order.
std::vector<CommentSpan> scan_rust_comments(std::string_view text) {
  std::vector<CommentSpan> spans;
  // Line comments, only where they open a line.
  for_each_line(text, [&](std::size_t start, std::string_view line) {
    const std::size_t indent = leading_white_space(line);
    if (line.substr(indent).starts_with("//")) {
      // The span leaves out the indent and the line ending: for "  // a\r\n" at offset 0, `indent`
      // is 2 and `end` drops from 8 to 6, giving [2, 6).
      std::size_t end = line.size();
      while (end > indent && (line[end - 1] == '\n' || line[end - 1] == '\r')) --end;
      spans.push_back({start + indent, start + end});
    }
    return true;
  });
  // Block comments; they do not nest, and strings are not recognised.
  for_each_delimited(text, "/*", "*/", [&](ByteRange r) { spans.push_back(r); });
  std::stable_sort(spans.begin(), spans.end(), by_start);
  return spans;
}

std::vector<ByteRange> markdown_code_regions(const ParsedTree& tree) {
  std::vector<ByteRange> regions;
  if (tree.language() != LanguageId::Markdown) return regions;
  const KindSet code_block(ts_tree_language(tree.tree()), {"fenced_code_block", "indented_code_block"});
  walk_nodes(tree.root_node(), [&](TSNode node) {
    if (!code_block.contains(node)) return true;
    regions.push_back({ts_node_start_byte(node), ts_node_end_byte(node)});
    return false;
  });
  // Inline code spans are gathered separately and appended after the blocks, so the combined list
  // has to be sorted again.
  const std::vector<ByteRange> spans = markdown_code_spans(tree);
  regions.insert(regions.end(), spans.begin(), spans.end());
  std::stable_sort(regions.begin(), regions.end(), by_start);
  return regions;
}

// Front matter must open at the first byte and be closed by a line with the same marker, so "---"
// is not closed by "+++". The region covers both marker lines: "---\na: 1\n---\nx" gives [0, 13).
// Without a closing line there is no region.
std::optional<ByteRange> markdown_front_matter(std::string_view text) {
  // Guards the read of `text[3]` below.
  if (text.size() <= 3) return std::nullopt;
  const std::string_view marker = text.substr(0, 3);
  if (marker != "---" && marker != "+++") return std::nullopt;
  if (text[3] != '\n' && text[3] != '\r') return std::nullopt;
  std::optional<ByteRange> region;
  bool first = true;
  for_each_line(text, [&](std::size_t start, std::string_view line) {
    // The opening line equals the marker too, and would close the region at once if it were
    // compared.
    if (first) {
      first = false;
      return true;
    }
    // Trailing white space after the closing marker is allowed, but an indented marker does not
    // match.
    if (trim_trailing_white_space(line) != marker) return true;
    region = ByteRange{0, start + line.size()};
    return false;
  });
  return region;
}

std::vector<CommentSpan> markdown_html_comments(std::string_view text, const ParsedTree* tree) {
  std::vector<ByteRange> hidden;
  if (tree != nullptr) hidden = markdown_code_regions(*tree);
  // Front matter is found from the text alone, so it is hidden even when there is no tree.
  if (const auto front = markdown_front_matter(text)) hidden.push_back(*front);
  const RegionSet regions(std::move(hidden));

  std::vector<CommentSpan> spans;
  for_each_delimited(text, "<!--", "-->", [&](ByteRange r) {
    // Only the opener's offset decides: a comment that opens in prose and runs into a code region
    // is kept.
    if (!regions.holds(r.start)) spans.push_back(r);
  });
  return spans;
}

namespace {

// `tree` may be null. Rust, Python and C# then fall back to a text scan, and Markdown loses only
// its code regions. TOML and YAML are scanned as text whether or not a tree is given.
std::vector<CommentSpan> spans_by_language(LanguageId language, std::string_view text,
                                           const ParsedTree* tree) {
  switch (language) {
    case LanguageId::Rust:
      return tree != nullptr ? node_kind_spans(*tree, {"line_comment", "block_comment"})
                             : scan_rust_comments(text);
    case LanguageId::Markdown:
      return markdown_html_comments(text, tree);
    case LanguageId::Toml:
      return hash_comment_spans(text, HashRules::Toml);
    case LanguageId::Yaml:
      return hash_comment_spans(text, HashRules::Yaml);
    case LanguageId::Python:
      return tree != nullptr ? node_kind_spans(*tree, {"comment"})
                             : hash_comment_spans(text, HashRules::Toml);
    case LanguageId::CSharp:
      return tree != nullptr ? node_kind_spans(*tree, {"comment"}) : scan_csharp_comments(text);
  }
  // Reached when no case matches, which yields no comments.
  return {};
}

}  // namespace

std::vector<CommentSpan> comment_spans(LanguageId language, std::string_view text,
                                       const ParsedTree* tree) {
  std::vector<CommentSpan> spans = spans_by_language(language, text, tree);
  TOLV_TRACE("tolv_languages::comments", "comment spans", {"language", language_name(language)},
             {"count", static_cast<std::uint64_t>(spans.size())});
  return spans;
}

}  // namespace tolv::languages
