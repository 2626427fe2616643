// The C# adapter's file fold: the declaration walk under the file unit, sealing, the
// scope graph, the symbol view, the status, and each unit's declaration details handed
// to its symbol's entry.
#include <unordered_map>

#include "tolv/log/event.hpp"
#include "tolv/symbols/builtin.hpp"
#include "tolv/symbols/csharp/walk_ctx.hpp"
#include "tolv/symbols/fold.hpp"

namespace tolv::symbols {
namespace csharp {
namespace {

// Attributes as pairs (name, arguments, target), then conditions, bases and modifiers
// as the three text lists; a partial declaration has one part (this file and its
// conditions; the part's span is its symbol's span).
SymbolFacts facts_of(DeclDetail detail, std::string_view path) {
  SymbolFacts facts;
  facts.pairs.reserve(detail.attributes.size());
  for (AttrRecord& a : detail.attributes)
    facts.pairs.push_back({std::move(a.name), std::move(a.args), std::move(a.attr_target)});
  if (detail.partial) facts.groups.push_back({std::string(path), detail.conditions});
  facts.first_texts = std::move(detail.conditions);
  facts.second_texts = std::move(detail.bases);
  facts.third_texts = std::move(detail.modifiers);
  facts.flag = detail.partial;
  return facts;
}

}  // namespace
}  // namespace csharp

ExtractResult extract_csharp(const ParseOutput& output, const SourceInfo& info) {
  using namespace csharp;
  const languages::ParsedTree* tree = output.as_tree();
  if (tree == nullptr) {
    const languages::ParseError* failed = output.as_failed();
    return fold_parse_failed(info, "csharp",
                             failed ? *failed : languages::ParseError::grammar_unavailable());
  }
  CsWalkCtx ctx(info.path, tree->source());
  const TSNode root = tree->root_node();
  std::vector<ir::NodeId> top;
  // A root the parser could not place at all is an error node whose children are still
  // walked; the hole in front records that the file is broken.
  if (ts_node_is_error(root)) {
    auto hole = push_parse_hole(ctx, root);
    if (!hole) return base::fail(Error(hole.error()));
    top.push_back(*hole);
  }
  if (Status e = walk_declarations(ctx, children_of(ctx, root), ts_node_end_byte(root), 1, top))
    return base::fail(Error(*e));

  auto file = ctx.ctx.builder().add_node(
      ir::NodeSpec(ir::NodeKind::unit("file", "impl"), ctx.ctx.span(0, info.size)),
      std::move(top));
  if (!file) return base::fail(Error(file.error()));
  auto term = ir::seal_term(ctx.ctx.take_builder(), *file);
  if (!term) return base::fail(Error(term.error()));
  ir::ScopeGraph graph = ir::derive_scope_graph(*term);
  SymbolView view = build_symbol_view(*term, info.path, ViewDialect::CSharp);

  FileSymbols symbols = FileSymbols::make(info, "csharp");
  symbols.fidelity = Fidelity{1};
  symbols.status = folded_status(*term);

  // Details in node order; each finds the last entry with its unit's reference.
  std::unordered_map<Symref, std::size_t, SymrefHash> position;
  position.reserve(view.entries.size());
  for (std::size_t i = 0; i < view.entries.size(); ++i)
    position.insert_or_assign(view.symbols[i].symref, i);
  for (auto& [node, detail] : ctx.details) {
    const Symref* ref = view.symref_of(node);
    if (ref == nullptr) continue;
    auto at = position.find(*ref);
    if (at == position.end()) continue;
    view.entries[at->second].facts = facts_of(std::move(detail), info.path);
  }
  symbols.symbols = std::move(view.symbols);
  symbols.entries = std::move(view.entries);

  TOLV_DEBUG(kTarget, "csharp file folded", {"path", info.path},
             {"symbols", static_cast<std::uint64_t>(symbols.symbols.size())},
             {"status", symbols.status.debug()});
  return FileExtraction{std::move(*term), std::move(graph), std::move(symbols)};
}

}  // namespace tolv::symbols
