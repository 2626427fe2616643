#include "tolv/symbols/yaml.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <unordered_map>

#include "tolv/ir/print.hpp"
#include "tolv/languages/white_space.hpp"
#include "tolv/log/event.hpp"
#include "tolv/symbols/builtin.hpp"
#include "tolv/symbols/context.hpp"
#include "tolv/symbols/fold.hpp"

namespace tolv::symbols {
namespace {

constexpr std::string_view kTarget = "tolv_symbols::yaml";
constexpr std::size_t kNone = static_cast<std::size_t>(-1);

bool is_plain(std::string_view key) {
  for (char c : key) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// The candidate key of a content line and the offset of its ":" in the content.
struct Candidate {
  std::string_view text;
  std::size_t colon;
};

std::optional<Candidate> key_candidate(std::string_view content) {
  const char first = content.front();
  if (std::string_view("!#%&*->@[`{|").find(first) != std::string_view::npos) return std::nullopt;
  if (first == '"' || first == '\'') {
    const std::size_t close = content.find(first, 1);
    if (close == std::string_view::npos || close + 1 >= content.size() ||
        content[close + 1] != ':') {
      return std::nullopt;
    }
    return Candidate{content.substr(0, close + 1), close + 1};
  }
  for (std::size_t i = content.find(':'); i != std::string_view::npos;
       i = content.find(':', i + 1)) {
    if (i + 1 == content.size() || content[i + 1] == ' ' || content[i + 1] == '\t') {
      return Candidate{content.substr(0, i), i};
    }
  }
  return std::nullopt;
}

}  // namespace

std::vector<YamlKey> scan_yaml_keys(std::string_view text) {
  std::vector<YamlKey> keys;
  // The open keys, innermost last; never more than `kYamlMaxDepth`.
  std::vector<std::size_t> open;
  // The indent of the key that opened a block scalar, and of the last list item's "-";
  // kNone when no block scalar or list item is open.
  std::size_t block_indent = kNone;
  std::size_t list_indent = kNone;
  // Extending sets the end of every open key to the line's end. Line ends only grow,
  // so a key's end is settled when it leaves the stack: the end of the last extended
  // line, when that line came after its own.
  std::size_t extended_to = 0;
  auto extend = [&](std::size_t line_end) {
    if (!open.empty()) extended_to = line_end;
  };
  auto close_innermost = [&] {
    YamlKey& k = keys[open.back()];
    k.end = std::max(k.end, extended_to);
    open.pop_back();
  };

  std::size_t line_start = 0;
  while (line_start < text.size()) {
    const std::size_t lf = text.find('\n', line_start);
    const std::size_t piece_end = lf == std::string_view::npos ? text.size() : lf + 1;
    std::size_t line_end = piece_end;
    while (line_end > line_start && (text[line_end - 1] == '\r' || text[line_end - 1] == '\n'))
      --line_end;
    const std::string_view piece = text.substr(line_start, line_end - line_start);
    const std::size_t start = line_start;
    line_start = piece_end;

    const std::size_t indent = languages::leading_white_space(piece);
    const std::string_view content = piece.substr(indent);

    if (content.empty()) continue;
    if (block_indent != kNone && indent > block_indent) {
      extend(line_end);
      continue;
    }
    block_indent = kNone;
    if (content.front() == '#') continue;
    if (list_indent != kNone && indent > list_indent) {
      extend(line_end);
      continue;
    }
    if (content == "-" || content.starts_with("- ") || content.starts_with("-\t")) {
      list_indent = indent;
      while (!open.empty() && keys[open.back()].indent > indent) close_innermost();
      extend(line_end);
      continue;
    }
    std::optional<Candidate> cand = key_candidate(content);
    std::string_view key_text;
    if (cand) key_text = languages::trim_trailing_white_space(cand->text);
    if (!cand || key_text.empty() || key_text.find(" #") != std::string_view::npos) {
      list_indent = kNone;
      extend(line_end);
      continue;
    }
    while (!open.empty() && keys[open.back()].indent >= indent) close_innermost();
    extend(line_end);
    const std::string_view rest = content.substr(cand->colon + 1);
    const std::string_view value = rest.substr(languages::leading_white_space(rest));
    if (!value.empty() && (value.front() == '|' || value.front() == '>')) block_indent = indent;
    list_indent = kNone;

    // Keys above the open ones all have smaller indents, so a key found while the stack
    // is full lies past the bound, and so do all keys nested under it.
    if (open.size() == kYamlMaxDepth) {
      YamlKey& deepest = keys[open.back()];
      if (!deepest.unmodelled_from) deepest.unmodelled_from = start + indent;
      continue;
    }
    if (!open.empty()) keys[open.back()].children.push_back(keys.size());
    YamlKey key;
    key.key = std::string(key_text);
    key.indent = indent;
    key.start = start + indent;
    key.end = line_end;
    key.plain = is_plain(key_text);
    open.push_back(keys.size());
    keys.push_back(std::move(key));
  }
  while (!open.empty()) close_innermost();
  return keys;
}

namespace {

constexpr std::uint32_t kNoUnit = 0xFFFFFFFFu;

// A unit of the file: a plain key, in line order, which is the pre-order of the term's
// units (a key that makes no unit hands its nested units to the unit enclosing it).
struct KeyUnit {
  ir::NodeId node;
  std::uint32_t enclosing = kNoUnit;  // the enclosing unit's position among the units
  std::string_view name;              // a view of the file's text
};

// A unit's path as (enclosing path, name): two units share a path exactly when their
// enclosing units share one and their names are equal.
struct PathStep {
  std::uint32_t enclosing;
  std::string_view name;
  friend bool operator==(const PathStep&, const PathStep&) = default;
};
struct PathStepHash {
  std::size_t operator()(const PathStep& s) const noexcept {
    return std::hash<std::string_view>()(s.name) ^ (std::size_t{s.enclosing} * 0x9E3779B97F4A7C15u);
  }
};

// The symbols `build_symbol_view` gives a YAML term, read from the units the fold
// recorded instead of from unit records and path keys built over the whole term: every
// unit is a plain key (a whole reference segment), with no attributes, so its reference
// is its path, a repeated path's later units taking "[dupN]"; its kind is unknown and it
// is private. Without nested units no unit's facets lie inside another's, so they are
// printed unit by unit instead of printing the whole term at once; the digests are the
// same either way.
void yaml_symbols(const ir::Term& term, std::string_view path, const std::vector<KeyUnit>& units,
                  FileSymbols& out) {
  // The count of units seen so far under each path, and each unit's path.
  std::unordered_map<PathStep, std::uint32_t, PathStepHash> path_of;
  path_of.reserve(units.size());
  std::vector<std::uint32_t> seen;
  std::vector<std::uint32_t> unit_path(units.size());
  bool nested = false;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const KeyUnit& u = units[i];
    nested = nested || u.enclosing != kNoUnit;
    const std::uint32_t above = u.enclosing == kNoUnit ? kNoUnit : unit_path[u.enclosing];
    const auto [it, added] = path_of.try_emplace(PathStep{above, u.name},
                                                 static_cast<std::uint32_t>(seen.size()));
    if (added) seen.push_back(0);
    unit_path[i] = it->second;
  }
  std::unordered_map<PathStep, std::uint32_t, PathStepHash>().swap(path_of);

  const base::Digest32 empty_digest = base::blake3("");
  std::optional<ir::BodyTexts> body_texts;
  if (nested) body_texts = ir::print_body_texts(term, term.root());
  out.symbols.reserve(units.size());
  out.entries.reserve(units.size());
  std::vector<std::string_view> names;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const KeyUnit& u = units[i];
    names.clear();
    for (std::uint32_t at = static_cast<std::uint32_t>(i); at != kNoUnit; at = units[at].enclosing) {
      names.push_back(units[at].name);
    }
    std::vector<std::string> segments;
    segments.reserve(names.size());
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
      std::string segment(*it);
      if (!is_whole_symref_segment(segment)) segment = whole_symref_segment(segment);
      segments.push_back(std::move(segment));
    }
    const std::uint32_t n = ++seen[unit_path[i]];
    if (n >= 2) segments.back() += "[dup" + std::to_string(n) + "]";

    ViewSymbol sym;
    SymbolEntry entry;
    sym.symref = Symref::code(std::string(path), std::move(segments));
    fill_facet_digests(term, u.node, body_texts ? &*body_texts : nullptr, empty_digest, sym, entry);
    if (u.enclosing != kNoUnit) sym.parent = out.symbols[u.enclosing].symref;
    sym.node = u.node;
    sym.kind = SymbolKind::Unknown;
    sym.visibility = Visibility::Private;
    sym.span = term.node(u.node).origin().range;
    out.symbols.push_back(std::move(sym));
    out.entries.push_back(std::move(entry));
  }
}

}  // namespace

ExtractResult fold_yaml_text(std::string_view text, const SourceInfo& info) {
  ExtractCtx ctx(info.path, "yaml", text);
  std::vector<KeyUnit> units;
  std::vector<ir::NodeId> file_children;
  std::size_t holes = 0;
  {
    // The keys live only until the term is built.
    const std::vector<YamlKey> keys = scan_yaml_keys(text);

    // Per key: the key whose block holds it, then the unit of the nearest plain key at
    // or above it (keys come after the keys that hold them).
    std::vector<std::size_t> holder(keys.size(), kNone);
    for (std::size_t i = 0; i < keys.size(); ++i) {
      for (std::size_t c : keys[i].children) holder[c] = i;
    }
    std::vector<std::uint32_t> unit_at(keys.size(), kNoUnit);
    for (std::size_t i = 0; i < keys.size(); ++i) {
      const std::uint32_t above = holder[i] == kNone ? kNoUnit : unit_at[holder[i]];
      if (keys[i].plain) {
        unit_at[i] = static_cast<std::uint32_t>(units.size());
        units.push_back(KeyUnit{ir::NodeId{}, above, text.substr(keys[i].start, keys[i].key.size())});
      } else {
        unit_at[i] = above;
      }
    }
    std::vector<std::size_t> roots;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (holder[i] == kNone) roots.push_back(i);
    }
    std::vector<std::size_t>().swap(holder);

    // Post-order over the key tree with an explicit stack: a key's nodes are added after
    // all of its nested keys', in key order.
    struct Frame {
      std::size_t key;
      std::size_t next = 0;
      std::vector<ir::NodeId> list;
    };
    std::vector<Frame> stack;
    stack.push_back(Frame{kNone, 0, {}});
    auto add = [&](ir::NodeSpec spec, std::vector<ir::NodeId> children) {
      return ctx.builder().add_node(std::move(spec), std::move(children));
    };
    while (!stack.empty()) {
      Frame& top = stack.back();
      const std::vector<std::size_t>& kids = top.key == kNone ? roots : keys[top.key].children;
      if (top.next < kids.size()) {
        const std::size_t child = kids[top.next++];
        stack.push_back(Frame{child, 0, {}});
        continue;
      }
      Frame done = std::move(stack.back());
      stack.pop_back();
      if (done.key == kNone) {
        file_children = std::move(done.list);
        break;
      }
      std::vector<ir::NodeId>& parent = stack.back().list;
      const YamlKey& k = keys[done.key];
      if (k.unmodelled_from) {
        // The keys past the depth bound stay in this key's text; the hole stands where
        // their units would be.
        auto hole = add(ir::NodeSpec(ir::NodeKind::hole("unmodelled"),
                                     ctx.span(*k.unmodelled_from, k.end)),
                        {});
        if (!hole) return base::fail(Error(hole.error()));
        done.list.push_back(*hole);
        ++holes;
      }
      if (!k.plain) {
        parent.insert(parent.end(), done.list.begin(), done.list.end());
        continue;
      }
      // The key and its text are copied once, into the term.
      const ir::Origin span = ctx.span(k.start, k.end);
      auto lit = ctx.builder().add_node(ir::NodeKindView::op_texts(ir::Op::Lit, "key", k.key), span, {});
      if (!lit) return base::fail(Error(lit.error()));
      auto sig = add(ir::NodeSpec(ir::NodeKind::group(ir::GroupOrder::Kind::Sequence), span)
                         .with_attr("ir.facet", ir::AttrValue::string("sig")),
                     {*lit});
      if (!sig) return base::fail(Error(sig.error()));
      auto body = ctx.builder().add_node(
          ir::NodeKindView::op_texts(ir::Op::Lit, "text", text.substr(k.start, k.end - k.start)),
          span, {});
      if (!body) return base::fail(Error(body.error()));
      std::vector<ir::NodeId> children{*sig, *body};
      children.insert(children.end(), done.list.begin(), done.list.end());
      auto unit = add(ir::NodeSpec(ir::NodeKind::unit("key", "impl"), span).with_declared_name(k.key),
                      std::move(children));
      if (!unit) return base::fail(Error(unit.error()));
      units[unit_at[done.key]].node = *unit;
      parent.push_back(*unit);
    }
  }

  auto file = ctx.builder().add_node(
      ir::NodeSpec(ir::NodeKind::unit("file", "impl"), ctx.span(0, info.size)), file_children);
  if (!file) return base::fail(Error(file.error()));
  std::vector<ir::NodeId>().swap(file_children);
  auto term = ir::seal_term(ctx.take_builder(), *file);
  if (!term) return base::fail(Error(term.error()));
  ir::ScopeGraph graph = ir::derive_scope_graph(*term);
  FileSymbols symbols = FileSymbols::make(info, "yaml");
  symbols.fidelity = Fidelity{1};
  symbols.status = folded_status(*term);
  yaml_symbols(*term, info.path, units, symbols);
  if (holes > 0) {
    TOLV_DEBUG(kTarget, "yaml keys past the depth bound left unmodelled", {"path", info.path},
               {"max_depth", kYamlMaxDepth}, {"holes", holes});
  }
  TOLV_DEBUG(kTarget, "yaml file folded", {"path", info.path}, {"keys", symbols.symbols.size()});
  return FileExtraction{std::move(*term), std::move(graph), std::move(symbols)};
}

ExtractResult extract_yaml(const ParseOutput& output, const SourceInfo& info) {
  if (const ParseOutput::SharedBytes* text = output.as_text(); text != nullptr && *text) {
    return fold_yaml_text(**text, info);
  }
  return fold_parse_failed(info, "yaml", languages::ParseError::grammar_unavailable());
}

}  // namespace tolv::symbols
