// Folds for the built-in languages whose tree folds are not written yet: a parsed file
// becomes its file unit over one "unmodelled" hole, so it counts as partially seen
// (status Partial, fidelity F0) rather than as fully understood. A failed parse takes
// the common hole fold.
#include "tolv/symbols/builtin.hpp"
#include "tolv/symbols/context.hpp"
#include "tolv/symbols/fold.hpp"

namespace tolv::symbols {
namespace {

ExtractResult fold_unmodelled(const ParseOutput& output, const SourceInfo& info,
                              std::string_view adapter) {
  if (const languages::ParseError* e = output.as_failed())
    return fold_parse_failed(info, adapter, *e);
  if (output.as_tree() == nullptr) {
    return fold_parse_failed(info, adapter, languages::ParseError::grammar_unavailable());
  }
  ExtractCtx ctx(info.path, adapter, output.as_tree()->source());
  const ir::Origin whole = ctx.span(0, info.size);
  auto hole = ctx.builder().add_node(ir::NodeSpec(ir::NodeKind::hole("unmodelled"), whole), {});
  if (!hole) return base::fail(Error(hole.error()));
  auto unit =
      ctx.builder().add_node(ir::NodeSpec(ir::NodeKind::unit("file", "impl"), whole), {*hole});
  if (!unit) return base::fail(Error(unit.error()));
  auto term = ir::seal_term(ctx.take_builder(), *unit);
  if (!term) return base::fail(Error(term.error()));
  ir::ScopeGraph graph = ir::derive_scope_graph(*term);
  FileSymbols symbols = FileSymbols::make(info, adapter);
  symbols.status = folded_status(*term);
  return FileExtraction{std::move(*term), std::move(graph), std::move(symbols)};
}

}  // namespace

ExtractResult extract_rust(const ParseOutput& output, const SourceInfo& info) {
  return fold_unmodelled(output, info, "rust");
}

ExtractResult extract_python(const ParseOutput& output, const SourceInfo& info) {
  return fold_unmodelled(output, info, "python");
}

ExtractResult extract_csharp(const ParseOutput& output, const SourceInfo& info) {
  return fold_unmodelled(output, info, "csharp");
}

}  // namespace tolv::symbols
