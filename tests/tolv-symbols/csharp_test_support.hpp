// C# extractions for tests: the adapter's parse and fold, and small readers of the term
// and the summary (units by name path, a unit's groups, a symbol's entry).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "tolv/ir/print.hpp"
#include "tolv/symbols/registry.hpp"

namespace tolv::symbols::csharp::testing {

inline constexpr std::string_view kZeroDigest =
    "0000000000000000000000000000000000000000000000000000000000000000";

inline ExtractResult extract(std::string_view text, std::string_view path = "src/App.cs",
                             const languages::ParseOptions& options = {}) {
  const LanguageAdapter& a = csharp_adapter();
  const ParseOutput output = a.parse(text, options);
  const SourceInfo info{path, kZeroDigest, static_cast<std::uint32_t>(text.size())};
  return a.extract(output, info);
}

inline FileExtraction must(ExtractResult r) {
  EXPECT_TRUE(r) << (r ? "" : r.error().message());
  return std::move(*r);
}

inline bool is_unit(const ir::Term& t, ir::NodeId n) {
  return t.node(n).kind().is_op(ir::Op::Unit);
}

// The unit reached from the root through units named `path` in turn, looking through
// groups and other nodes between them; the root when nothing matches.
inline std::optional<ir::NodeId> find_unit(const ir::Term& t, const std::vector<std::string>& path) {
  ir::NodeId at = t.root();
  for (const std::string& name : path) {
    std::optional<ir::NodeId> found;
    std::vector<ir::NodeId> stack(t.node(at).children().rbegin(), t.node(at).children().rend());
    while (!stack.empty() && !found) {
      const ir::NodeId n = stack.back();
      stack.pop_back();
      if (is_unit(t, n)) {
        if (t.node(n).declared_name() == name) found = n;
        continue;
      }
      const auto& ch = t.node(n).children();
      stack.insert(stack.end(), ch.rbegin(), ch.rend());
    }
    if (!found) return std::nullopt;
    at = *found;
  }
  return at;
}

inline std::string attr(const ir::Term& t, ir::NodeId n, std::string_view key) {
  auto v = ir::attr_string(t.node(n).attributes(), key);
  return v ? std::string(*v) : std::string("<none>");
}

// The unit's sig group (second to last child) and body group (last child).
inline ir::NodeId sig_group(const ir::Term& t, ir::NodeId unit) {
  const auto& ch = t.node(unit).children();
  return ch[ch.size() - 2];
}
inline ir::NodeId body_group(const ir::Term& t, ir::NodeId unit) {
  return t.node(unit).children().back();
}

// A subtree printed without the language mark every printed subtree carries.
inline std::string printed(const ir::Term& t, ir::NodeId n) {
  std::string s = ir::print_subtree(t, n);
  for (std::size_t at = s.find(" @csharp"); at != std::string::npos; at = s.find(" @csharp", at))
    s.erase(at, 8);
  return s;
}

// The printed children of a node, one per entry.
inline std::vector<std::string> printed_children(const ir::Term& t, ir::NodeId n) {
  std::vector<std::string> out;
  for (ir::NodeId c : t.node(n).children()) out.push_back(printed(t, c));
  return out;
}

inline std::string print_all(const FileExtraction& x) {
  return ir::print_subtree(x.term, x.term.root());
}

// The entry of the symbol whose reference prints as `symref`; fails the test without one.
inline const SymbolEntry* entry(const FileExtraction& x, std::string_view symref) {
  const FileSymbols& f = x.file_symbols;
  for (std::size_t i = 0; i < f.symbols.size() && i < f.entries.size(); ++i) {
    if (f.symbols[i].symref.text() == symref) return &f.entries[i];
  }
  ADD_FAILURE() << "no symbol " << symref;
  return nullptr;
}

inline std::vector<std::string> symrefs(const FileExtraction& x) {
  std::vector<std::string> out;
  for (const ViewSymbol& s : x.file_symbols.symbols) out.push_back(s.symref.text());
  return out;
}

// How many holes of each gap reason the term holds.
inline std::size_t holes(const FileExtraction& x, std::string_view reason) {
  std::size_t n = 0;
  for (std::uint32_t i = 0; i < x.term.node_count(); ++i) {
    const ir::NodeKindView& k = x.term.node(ir::NodeId{i}).kind();
    if (k.is_op(ir::Op::Hole) && k.first() == reason) ++n;
  }
  return n;
}

}  // namespace tolv::symbols::csharp::testing
