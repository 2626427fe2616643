// Folds for the built-in languages whose tree folds are not written yet (C#): a parsed file
// becomes its file unit over one "unmodelled" hole, so it counts as partially seen
// (status Partial, fidelity F0) rather than as fully understood. A failed parse takes
// the common hole fold.
#include "tolv/symbols/builtin.hpp"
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
  auto folded = fold_file_leaf(info, adapter, ir::NodeKind::hole("unmodelled"));
  if (!folded) return base::fail(folded.error());
  auto& [term, graph] = *folded;
  FileSymbols symbols = FileSymbols::make(info, adapter);
  symbols.status = folded_status(term);
  return FileExtraction{std::move(term), std::move(graph), std::move(symbols)};
}

}  // namespace

ExtractResult extract_csharp(const ParseOutput& output, const SourceInfo& info) {
  return fold_unmodelled(output, info, "csharp");
}

}  // namespace tolv::symbols
