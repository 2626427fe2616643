/*
 * Turns a term into a symbol view: a reference for the file, then a symbol and an entry for each
 * unit below the root that has a locator segment. `build_symbol_view` drives it: `unit_records`
 * walks the tree, the records become references (anchors for Markdown, code references otherwise),
 * and a loop adds digests, parent, visibility, span and signature. Records, references, symbols
 * and entries share one index, and their pre-order is relied on for parents and for numbering
 * duplicates. Two closing passes, for Rust impls and Markdown sections, need the full list of
 * symbols and so come last.
 */
#include "tolv/symbols/view.hpp"

#include <charconv>
#include <map>

#include "tolv/ir/print.hpp"
#include "tolv/log/event.hpp"

namespace tolv::symbols {
namespace {

constexpr std::string_view kTarget = "tolv_symbols::view";

// What the walk keeps of a unit until its symbol is built. `kind_word` and `implements` are views
// that own no text, so the text they point at must outlive the record. `code_symrefs` moves `path`
// away, so it is not to be read after that.
struct UnitRecord {
  ir::NodeId node;
  std::vector<std::string> path;
  std::string bare_last;  // the last segment without qualifier
  std::string_view kind_word;
  std::optional<std::string_view> implements;
  std::optional<ir::NodeId> enclosing;
};

std::string bare_text(const ir::LocatorSegment& seg) {
  return seg.is_named() ? seg.name() : "{" + std::to_string(seg.ordinal()) + "}";
}

// A name segment of a code reference, made whole when the source text holds what a
// reference cannot carry (white space, an open "["); a whole one is left as it is.
void make_whole_segment(std::string& segment) {
  if (!is_whole_symref_segment(segment)) segment = whole_symref_segment(segment);
}

// Unit records in pre-order from the root, with each unit's enclosing unit and the
// scope its nested units' paths extend tracked on the walk's own stack: a unit's own
// path, or for an `impl` the enclosing path and its bare name. For code references
// (`code`) the path's segments are made whole.
std::vector<UnitRecord> unit_records(const ir::Term& term, bool code) {
  std::vector<UnitRecord> records;
  std::vector<std::vector<std::string>> impl_scopes;
  static const std::vector<std::string> kEmpty;
  // A scope: none (kEmpty), a record's path (2 * index) or an impl scope (2 * index + 1).
  constexpr std::size_t kNoScope = static_cast<std::size_t>(-1);
  // The lowest bit tells the two stores apart: 6 is the path of record 3, and 3 is impl scope 1.
  // `kNoScope` is tested first, as it would otherwise pass for an impl scope.
  auto scope_path = [&](std::size_t scope) -> const std::vector<std::string>& {
    if (scope == kNoScope) return kEmpty;
    return scope % 2 == 0 ? records[scope / 2].path : impl_scopes[scope / 2];
  };

  struct Item {
    ir::NodeId node;
    std::optional<ir::NodeId> enclosing;
    std::size_t scope;
  };
  std::vector<Item> stack{{term.root(), std::nullopt, kNoScope}};
  while (!stack.empty()) {
    const Item item = stack.back();
    stack.pop_back();
    const ir::TermNode& n = term.node(item.node);
    const bool is_unit = n.kind().is_op(ir::Op::Unit);
    const bool is_root = item.node == term.root();

    // Below a unit that made no record, paths start again from the file.
    std::size_t child_scope = item.scope;
    if (is_unit && !is_root) {
      child_scope = kNoScope;
      if (const ir::LocatorSegment* seg = term.last_segment(item.node)) {
        const ir::LocatorSegment& last = *seg;
        UnitRecord r;
        r.node = item.node;
        r.enclosing = item.enclosing;
        // Can refer into `records` or `impl_scopes`, so it must be copied from before the pushes
        // below make either vector grow.
        const std::vector<std::string>& enclosing_path = scope_path(item.scope);
        r.path.reserve(enclosing_path.size() + 1);
        r.path = enclosing_path;
        r.path.push_back(last.text());
        r.bare_last = bare_text(last);
        if (code) make_whole_segment(r.path.back());
        r.kind_word = n.kind().first();
        if (auto impl = ir::attr_string(n.attributes(), "implements")) r.implements = *impl;
        // Members of an impl hang from its bare name: a method `run` in an impl of `Foo` gets the
        // path `Foo.run`, whatever qualifier the impl's own segment carries. Methods of several
        // impls can then share a path, which `code_symrefs` sorts out.
        if (r.kind_word == "impl") {
          std::vector<std::string> scope;
          scope.reserve(enclosing_path.size() + 1);
          scope = enclosing_path;
          scope.push_back(r.bare_last);
          make_whole_segment(scope.back());
          impl_scopes.push_back(std::move(scope));
          child_scope = 2 * (impl_scopes.size() - 1) + 1;
        } else {
          child_scope = 2 * records.size();
        }
        records.push_back(std::move(r));
      }
    }

    // A unit without a record still becomes the enclosing one; `build_symbol_view` then finds no
    // record for it and leaves the parent unset.
    const std::optional<ir::NodeId> child_enclosing =
        is_unit && !is_root ? std::optional<ir::NodeId>(item.node) : item.enclosing;
    // Leaves other than units hold no units: they are not visited.
    const auto& children = n.children();
    // Pushed last to first, so that the first child is popped first and records keep the order of
    // the children.
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
      const ir::TermNode& c = term.node(*it);
      if (c.children().empty() && !c.kind().is_op(ir::Op::Unit)) continue;
      stack.push_back({*it, child_enclosing, child_scope});
    }
  }
  return records;
}

// A path as one text that two paths share only when they are equal segment by segment:
// each segment is written after its length.
std::string path_key(const std::vector<std::string>& path) {
  // 21 is the longest length prefix: 20 decimal digits for a 64-bit size, and the `:`.
  std::size_t size = 0;
  for (const std::string& seg : path) size += seg.size() + 21;
  std::string key;
  key.reserve(size);
  // The segments `a` and `b` give `1:a1:b`, while the single segment `a.b` gives `3:a.b`.
  for (const std::string& seg : path) {
    char digits[20];
    const auto done = std::to_chars(digits, digits + sizeof digits, seg.size());
    key.append(digits, done.ptr);
    key += ':';
    key += seg;
  }
  return key;
}

// The records' paths are moved into the references. The counting maps view the texts in
// `keys`, which are settled before each map is filled.
std::vector<Symref> code_symrefs(std::vector<UnitRecord>& records, std::string_view path) {
  std::unordered_map<std::string_view, std::size_t> counts;
  counts.reserve(records.size());
  std::vector<std::string> keys;
  // Needed for more than speed: the map views these strings, and a reallocation would move the
  // bytes of short ones and leave the views dangling.
  keys.reserve(records.size());
  for (const UnitRecord& r : records) {
    keys.push_back(path_key(r.path));
    ++counts[keys.back()];
  }
  std::vector<bool> shared(records.size());
  // Settled for all records before any key changes, so that the first unit of a clashing group
  // gets its qualifier too.
  for (std::size_t i = 0; i < records.size(); ++i) shared[i] = counts.find(keys[i])->second > 1;
  counts.clear();
  std::vector<std::vector<std::string>> paths;
  paths.reserve(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    const UnitRecord& r = records[i];
    std::vector<std::string> p = std::move(records[i].path);
    // The qualifier goes onto the segment before the last, hence the size test. Two `Foo.fmt`
    // methods that implement `Display` and `Debug` become `Foo[Display].fmt` and `Foo[Debug].fmt`.
    if (shared[i] && r.kind_word != "impl" && r.implements && p.size() >= 2) {
      std::string& seg = p[p.size() - 2];
      seg += "[";
      seg += *r.implements;
      seg += "]";
      // Brackets keep a `.` in the added text from splitting the segment, but white space must
      // still go: `Foo[From<(A, B)>]` becomes `Foo[From<(A,B)>]`.
      make_whole_segment(seg);
      keys[i] = path_key(p);
    }
    paths.push_back(std::move(p));
  }
  std::vector<Symref> out;
  out.reserve(records.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    std::vector<std::string>& p = paths[i];
    // A running count this time: of three units still sharing `Foo.run`, the first keeps its name
    // and the others end in `run[dup2]` and `run[dup3]`. The numbers follow record order, so an
    // equal name inserted earlier shifts them.
    const std::size_t n = ++counts[keys[i]];
    if (n >= 2 && !p.empty()) p.back() += "[dup" + std::to_string(n) + "]";
    out.push_back(Symref::code(std::string(path), std::move(p)));
  }
  return out;
}

// Without a known `self_kind` and a readable `arity` there is no signature at all, not a partial
// one. The other return attributes are looked at only when `ret` is there.
std::optional<FnSignature> signature_of(const ir::Attributes& attrs) {
  auto self_word = ir::attr_string(attrs, "self_kind");
  auto arity_text = ir::attr_string(attrs, "arity");
  if (!self_word || !arity_text) return std::nullopt;
  SelfKind self;
  if (*self_word == "none") {
    self = SelfKind::None;
  } else if (*self_word == "ref") {
    self = SelfKind::Ref;
  } else if (*self_word == "refmut") {
    self = SelfKind::RefMut;
  } else if (*self_word == "value") {
    self = SelfKind::Value;
  } else {
    return std::nullopt;
  }
  auto arity = parse_arity(*arity_text);
  if (!arity) return std::nullopt;
  FnSignature sig{self, *arity, std::nullopt};
  if (auto ret = ir::attr_string(attrs, "ret")) {
    ReturnShape shape;
    shape.ret = std::string(*ret);
    if (auto a = ir::attr_string(attrs, "ret_arg")) shape.ret_arg = std::string(*a);
    if (auto a = ir::attr_string(attrs, "ret_arg2")) shape.ret_arg2 = std::string(*a);
    if (auto tuple = ir::attr_string(attrs, "ret_tuple")) {
      std::vector<std::optional<std::string>> pieces;
      std::size_t start = 0;
      // Splits at each comma, `_` becoming an empty optional: `A,_,B` gives `A`, nothing, `B`.
      // Empty text gives one empty piece.
      for (;;) {
        const std::size_t comma = tuple->find(',', start);
        std::string_view piece = tuple->substr(
            start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        if (piece == "_") {
          pieces.emplace_back(std::nullopt);
        } else {
          pieces.emplace_back(std::string(piece));
        }
        if (comma == std::string_view::npos) break;
        start = comma + 1;
      }
      shape.ret_tuple = std::move(pieces);
    }
    sig.returns = std::move(shape);
  }
  return sig;
}

// A missing attribute means public in Markdown and private elsewhere; an unfamiliar word is read
// as private.
Visibility visibility_of(const ir::Attributes& attrs, ViewDialect dialect) {
  auto v = ir::attr_string(attrs, "visibility");
  if (!v) return dialect == ViewDialect::Markdown ? Visibility::Public : Visibility::Private;
  if (*v == "public") return Visibility::Public;
  if (*v == "crate") return Visibility::Crate;
  return Visibility::Private;
}

// An impl takes the visibility of the type with the same path. The types are gathered in a pass of
// their own, since an impl may stand before its type.
void rust_impl_visibility(std::vector<ViewSymbol>& symbols) {
  static const std::vector<std::string> kEmpty;
  std::map<std::vector<std::string>, Visibility> types;
  for (const ViewSymbol& s : symbols) {
    if (s.kind == SymbolKind::Struct || s.kind == SymbolKind::Enum || s.kind == SymbolKind::Trait ||
        s.kind == SymbolKind::Type) {
      types.insert_or_assign(s.symref.is_code() ? s.symref.segments() : kEmpty, s.visibility);
    }
  }
  for (ViewSymbol& s : symbols) {
    if (s.kind != SymbolKind::Impl) continue;
    std::vector<std::string> key = s.symref.is_code() ? s.symref.segments() : kEmpty;
    if (!key.empty()) {
      // Drops qualifiers and duplicate marks: `Foo[Display]` and `Foo[dup2]` both look up `Foo`.
      if (const std::size_t br = key.back().find('['); br != std::string::npos)
        key.back().resize(br);
    }
    auto it = types.find(key);
    // An impl whose type is not among these symbols counts as public.
    s.visibility = it == types.end() ? Visibility::Public : it->second;
  }
}

// Gives each section a digest over its first two facets and the digests of its child sections, so
// that a change in a nested section shows in those above it. Parents are found by reference, not
// by nesting in the term; one that matches no symbol is ignored.
void markdown_subtree_digests(const std::vector<ViewSymbol>& symbols,
                              std::vector<SymbolEntry>& entries) {
  std::unordered_map<Symref, std::size_t, SymrefHash> position;
  for (std::size_t i = 0; i < symbols.size(); ++i) position.insert_or_assign(symbols[i].symref, i);
  std::vector<std::vector<std::size_t>> children(symbols.size());
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    if (!symbols[i].parent) continue;
    auto it = position.find(*symbols[i].parent);
    if (it != position.end()) children[it->second].push_back(i);
  }
  // Runs backwards so that a child placed after its parent has its digest ready when the parent is
  // hashed. Children go in by index, so their order affects the result.
  for (std::size_t i = symbols.size(); i-- > 0;) {
    base::Blake3 h;
    h.update(kSubtreeTag);
    h.update(symbols[i].facet_digests[0].data(), 32);
    h.update(symbols[i].facet_digests[1].data(), 32);
    for (std::size_t c : children[i]) {
      if (entries[c].subtree_digest) h.update(entries[c].subtree_digest->data(), 32);
    }
    entries[i].subtree_digest = h.finalize();
  }
}

}  // namespace

// Tries the common words first, then those of the dialect. A word can depend on the dialect:
// `class` is a Class in Python and C# but Unknown in Rust.
SymbolKind symbol_kind_of(std::string_view word, ViewDialect dialect) {
  using K = SymbolKind;
  if (dialect == ViewDialect::Markdown) return K::Section;
  struct Row {
    std::string_view word;
    K kind;
  };
  static constexpr Row kCommon[] = {
      {"function", K::Function}, {"method", K::Method}, {"struct", K::Struct}, {"enum", K::Enum},
      {"variant", K::Variant},   {"trait", K::Trait},   {"impl", K::Impl},     {"const", K::Const},
      {"static", K::Static},     {"type", K::Type},     {"macro", K::Macro},
  };
  static constexpr Row kModel[] = {
      {"node", K::Node},     {"flow", K::Flow}, {"contract", K::Contract}, {"claim", K::Claim},
      {"vmodel", K::Vmodel}, {"pack", K::Pack}, {"boundary", K::Boundary},
  };
  static constexpr Row kCSharp[] = {
      {"namespace", K::Namespace}, {"interface", K::Interface}, {"record", K::Record},
      {"delegate", K::Delegate},   {"property", K::Property},   {"indexer", K::Indexer},
      {"field", K::Field},         {"event", K::Event},         {"constructor", K::Constructor},
      {"operator", K::Operator},
  };
  for (const Row& r : kCommon) {
    if (r.word == word) return r.kind;
  }
  if (dialect == ViewDialect::Model) {
    for (const Row& r : kModel) {
      if (r.word == word) return r.kind;
    }
  }
  if ((dialect == ViewDialect::Python || dialect == ViewDialect::CSharp) && word == "class") {
    return K::Class;
  }
  if (dialect == ViewDialect::CSharp) {
    for (const Row& r : kCSharp) {
      if (r.word == word) return r.kind;
    }
  }
  return K::Unknown;
}

// Takes decimal digits after at most one `+`: `+3` gives 3, while `+`, `-1` and the empty text
// give nothing.
std::optional<std::uint64_t> parse_arity(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, as unsigned overflow would wrap unnoticed. After
    // 1844674407370955161 a digit of 5 just fits, giving UINT64_MAX, and a 6 is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Writes five facet digests to `sym` and lists the facets with holes in `entry`, where
// `unknown_facets` stays unset if there are none. Absent facets share the digest of empty input,
// so they compare equal between units.
void fill_facet_digests(const ir::Term& term, ir::NodeId node, const ir::BodyTexts* body_texts,
                        const base::Digest32& empty_digest, ViewSymbol& sym, SymbolEntry& entry) {
  std::optional<std::string> subtree_text;
  const std::array<ir::FacetDigest, 5> digests = ir::unit_facet_digests(term, node, body_texts);
  for (std::size_t f = 0; f < 5; ++f) {
    const ir::FacetDigest& d = digests[f];
    switch (d.kind()) {
      case ir::FacetDigest::Kind::Exact:
        sym.facet_digests[f] = d.digest();
        break;
      case ir::FacetDigest::Kind::Absent:
        sym.facet_digests[f] = empty_digest;
        break;
      case ir::FacetDigest::Kind::HasHole: {
        const std::string_view word = ir::facet_word(ir::kAllFacets[f]);
        if (!entry.unknown_facets) entry.unknown_facets = std::vector<std::string>();
        entry.unknown_facets->emplace_back(word);
        // Printed at most once per unit, even if several facets have holes; the facet word in the
        // hash keeps their digests apart.
        if (!subtree_text) subtree_text = ir::print_subtree(term, node);
        // BLAKE3 of "unknown:<facet>:<subtree>", hashed in pieces: the subtree text of
        // a large unit is not copied again.
        base::Blake3 h;
        h.update("unknown:").update(word).update(":").update(*subtree_text);
        sym.facet_digests[f] = h.finalize();
        break;
      }
    }
  }
}

SymbolView build_symbol_view(const ir::Term& term, std::string_view path, ViewDialect dialect) {
  SymbolView view;
  view.file_ref = Symref::path(std::string(path));
  view.by_node.emplace(term.root().index, SymbolView::kFileRef);
  if (dialect == ViewDialect::NoAdapter) return view;

  std::vector<UnitRecord> records = unit_records(term, dialect != ViewDialect::Markdown);
  std::vector<Symref> refs;
  if (dialect == ViewDialect::Markdown) {
    refs.reserve(records.size());
    for (const UnitRecord& r : records)
      refs.push_back(Symref::anchor(std::string(path), r.bare_last));
  } else {
    refs = code_symrefs(records, path);
  }
  std::unordered_map<std::uint32_t, std::size_t> record_of_node;
  record_of_node.reserve(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) record_of_node.emplace(records[i].node.index, i);

  const base::Digest32 empty_digest = base::blake3("");
  // With nested units, the whole term is printed once and each body facet hashed from it.
  std::optional<ir::BodyTexts> body_texts;
  if (records.size() > 1) body_texts = ir::print_body_texts(term, term.root());
  view.symbols.reserve(records.size());
  view.entries.reserve(records.size());
  view.by_node.reserve(records.size() + 1);
  for (std::size_t i = 0; i < records.size(); ++i) {
    const UnitRecord& r = records[i];
    const ir::TermNode& n = term.node(r.node);
    ViewSymbol sym;
    SymbolEntry entry;

    fill_facet_digests(term, r.node, body_texts ? &*body_texts : nullptr, empty_digest, sym, entry);

    if (dialect == ViewDialect::Markdown) {
      if (auto p = ir::attr_string(n.attributes(), "section.parent")) {
        sym.parent = Symref::anchor(std::string(path), std::string(*p));
      }
    } else if (r.enclosing) {
      // Enclosing units come first in pre-order, so their symbols are already made.
      auto it = record_of_node.find(r.enclosing->index);
      // Read from the finished symbol, not from `refs`, whose element for the enclosing unit has
      // already been moved from.
      if (it != record_of_node.end()) sym.parent = view.symbols[it->second].symref;
    }
    view.by_node.insert_or_assign(r.node.index, static_cast<std::uint32_t>(i));
    sym.symref = std::move(refs[i]);
    sym.node = r.node;
    sym.kind = symbol_kind_of(r.kind_word, dialect);
    sym.visibility = visibility_of(n.attributes(), dialect);
    sym.span = n.origin().range;
    if (r.implements) sym.implements = std::string(*r.implements);
    sym.signature = signature_of(n.attributes());
    view.symbols.push_back(std::move(sym));
    view.entries.push_back(std::move(entry));
  }

  // Replaces the visibility that the loop gave to impls from their own attributes.
  if (dialect == ViewDialect::Rust) rust_impl_visibility(view.symbols);
  if (dialect == ViewDialect::Markdown) markdown_subtree_digests(view.symbols, view.entries);
  return view;
}

std::pair<std::vector<ViewSymbol>, std::vector<SymbolEntry>> build_model_symbol_view(
    const ir::Term& term, std::string_view path) {
  SymbolView view = build_symbol_view(term, path, ViewDialect::Model);
  // Logged before the lists are moved out, while the size still holds.
  TOLV_DEBUG(kTarget, "model symbol view", {"path", path}, {"symbols", view.symbols.size()});
  return {std::move(view.symbols), std::move(view.entries)};
}

}  // namespace tolv::symbols
