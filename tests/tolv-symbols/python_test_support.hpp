// Python extractions for tests: the adapter's parse and fold, the canonical prints of
// the file unit's children, and the raw call and import records of a walk over the
// module's statements.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "tolv/ir/print.hpp"
#include "tolv/languages/parse.hpp"
#include "tolv/symbols/builtin.hpp"
#include "tolv/symbols/python/walk_ctx.hpp"
#include "tolv/symbols/registry.hpp"

namespace tolv::symbols::python::testing {

inline constexpr std::string_view kZeroDigest =
    "0000000000000000000000000000000000000000000000000000000000000000";

inline FileExtraction extract(std::string_view text, std::string_view path = "pkg/mod.py") {
  const ParseOutput output = python_adapter().parse(text, languages::ParseOptions{});
  const SourceInfo info{path, kZeroDigest, static_cast<std::uint32_t>(text.size())};
  auto r = python_adapter().extract(output, info);
  EXPECT_TRUE(r) << (r ? "" : r.error().message());
  return std::move(*r);
}

// The canonical print of the file unit's children, one per line.
inline std::string print_children(const FileExtraction& x) {
  std::string out;
  for (ir::NodeId c : x.term.node(x.term.root()).children()) {
    out += ir::print_subtree(x.term, c);
    out += '\n';
  }
  return out;
}

// The print of the first child of the file unit.
inline std::string print_first(std::string_view text) {
  const FileExtraction x = extract(text);
  const auto& children = x.term.node(x.term.root()).children();
  EXPECT_FALSE(children.empty()) << text;
  return children.empty() ? std::string() : ir::print_subtree(x.term, children.front());
}

inline std::vector<std::string> file_binders(const FileExtraction& x) {
  const auto& b = x.term.node(x.term.root()).binders();
  return std::vector<std::string>(b.begin(), b.end());
}

// The records the statement walk gathers over a whole file, in gathering order.
struct Walked {
  std::vector<PyCallRecord> calls;
  std::vector<PyImportRecord> imports;
};

inline Walked walk_records(std::string_view text) {
  auto tree = languages::parse_source(languages::LanguageId::Python, text, {});
  EXPECT_TRUE(tree);
  const TSNode root = tree->root_node();
  std::optional<KindTable> local;
  PyWalkCtx ctx("pkg/mod.py", tree->source(), kind_table_for(root, local));
  std::vector<TSNode> statements = node_children(root);
  split_docstring(ctx, statements);
  NameList names = scope_bound_names(ctx, {}, statements);
  ctx.scope_names.emplace_back(names.begin(), names.end());
  for (TSNode s : statements) EXPECT_TRUE(walk_statement(ctx, s, 1));
  return {std::move(ctx.call_records), std::move(ctx.import_records)};
}

}  // namespace tolv::symbols::python::testing
