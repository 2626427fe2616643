// The Rust adapter's file fold: the type pre-pass, the item walk under the file unit,
// sealing, the scope graph, the symbol view, the status, and the summary lists from the
// records the walk gathered, in the order it met them.
#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "tolv/log/event.hpp"
#include "tolv/symbols/builtin.hpp"
#include "tolv/symbols/fold.hpp"
#include "tolv/symbols/pipeline.hpp"
#include "tolv/symbols/rust/walk_ctx.hpp"

namespace tolv::symbols {

// Turns one parse result into a sealed term, a scope graph and the file's symbol lists. One walk
// context links the stages: the type scan and the item walk both receive it, and the closing loops
// move its gathered records into the result, matching slot numbers to declarations of the finished
// view. The order of stages is fixed, because graph and view are both derived from the sealed
// term, and the syntax tree is released as soon as that term exists. The field and kind lookups
// serve the walks and keep per-thread tables, so that repeated questions cost no string
// comparison.
ExtractResult extract_rust(const ParseOutput& output, const SourceInfo& info) {
  return rust::extract_rust_with(output, info, rust::kDefaultItemHandlers);
}

namespace rust {

TSFieldId field_id_of(TSNode node, const char* name) {
  // Direct-mapped by the name's address; a collision only costs a fresh lookup.
  struct Slot {
    const TSLanguage* language = nullptr;
    const char* name = nullptr;
    TSFieldId id = 0;
  };
  // A slot is matched by pointer, not by characters, so callers must pass names whose storage
  // stays alive and unchanged for as long as the thread asks, such as string literals.
  thread_local std::array<Slot, 256> slots{};
  // 0 is also what tree-sitter answers for a field name the grammar lacks, so a null node and an
  // unknown field look alike to the caller.
  if (ts_node_is_null(node)) return 0;
  const TSLanguage* language = ts_node_language(node);
  const auto address = reinterpret_cast<std::uintptr_t>(name);
  // Folding in the next byte spreads nearby addresses over the 256 slots: 0x1234 gives 0x34 ^ 0x12
  // = 0x26, slot 38.
  Slot& slot = slots[(address ^ (address >> 8)) & 255];
  // Field ids are numbered per grammar, so the language has to match as well as the name.
  if (slot.name != name || slot.language != language) {
    slot = {language, name,
            ts_language_field_id_for_name(language, name,
                                          static_cast<std::uint32_t>(std::strlen(name)))};
  }
  return slot.id;
}

namespace {

// Settles kind and `type_like` independently: `token_tree` gets both, while a name in neither
// table, or a null name, keeps the defaults. The string comparisons are affordable because
// `rust_kind_info` normally runs this once per grammar symbol, not once per node.
RustKindInfo kind_info_of_name(const char* name) {
  struct Row {
    const char* name;
    RustKind kind;
  };
  static constexpr Row kRows[] = {
      {"line_comment", RustKind::LineComment},
      {"block_comment", RustKind::BlockComment},
      {"self", RustKind::Self},
      {"identifier", RustKind::Identifier},
      {"scoped_identifier", RustKind::ScopedIdentifier},
      {"macro_invocation", RustKind::MacroInvocation},
      {"call_expression", RustKind::CallExpression},
      {"block", RustKind::Block},
      {"if_expression", RustKind::IfExpression},
      {"while_expression", RustKind::WhileExpression},
      {"let_condition", RustKind::LetCondition},
      {"for_expression", RustKind::ForExpression},
      {"match_expression", RustKind::MatchExpression},
      {"closure_expression", RustKind::ClosureExpression},
      {"unsafe_block", RustKind::UnsafeBlock},
      {"function_item", RustKind::FunctionItem},
      {"use_declaration", RustKind::UseDeclaration},
      {"token_tree", RustKind::TokenTree},
      {"attribute", RustKind::Attribute},
      {"attribute_item", RustKind::AttributeItem},
      {"inner_attribute_item", RustKind::InnerAttributeItem},
      {"impl_item", RustKind::ImplItem},
      {"trait_item", RustKind::TraitItem},
      {"macro_definition", RustKind::MacroDefinition},
      {"const_item", RustKind::ConstItem},
      {"static_item", RustKind::StaticItem},
      {",", RustKind::Comma},
      {"{", RustKind::OpenBrace},
      {"}", RustKind::CloseBrace},
  };
  // These names do not contain "type", so the substring test below would miss them. The expression
  // walk switches `in_body` off under a type-like node, which keeps identifiers there from being
  // recorded as references.
  static const char* const kTypeLike[] = {"label",
                                          "lifetime",
                                          "attribute",
                                          "token_tree",
                                          "where_clause",
                                          "trait_bounds",
                                          "attribute_item",
                                          "visibility_modifier",
                                          "inner_attribute_item"};
  RustKindInfo info;
  if (name == nullptr) return info;
  for (const Row& r : kRows) {
    if (std::strcmp(name, r.name) == 0) {
      info.kind = r.kind;
      break;
    }
  }
  // `generic_type` and `type_identifier` match by substring. The cast is exempt because in `x as
  // u32` the operand `x` is ordinary code whose names must still be recorded.
  info.type_like =
      std::strstr(name, "type") != nullptr && std::strcmp(name, "type_cast_expression") != 0;
  for (const char* k : kTypeLike) info.type_like = info.type_like || std::strcmp(name, k) == 0;
  return info;
}

}  // namespace

RustKindInfo rust_kind_info(TSNode node) {
  // `ts_node_type` is the name of the symbol `ts_node_symbol` gives (a public symbol
  // shares its name with every symbol it stands for), so a table by symbol answers as
  // the name would.
  struct Table {
    const TSLanguage* language = nullptr;
    std::vector<RustKindInfo> by_symbol;
  };
  thread_local Table table;
  if (ts_node_is_null(node)) return {};
  const TSLanguage* language = ts_node_language(node);
  // The table serves one grammar at a time; a node of another language rebuilds it in full, since
  // symbol numbers mean nothing across grammars.
  if (table.language != language) {
    const std::uint32_t count = ts_language_symbol_count(language);
    table.by_symbol.assign(count, RustKindInfo{});
    for (std::uint32_t s = 0; s < count; ++s) {
      table.by_symbol[s] =
          kind_info_of_name(ts_language_symbol_name(language, static_cast<TSSymbol>(s)));
    }
    table.language = language;
  }
  const TSSymbol symbol = ts_node_symbol(node);
  if (symbol < table.by_symbol.size()) return table.by_symbol[symbol];
  return kind_info_of_name(ts_node_type(node));  // the error symbol
}

// Derives module segments from a file path by cutting everything up to the first `src` directory
// and reducing the file name to its stem. `app/src/net/tcp.rs` gives `net`, `tcp`;
// `src/net/mod.rs` gives `net`; `src/lib.rs` gives an empty list, the crate root. Without a `src`
// directory all the path's pieces are kept.
std::vector<std::string> module_path_of(std::string_view path) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    pieces.emplace_back(
        path.substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  std::vector<std::string> segments;
  std::size_t from = 0;
  if (pieces.size() >= 2) {
    // The last piece is left out of the search, so a file that is itself named `src` is not taken
    // for the directory and the file name stays in the list.
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
      if (pieces[i] == "src") {
        from = i + 1;
        break;
      }
    }
  }
  segments.assign(pieces.begin() + static_cast<std::ptrdiff_t>(from), pieces.end());
  if (segments.empty()) return segments;
  std::string& last = segments.back();
  // Only the last extension goes: `a.b.rs` has the stem `a.b`.
  const std::size_t dot = last.rfind('.');
  const std::string stem = dot == std::string::npos ? last : last.substr(0, dot);
  // `mod` names its directory wherever it stands, but `lib` and `main` mean the root only directly
  // under the starting directory: `src/bin/main.rs` stays `bin`, `main`.
  if (stem == "mod" || ((stem == "lib" || stem == "main") && segments.size() == 1)) {
    segments.pop_back();
  } else {
    last = stem;
  }
  return segments;
}

// Runs the whole fold with a caller's item handlers. A parse that gave no tree still goes through
// `fold_parse_failed`; an error while building or sealing terms fails the extraction as a whole,
// with no partial result.
ExtractResult extract_rust_with(const ParseOutput& output, const SourceInfo& info,
                                const ItemHandlers& handlers) {
  const languages::ParsedTree* tree = output.as_tree();
  if (tree == nullptr) {
    const languages::ParseError* failed = output.as_failed();
    return fold_parse_failed(info, "rust",
                             failed ? *failed : languages::ParseError::grammar_unavailable());
  }
  RustWalkCtx ctx(info.path, tree->source(), module_path_of(info.path));
  // Only the address is stored, so the handlers must outlive this call's walk.
  ctx.handlers = &handlers;

  const TSNode root = tree->root_node();
  // This runs before any item is folded, so that what it learns does not depend on whether a type
  // stands above or below the items using it.
  scan_module_types(ctx, root);
  auto children = walk_items(ctx, root, ItemContext{}, true);
  if (!children) return base::fail(Error(children.error()));
  // A root the parser could not place at all is an error node whose children are still
  // walked as items; a hole in front records that the file is broken.
  if (ts_node_is_error(root)) {
    auto hole = hole_term(ctx, root);
    if (!hole) return base::fail(Error(hole.error()));
    children->insert(children->begin(), *hole);
  }
  // The span comes from the source size and not from the root node, because a tree-sitter root can
  // start after leading blank space.
  auto file = ctx.ctx.builder().add_node(
      ir::NodeSpec(ir::NodeKind::unit("file", "impl"), ctx.ctx.span(0, info.size)),
      std::move(*children));
  if (!file) return base::fail(Error(file.error()));
  // Taking the builder ends the adding of terms. From here the context is read only for its slots
  // and gathered records, whose node ids are looked up in the graph derived from this term.
  auto term = ir::seal_term(ctx.ctx.take_builder(), *file);
  if (!term) return base::fail(Error(term.error()));
  // No syntax node is read from here on.
  output.release_tree();
  ir::ScopeGraph graph = ir::derive_scope_graph(*term);
  SymbolView view = build_symbol_view(*term, info.path, ViewDialect::Rust);

  FileSymbols symbols = FileSymbols::make(info, "rust");
  symbols.fidelity = Fidelity{3};
  symbols.status = folded_status(*term);

  for (RustImport& r : ctx.import_records) {
    // The path is copied here because the binding below moves it out of the record; swapping the
    // two would list an empty import.
    symbols.imports.push_back({r.path, {}});
    std::optional<Symref> importer;
    // An import outside any item has no slot and leaves the importer empty.
    if (r.enclosing_slot)
      importer = resolved_decl_entry(ctx.unit_slots, view, *r.enclosing_slot);
    symbols.import_bindings.push_back(
        {std::move(importer), {std::move(r.path), std::move(r.name)}, r.is_public});
  }
  // A callee is certain only when its reference resolves to binders alone, and a name
  // resolves only to declarations of that very name: a callee no binder is named after
  // is settled without resolving it.
  std::unordered_set<std::string_view> binder_names;
  // The set holds views, not copies, so the graph must stay in place until the last call is
  // settled; it is moved out only by the return.
  for (std::uint32_t i = 0; i < graph.decl_count(); ++i) {
    const ir::Declaration& d = graph.declaration(ir::DeclId{i});
    if (d.kind == ir::DeclKind::Binder) binder_names.insert(d.name);
  }
  // A call with no callee term, such as one found in collapsed code, gets 0 at once. With binders
  // `self` and `cb`, a call of `parse` also gets 0, while `cb()` goes on to `reference_certainty`
  // with its demotion.
  auto certainty = [&](std::optional<ir::NodeId> node, std::uint8_t demotion) -> std::uint8_t {
    if (!node) return 0;
    const std::optional<ir::RefId> ref = graph.ref_of_node(*node);
    if (!ref || !binder_names.contains(graph.reference(*ref).name)) return 0;
    return reference_certainty(graph, node, demotion);
  };
  // Sized once: a file of many calls would otherwise hold its records twice while the
  // list grows.
  std::size_t call_count = 0;
  // Each comparison adds 0 or 1: ten records with four references reserve six calls and four refs.
  // These are upper bounds, as the loop below may drop records.
  for (const RustCallRecord& r : ctx.call_records) call_count += r.kind != kRecordReference;
  symbols.calls.reserve(call_count);
  symbols.refs.reserve(ctx.call_records.size() - call_count);
  for (RustCallRecord& r : ctx.call_records) {
    std::optional<Symref> caller = resolved_decl_entry(ctx.unit_slots, view, r.caller_slot);
    // A record whose slot leads to no declaration in the view is dropped, whether it is a call or
    // a reference, since it would have no source.
    if (!caller) continue;
    if (r.kind == kRecordReference) {
      symbols.refs.push_back({std::move(*caller), std::move(r.name), std::move(r.qualifier), 0});
      continue;
    }
    CallRecord c;
    // The fields are moved out one by one, so the context's call records are spent after this
    // loop.
    c.source = std::move(*caller);
    c.callee = std::move(r.display);
    c.certainty = certainty(r.callee_term, r.local_item ? 1 : 0);
    c.arity = r.arity;
    c.name = std::move(r.name);
    c.path = std::move(r.path_segments);
    c.bounds = std::move(r.bounds);
    c.qualifier = std::move(r.qualifier);
    c.enclosing_macro = std::move(r.enclosing_macro);
    c.receiver = std::move(r.receiver);
    c.line = r.line;
    c.kind = r.kind;
    c.in_macro = r.in_macro;
    c.generic_qualifier = r.generic_qualifier;
    symbols.calls.push_back(std::move(c));
  }
  // The view is emptied only now, because both loops above resolve slots against it.
  symbols.symbols = std::move(view.symbols);
  symbols.entries = std::move(view.entries);
  symbols.field_types = std::move(ctx.field_types);
  symbols.names = std::move(ctx.non_transparent_aliases);
  symbols.derives = std::move(ctx.derives);

  TOLV_DEBUG(kTarget, "rust file folded", {"path", info.path},
             {"symbols", static_cast<std::uint64_t>(symbols.symbols.size())},
             {"calls", static_cast<std::uint64_t>(symbols.calls.size())},
             {"refs", static_cast<std::uint64_t>(symbols.refs.size())},
             {"status", symbols.status.debug()});
  return FileExtraction{std::move(*term), std::move(graph), std::move(symbols)};
}

}  // namespace rust
}  // namespace tolv::symbols
