// The Rust adapter's file fold: the type pre-pass, the item walk under the file unit,
// sealing, the scope graph, the symbol view, the status, and the summary lists from the
// records the walk gathered, in the order it met them.
#include <array>
#include <cstdint>

#include "tolv/log/event.hpp"
#include "tolv/symbols/builtin.hpp"
#include "tolv/symbols/fold.hpp"
#include "tolv/symbols/pipeline.hpp"
#include "tolv/symbols/rust/walk_ctx.hpp"

namespace tolv::symbols {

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
  thread_local std::array<Slot, 256> slots{};
  if (ts_node_is_null(node)) return 0;
  const TSLanguage* language = ts_node_language(node);
  const auto address = reinterpret_cast<std::uintptr_t>(name);
  Slot& slot = slots[(address ^ (address >> 8)) & 255];
  if (slot.name != name || slot.language != language) {
    slot = {language, name,
            ts_language_field_id_for_name(language, name,
                                          static_cast<std::uint32_t>(std::strlen(name)))};
  }
  return slot.id;
}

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
  const std::size_t dot = last.rfind('.');
  const std::string stem = dot == std::string::npos ? last : last.substr(0, dot);
  if (stem == "mod" || ((stem == "lib" || stem == "main") && segments.size() == 1)) {
    segments.pop_back();
  } else {
    last = stem;
  }
  return segments;
}

ExtractResult extract_rust_with(const ParseOutput& output, const SourceInfo& info,
                                const ItemHandlers& handlers) {
  const languages::ParsedTree* tree = output.as_tree();
  if (tree == nullptr) {
    const languages::ParseError* failed = output.as_failed();
    return fold_parse_failed(info, "rust",
                             failed ? *failed : languages::ParseError::grammar_unavailable());
  }
  RustWalkCtx ctx(info.path, tree->source(), module_path_of(info.path));
  ctx.handlers = &handlers;

  const TSNode root = tree->root_node();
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
  auto file = ctx.ctx.builder().add_node(
      ir::NodeSpec(ir::NodeKind::unit("file", "impl"), ctx.ctx.span(0, info.size)),
      std::move(*children));
  if (!file) return base::fail(Error(file.error()));
  auto term = ir::seal_term(ctx.ctx.take_builder(), *file);
  if (!term) return base::fail(Error(term.error()));
  ir::ScopeGraph graph = ir::derive_scope_graph(*term);
  SymbolView view = build_symbol_view(*term, info.path, ViewDialect::Rust);

  FileSymbols symbols = FileSymbols::make(info, "rust");
  symbols.fidelity = Fidelity{3};
  symbols.status = folded_status(*term);

  for (RustImport& r : ctx.import_records) {
    symbols.imports.push_back({r.path, {}});
    std::optional<Symref> importer;
    if (r.enclosing_slot)
      importer = resolved_decl_entry(ctx.unit_slots, view.by_node, *r.enclosing_slot);
    symbols.import_bindings.push_back(
        {std::move(importer), {std::move(r.path), std::move(r.name)}, r.is_public});
  }
  for (RustCallRecord& r : ctx.call_records) {
    std::optional<Symref> caller = resolved_decl_entry(ctx.unit_slots, view.by_node, r.caller_slot);
    if (!caller) continue;
    if (r.kind == kRecordReference) {
      symbols.refs.push_back({std::move(*caller), std::move(r.name), std::move(r.qualifier), 0});
      continue;
    }
    CallRecord c;
    c.source = std::move(*caller);
    c.callee = std::move(r.display);
    c.certainty = reference_certainty(graph, r.callee_term, r.local_item ? 1 : 0);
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
