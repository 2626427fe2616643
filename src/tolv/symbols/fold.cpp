/*
 * Builds a finished term, scope graph and symbol record for files without a usable parse tree, and
 * works out the completeness status of terms in general. Both fallback folds go through one helper
 * that adds the leaf before the unit holding it, seals the term and derives the graph; each fold
 * then fills in its own symbols and status. The folds read no source text, so spans come from the
 * recorded file size.
 */
#include "tolv/symbols/fold.hpp"

#include <cassert>

#include "tolv/ir/scope.hpp"
#include "tolv/log/event.hpp"
#include "tolv/log/utf8.hpp"
#include "tolv/symbols/context.hpp"

namespace tolv::symbols {
namespace {

constexpr std::string_view kTarget = "tolv_symbols::fold";

}  // namespace

base::Result<std::pair<ir::Term, ir::ScopeGraph>, Error> fold_file_leaf(const SourceInfo& info,
                                                                        std::string_view language,
                                                                        ir::NodeKind leaf) {
  // The context gets an empty source, so the span has to come from `info.size`.
  ExtractCtx ctx(info.path, language, {});
  const ir::Origin whole = ctx.span(0, info.size);
  auto leaf_id = ctx.builder().add_node(ir::NodeSpec(std::move(leaf), whole), {});
  if (!leaf_id) return base::fail(Error(leaf_id.error()));
  auto unit =
      ctx.builder().add_node(ir::NodeSpec(ir::NodeKind::unit("file", "impl"), whole), {*leaf_id});
  if (!unit) return base::fail(Error(unit.error()));
  // Sealing takes the builder away, so both nodes must be added by now.
  auto term = ir::seal_term(ctx.take_builder(), *unit);
  if (!term) return base::fail(Error(term.error()));
  ir::ScopeGraph graph = ir::derive_scope_graph(*term);
  return std::pair<ir::Term, ir::ScopeGraph>{std::move(*term), std::move(graph)};
}

ExtractResult fold_no_adapter(const SourceInfo& info, std::string_view tag) {
  auto folded =
      fold_file_leaf(info, tag.empty() ? std::string_view("opaque") : tag,
                     ir::NodeKind::opaque("no-adapter", std::string(info.content_digest)));
  if (!folded) return base::fail(folded.error());
  FileSymbols symbols = FileSymbols::make(info, "");
  // Built while `folded` still owns the term; the return below moves it out.
  symbols.symbols = build_symbol_view(folded->first, info.path, ViewDialect::NoAdapter).symbols;
  TOLV_DEBUG(kTarget, "no adapter: folded as one opaque unit", {"path", info.path});
  return FileExtraction{std::move(folded->first), std::move(folded->second), std::move(symbols)};
}

ExtractResult fold_parse_failed(const SourceInfo& info, std::string_view adapter,
                                const languages::ParseError& error) {
  // `count_gap_holes` does not count the reason "parse-failed", so the status is set directly
  // below and not through `folded_status`.
  auto folded = fold_file_leaf(info, adapter, ir::NodeKind::hole("parse-failed"));
  if (!folded) return base::fail(folded.error());
  const std::string reason = error.display();
  FileSymbols symbols = FileSymbols::make(info, adapter);
  symbols.extraction_failed = true;
  symbols.status = ExtractStatus::failed(reason);
  TOLV_WARN(kTarget, "parse failed: file folded as one hole", {"path", info.path},
            {"reason", reason});
  return FileExtraction{std::move(folded->first), std::move(folded->second), std::move(symbols)};
}

// `count` is a running total, so the result for one range can be passed in with the next; an empty
// range gives it back unchanged.
std::uint32_t count_gap_holes(const ir::Term& term, std::uint32_t begin, std::uint32_t end,
                              std::uint32_t count) {
  assert(end <= term.node_count() && "gap-hole range passes the term's last node");
  for (std::uint32_t i = begin; i < end; ++i) {
    const ir::NodeKindView& kind = term.node(ir::NodeId{i}).kind();
    if (!kind.is_op(ir::Op::Hole)) continue;
    const std::string_view reason = kind.first();
    if (reason == "missing" || reason == "unmodelled" || reason == "parse-error") ++count;
  }
  return count;
}

ExtractStatus folded_status(const ir::Term& term) {
  const std::uint32_t holes = count_gap_holes(term, 0, term.node_count(), 0);
  return holes > 0 ? ExtractStatus::partial(holes) : ExtractStatus::complete();
}

std::string extension_tag(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  // A leading dot starts a hidden file's name, not an extension: ".bashrc" gives "", while
  // "src/a.tar.GZ" gives "gz".
  if (dot == std::string_view::npos || dot == 0) return {};
  const std::string_view ext = name.substr(dot + 1);
  if (!log::is_valid_utf8(ext)) return {};
  std::string out(ext);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace tolv::symbols
