/*
 * Folds a parsed Markdown file into a term whose file unit holds one unit per section with a
 * usable heading, and turns its links into references. A work stack takes sections in document
 * order; each gets a slug from its title, a signature group and its folded blocks, while nested
 * sections become sibling units that name their parent by slug. Blocks outside such a section go
 * to a loose list placed after the section units. Links are recorded during the walk with their
 * section's index and resolved to symbols once the term is sealed. Error nodes become holes, which
 * make the status partial.
 */
#include "tolv/symbols/markdown.hpp"

#include <cstring>
#include <optional>
#include <unordered_map>

#include "tolv/languages/white_space.hpp"
#include "tolv/log/event.hpp"
#include "tolv/log/utf8.hpp"
#include "tolv/symbols/builtin.hpp"
#include "tolv/symbols/context.hpp"
#include "tolv/symbols/fold.hpp"
#include "tolv/symbols/slug_tables.hpp"

namespace tolv::symbols {
namespace {

constexpr std::string_view kTarget = "tolv_symbols::markdown";

// Encodes one code point in one to four bytes: the lead byte carries the length and the high bits,
// each later byte six more bits. U+00E9 gives 0xC3 (0xE9 >> 6 is 3) and 0xA9 (0xE9 & 0x3F is
// 0x29). The value is not checked, so callers must pass a valid code point.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string_view trim_white(std::string_view s) {
  s.remove_prefix(languages::leading_white_space(s));
  return languages::trim_trailing_white_space(s);
}

bool kind_is(TSNode n, const char* kind) { return std::strcmp(ts_node_type(n), kind) == 0; }

// A link destination: trimmed, cut at its first white space, "<" and ">" stripped.
std::string_view clean_destination(std::string_view d) {
  d = trim_white(d);
  for (std::size_t i = 0; i < d.size(); ++i) {
    // Four bytes hold the longest UTF-8 character, so the test can see a multi-byte space whole.
    // The cut drops a link title: `a.md "Home"` becomes `a.md`.
    if (languages::leading_white_space(d.substr(i, 4)) > 0) {
      d = d.substr(0, i);
      break;
    }
  }
  while (!d.empty() && (d.front() == '<' || d.front() == '>')) d.remove_prefix(1);
  while (!d.empty() && (d.back() == '<' || d.back() == '>')) d.remove_suffix(1);
  return d;
}

// The offset of the bracket closing the one at `open`, counting nesting and skipping
// the byte after each backslash; npos when there is none.
std::size_t matching(std::string_view t, std::size_t open, char opening, char closing) {
  // The bracket at `open` is the first level. In "[a[b]c]" with `open` 0, depth rises to 2 at
  // index 2, falls to 1 at index 4 and reaches 0 at index 6, which is returned.
  std::size_t depth = 1;
  for (std::size_t j = open + 1; j < t.size(); ++j) {
    if (t[j] == '\\') {
      ++j;
    } else if (t[j] == opening) {
      ++depth;
    } else if (t[j] == closing && --depth == 0) {
      return j;
    }
  }
  return std::string_view::npos;
}

// Both fields are views into the scanned text, so a link must not outlive it.
struct InlineLink {
  std::string_view label;
  std::string_view destination;
};

// One left-to-right pass; an unmatched "[" ends the scan.
std::vector<InlineLink> scan_inline_links(std::string_view t) {
  std::vector<InlineLink> links;
  std::size_t i = 0;
  while (i < t.size()) {
    const char c = t[i];
    if (c == '`') {
      std::size_t run = 0;
      while (i + run < t.size() && t[i + run] == '`') ++run;
      // Text up to the closing backtick run is skipped, so link syntax inside a code span yields
      // no link. A run with no later match is stepped over and the scan goes on right after it.
      const std::size_t close = t.find(t.substr(i, run), i + run);
      i = close == std::string_view::npos ? i + run : close + run;
    } else if (c == '\\') {
      // The escaped byte is skipped too, so an escaped bracket opens no link. A trailing backslash
      // moves `i` past the end, which just ends the loop.
      i += 2;
    } else if (c == '[') {
      const std::size_t rb = matching(t, i, '[', ']');
      if (rb == std::string_view::npos) break;
      if (rb + 1 >= t.size() || t[rb + 1] != '(') {
        // Moves one byte instead of past the pair, so links inside plain brackets are still found:
        // `[x [y](z)]` yields the link to `z`.
        ++i;
        continue;
      }
      const std::size_t rp = matching(t, rb + 1, '(', ')');
      if (rp == std::string_view::npos) {
        ++i;
        continue;
      }
      // For `[a](b)`, `rb` is 2 and `rp` is 5: the destination is the one byte at index 4 and the
      // label the one byte at index 1.
      const std::string_view dest = clean_destination(t.substr(rb + 2, rp - rb - 2));
      if (!dest.empty()) links.push_back({t.substr(i + 1, rb - i - 1), dest});
      // Continues after the whole link, so a label is not searched for links of its own:
      // `[![a](b)](c)` gives one link, to `c`.
      i = rp + 1;
    } else {
      ++i;
    }
  }
  return links;
}

// A failed builder call, or nothing.
using Status = std::optional<ir::TermError>;

// `owner` is an index into `sections_`, not a node id, because a section's links are recorded
// before its unit is added. It is unset for links with no enclosing section unit.
struct LinkRecord {
  std::optional<std::size_t> owner;
  std::string destination;
};

// The nearest surrounding section that has a unit: `index` serves as the owner of links, `slug` as
// the value of `section.parent`.
struct Enclosing {
  std::size_t index;
  std::string slug;
};

class DocumentFold {
 public:
  DocumentFold(const SourceInfo& info, std::string_view source)
      : ctx_(info.path, "markdown", source) {}

  Status fold_root(TSNode root);
  ExtractCtx& ctx() { return ctx_; }
  // Section units come first, so the children are not in document order when loose text precedes a
  // heading.
  std::vector<ir::NodeId> file_children() const {
    std::vector<ir::NodeId> out = section_units_;
    out.insert(out.end(), loose_.begin(), loose_.end());
    return out;
  }
  const std::vector<LinkRecord>& links() const { return links_; }
  const std::vector<ir::NodeId>& sections() const { return sections_; }

 private:
  using Added = base::Result<ir::NodeId, ir::TermError>;
  Added add(ir::NodeSpec spec, std::vector<ir::NodeId> children = {}) {
    return ctx_.builder().add_node(std::move(spec), std::move(children));
  }
  Status add_link(ir::Origin span, std::string destination, std::string label,
                  std::optional<std::size_t> owner, std::vector<ir::NodeId>& out);
  Status scan_links(TSNode node, std::optional<std::size_t> owner, std::vector<ir::NodeId>& out);
  // Folds a block node into `out`; a leaf-like node directly, a node with children
  // bottom-up on an explicit stack.
  Status fold_block(TSNode node, std::optional<std::size_t> owner, std::vector<ir::NodeId>& out);
  // The fold of one block node that needs no children folded first; false when the node
  // is a branch to be folded over its children.
  base::Result<bool, ir::TermError> fold_leaf(TSNode node, std::optional<std::size_t> owner,
                                              std::vector<ir::NodeId>& out);
  std::string unique_slug(const std::string& base);

  ExtractCtx ctx_;
  // `LinkRecord::owner` and `Enclosing::index` point into this list, so entries must keep their
  // positions.
  std::vector<ir::NodeId> sections_;
  std::vector<ir::NodeId> section_units_;
  std::vector<ir::NodeId> loose_;
  std::vector<LinkRecord> links_;
  std::unordered_map<std::string, std::uint64_t> slug_counts_;
};

// The reference and the label text are added first because the `link` node needs their ids.
// `destination` is copied into the reference and moved into the record only at the end, so a
// failed call records no link.
Status DocumentFold::add_link(ir::Origin span, std::string destination, std::string label,
                              std::optional<std::size_t> owner, std::vector<ir::NodeId>& out) {
  auto ref = add(ir::NodeSpec(ir::NodeKind::ref(destination), span));
  if (!ref) return ref.error();
  auto text = add(ir::NodeSpec(ir::NodeKind::lit("text", std::move(label)), span));
  if (!text) return text.error();
  auto apply = add(ir::NodeSpec(ir::NodeKind::apply("link"), span), {*ref, *text});
  if (!apply) return apply.error();
  out.push_back(*apply);
  links_.push_back({owner, std::move(destination)});
  return {};
}

Status DocumentFold::scan_links(TSNode node, std::optional<std::size_t> owner,
                                std::vector<ir::NodeId>& out) {
  // Every link found here gets the span of the whole node, not of its own text.
  const ir::Origin span = node_span(ctx_, node);
  for (const InlineLink& l : scan_inline_links(node_text(ctx_.source(), node))) {
    if (Status e =
            add_link(span, std::string(l.destination), squash_whitespace(l.label), owner, out))
      return e;
  }
  return {};
}

base::Result<bool, ir::TermError> DocumentFold::fold_leaf(TSNode node,
                                                          std::optional<std::size_t> owner,
                                                          std::vector<ir::NodeId>& out) {
  const char* kind = ts_node_type(node);
  if (std::strcmp(kind, "ERROR") == 0) {
    auto hole = add(ir::NodeSpec(ir::NodeKind::hole("parse-error"), node_span(ctx_, node)));
    if (!hole) return base::fail(hole.error());
    out.push_back(*hole);
    return true;
  }
  // Returning true with nothing appended drops the node: the caller neither keeps it nor descends
  // into it.
  if (std::strcmp(kind, "block_continuation") == 0) return true;
  if (std::strcmp(kind, "link_reference_definition") == 0) {
    std::optional<TSNode> dest;
    std::optional<TSNode> label;
    for (TSNode c : node_children(node)) {
      if (!dest && kind_is(c, "link_destination")) dest = c;
      if (!label && kind_is(c, "link_label")) label = c;
    }
    // A definition without a destination leaves nothing in the term.
    if (!dest) return true;
    std::string_view d = node_text(ctx_.source(), *dest);
    while (!d.empty() && (d.front() == '<' || d.front() == '>')) d.remove_prefix(1);
    while (!d.empty() && (d.back() == '<' || d.back() == '>')) d.remove_suffix(1);
    std::string label_text = label ? std::string(node_text(ctx_.source(), *label)) : std::string();
    if (Status e =
            add_link(node_span(ctx_, node), std::string(d), std::move(label_text), owner, out))
      return base::fail(*e);
    return true;
  }
  // Code and info strings are kept verbatim, even when they have child nodes, so their white space
  // survives; inline text has its white space squashed.
  const bool is_inline = std::strcmp(kind, "inline") == 0;
  if (is_inline || std::strcmp(kind, "info_string") == 0 ||
      std::strcmp(kind, "code_fence_content") == 0 ||
      std::strcmp(kind, "indented_code_block") == 0 || ts_node_child_count(node) == 0) {
    const std::string_view text = node_text(ctx_.source(), node);
    auto lit =
        is_inline
            ? add(ir::NodeSpec(ir::NodeKind::lit("inline", squash_whitespace(text)),
                               node_span(ctx_, node)))
            : add(ir::NodeSpec(ir::NodeKind::lit(kind, std::string(text)), node_span(ctx_, node)));
    if (!lit) return base::fail(lit.error());
    out.push_back(*lit);
    // Links are read from the raw text and follow the literal as its siblings in `out`.
    if (is_inline) {
      if (Status e = scan_links(node, owner, out)) return base::fail(*e);
    }
    return true;
  }
  return false;
}

Status DocumentFold::fold_block(TSNode node, std::optional<std::size_t> owner,
                                std::vector<ir::NodeId>& out) {
  auto leaf = fold_leaf(node, owner, out);
  if (!leaf) return leaf.error();
  if (*leaf) return {};
  struct Frame {
    TSNode node;
    std::vector<TSNode> children;
    std::size_t next;
    std::vector<ir::NodeId> list;
  };
  std::vector<Frame> stack;
  stack.push_back(Frame{node, node_children(node), 0, {}});
  while (!stack.empty()) {
    // This reference must not be used after the push below, which may reallocate the stack; the
    // `continue` fetches it anew.
    Frame& top = stack.back();
    if (top.next < top.children.size()) {
      TSNode child = top.children[top.next++];
      auto done = fold_leaf(child, owner, top.list);
      if (!done) return done.error();
      if (!*done) stack.push_back(Frame{child, node_children(child), 0, {}});
      continue;
    }
    // All children are folded by now, so the parent can be added with their ids. The frame leaves
    // the stack first, so the new id goes to its parent's list, or to `out` for the starting node.
    Frame f = std::move(stack.back());
    stack.pop_back();
    auto id = add(ir::NodeSpec(ir::NodeKind::syntax("markdown", ts_node_type(f.node), 2),
                               node_span(ctx_, f.node)),
                  std::move(f.list));
    if (!id) return id.error();
    (stack.empty() ? out : stack.back().list).push_back(*id);
  }
  return {};
}

// The map holds how often each slug was taken. Two "Setup" headings give "setup" and "setup-1";
// the suffixed form is entered too, so a later heading that itself slugs to "setup-1" gets
// "setup-1-1".
std::string DocumentFold::unique_slug(const std::string& base) {
  std::uint64_t& count = slug_counts_[base];
  const std::uint64_t n = count;
  count = n + 1;
  if (n == 0) return base;
  std::string result = base + "-" + std::to_string(n);
  slug_counts_.try_emplace(result, 1);
  return result;
}

Status DocumentFold::fold_root(TSNode root) {
  // Work items in document order, last on top: a section to fold under an enclosing
  // section, or a block to fold into the loose list.
  struct Task {
    TSNode node;
    bool section;
    std::optional<Enclosing> enclosing;  // for sections; a block's owner is its index
  };
  std::vector<Task> tasks;
  auto push_children = [&](TSNode parent, const std::optional<Enclosing>& enclosing) {
    std::vector<TSNode> kids = node_children(parent);
    // Pushed in reverse, so the first child is popped first.
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
      tasks.push_back(Task{*it, kind_is(*it, "section"), enclosing});
    }
  };
  push_children(root, std::nullopt);

  while (!tasks.empty()) {
    Task task = std::move(tasks.back());
    tasks.pop_back();
    const std::optional<std::size_t> owner =
        task.enclosing ? std::optional<std::size_t>(task.enclosing->index) : std::nullopt;
    // A loose block may still have an owner: when a section without a slug sits inside one that
    // has a unit, its blocks go to the loose list but their links belong to the enclosing section.
    if (!task.section) {
      if (Status e = fold_block(task.node, owner, loose_)) return e;
      continue;
    }
    const std::vector<TSNode> kids = node_children(task.node);
    std::optional<TSNode> heading;
    for (TSNode c : kids) {
      if (kind_is(c, "setext_heading") || kind_is(c, "atx_heading")) {
        heading = c;
        break;
      }
    }
    std::string title;
    if (heading) {
      const std::uint32_t named = ts_node_named_child_count(*heading);
      for (std::uint32_t i = 0; i < named; ++i) {
        TSNode c = ts_node_named_child(*heading, i);
        if (kind_is(c, "paragraph") || kind_is(c, "inline")) {
          title = squash_whitespace(node_text(ctx_.source(), c));
          break;
        }
      }
    }
    const std::string base = heading ? markdown_slug(title) : std::string();
    // Reached by a section without a heading and by a title with no slug characters, such as
    // "!!!". Its children are queued under the same enclosing section, and its heading, if any, is
    // then folded as an ordinary block.
    if (base.empty()) {
      TOLV_DEBUG(kTarget, "heading with empty slug: content merged up",
                 {"at", ts_node_start_byte(task.node)});
      push_children(task.node, task.enclosing);
      continue;
    }
    const std::string slug = unique_slug(base);
    // The index this section will get. It holds because nested sections wait on `tasks`, so
    // nothing else enters `sections_` before this unit does.
    const std::size_t k = sections_.size();
    std::vector<ir::NodeId> body;
    std::vector<TSNode> nested;
    for (TSNode c : kids) {
      if (kind_is(c, "section")) {
        // Held back until this section's unit has been added, so that the section takes index `k`
        // before its nested ones take theirs.
        nested.push_back(c);
      } else if (ts_node_eq(c, *heading)) {
        // The heading's text goes into the signature below, so only its links are collected for
        // the body.
        for (TSNode h : node_children(c)) {
          if (!kind_is(h, "paragraph") && !kind_is(h, "inline")) continue;
          if (Status e = scan_links(h, k, body)) return e;
        }
      } else {
        if (Status e = fold_block(c, k, body)) return e;
      }
    }
    std::int64_t level = 1;
    for (TSNode h : node_children(*heading)) {
      const std::string_view kind = ts_node_type(h);
      if (!kind.starts_with("atx_h") && !kind.starts_with("setext_h")) continue;
      // The marker's kind carries the level: `atx_h2_marker` gives 2. A kind without a digit is
      // passed over, and the level stays 1 when no marker is found.
      const std::size_t digit = kind.find_first_of("0123456789");
      if (digit == std::string_view::npos) continue;
      level = kind[digit] - '0';
      break;
    }
    auto lit = add(ir::NodeSpec(ir::NodeKind::lit("heading", title), node_span(ctx_, *heading)));
    if (!lit) return lit.error();
    const ir::Origin span = node_span(ctx_, task.node);
    auto sig = add(ir::NodeSpec(ir::NodeKind::group(ir::GroupOrder::Kind::Sequence), span)
                       .with_attr("ir.facet", ir::AttrValue::string("sig")),
                   {*lit});
    if (!sig) return sig.error();
    ir::NodeSpec unit = with_int_attr(
        ir::NodeSpec(ir::NodeKind::unit("section", "impl"), span).with_declared_name(slug), "level",
        level);
    if (task.enclosing)
      unit = with_str_attr(std::move(unit), "section.parent", task.enclosing->slug);
    std::vector<ir::NodeId> children{*sig};
    children.insert(children.end(), body.begin(), body.end());
    auto id = add(std::move(unit), std::move(children));
    if (!id) return id.error();
    sections_.push_back(*id);
    section_units_.push_back(*id);
    // These land on top of the stack, so they are folded before the sections that follow this one.
    for (auto it = nested.rbegin(); it != nested.rend(); ++it) {
      tasks.push_back(Task{*it, true, Enclosing{k, slug}});
    }
  }
  return {};
}

}  // namespace

std::string markdown_slug(std::string_view title) {
  std::string text;
  std::string_view rest = title;
  for (;;) {
    const std::size_t open = rest.find('[');
    // A failed search passes npos along, so the one test on `close` covers all three. "See
    // [API](x.md)!" becomes "See API!", whose slug is "see-api".
    const std::size_t mid = open == std::string_view::npos ? open : rest.find("](", open + 1);
    const std::size_t close = mid == std::string_view::npos ? mid : rest.find(')', mid + 2);
    if (close == std::string_view::npos) {
      text.append(rest);
      break;
    }
    text.append(rest.substr(0, open));
    text.append(rest.substr(open + 1, mid - open - 1));
    rest = rest.substr(close + 1);
  }
  const std::string_view trimmed = trim_white(text);
  std::string slug;
  slug.reserve(trimmed.size());
  for (std::size_t i = 0; i < trimmed.size();) {
    const unsigned char b = static_cast<unsigned char>(trimmed[i]);
    if (b < 0x80) {
      const char c = static_cast<char>(b);
      if (c >= 'A' && c <= 'Z') {
        slug += static_cast<char>(c - 'A' + 'a');
      } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_') {
        slug += c;
      } else if (c == ' ') {
        // Each space gives its own hyphen and other ASCII characters are dropped, so "C++ & D"
        // becomes "c--d".
        slug += '-';
      }
      ++i;
      continue;
    }
    char32_t code = 0;
    const std::size_t len = log::decode_utf8(trimmed, i, code);
    if (len == 0) {
      ++i;  // a malformed byte is no character of a slug
      continue;
    }
    i += len;
    if (!is_slug_alphanumeric(code)) continue;
    if (const LowerMapping* m = lower_mapping(code)) {
      // One character may lower to several code points; zero entries are skipped as empty slots.
      for (char32_t l : m->lower) {
        if (l != 0) append_utf8(slug, l);
      }
    } else {
      append_utf8(slug, code);
    }
  }
  return slug;
}

ExtractResult fold_markdown(const ParseOutput& output, const SourceInfo& info) {
  const languages::ParsedTree* tree = output.as_tree();
  if (tree == nullptr) {
    const languages::ParseError* e = output.as_failed();
    // A result with neither a tree nor an error is reported as an unavailable grammar, so the
    // caller still gets a fold.
    return fold_parse_failed(info, "markdown",
                             e ? *e : languages::ParseError::grammar_unavailable());
  }
  DocumentFold doc(info, tree->source());
  if (Status e = doc.fold_root(tree->root_node())) return base::fail(Error(*e));
  auto file = doc.ctx().builder().add_node(
      ir::NodeSpec(ir::NodeKind::unit("file", "impl"), doc.ctx().span(0, info.size)),
      doc.file_children());
  if (!file) return base::fail(Error(file.error()));
  // This takes the builder out of the context, so the file unit has to be the last node added.
  auto term = ir::seal_term(doc.ctx().take_builder(), *file);
  if (!term) return base::fail(Error(term.error()));
  ir::ScopeGraph graph = ir::derive_scope_graph(*term);
  SymbolView view = build_symbol_view(*term, info.path, ViewDialect::Markdown);
  FileSymbols symbols = FileSymbols::make(info, "markdown");
  symbols.fidelity = Fidelity{4};
  symbols.status = folded_status(*term);
  for (const LinkRecord& link : doc.links()) {
    Symref source;
    if (link.owner) {
      const Symref* s = view.symref_of(doc.sections()[*link.owner]);
      // Section ids come from the builder but are looked up in the sealed term's view; links of a
      // section with no symref there are left out.
      if (s == nullptr) continue;
      source = *s;
    } else {
      source = Symref::path(std::string(info.path));
    }
    symbols.refs.push_back(
        RefRecord{std::move(source), link.destination, std::nullopt, kRefKindLink});
  }
  // Moved out only now because the loop above still queries the view.
  symbols.symbols = std::move(view.symbols);
  symbols.entries = std::move(view.entries);
  TOLV_DEBUG(kTarget, "markdown file folded", {"path", info.path},
             {"sections", symbols.entries.size()}, {"links", symbols.refs.size()},
             {"status", symbols.status.debug()});
  return FileExtraction{std::move(*term), std::move(graph), std::move(symbols)};
}

ExtractResult extract_markdown(const ParseOutput& output, const SourceInfo& info) {
  return fold_markdown(output, info);
}

}  // namespace tolv::symbols
