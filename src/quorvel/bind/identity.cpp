/*
 * Sorts a file's symbols by node index once, so that each identity lookup is a binary search, with
 * the locator text as the fallback.
 */
#include "quorvel/bind/identity.hpp"

#include <algorithm>

namespace quorvel::bind {

UnitIdentities::UnitIdentities(const FoldedFile& file) : file_(file) {
  // The table then stays empty and `symbol` returns null for every node.
  if (!file.extraction) return;
  const std::vector<tolv::symbols::ViewSymbol>& symbols = file.extraction->file_symbols.symbols;
  by_node_.reserve(symbols.size());
  for (std::uint32_t i = 0; i < symbols.size(); ++i) by_node_.emplace_back(symbols[i].node.index, i);
  std::sort(by_node_.begin(), by_node_.end());
}

const tolv::symbols::ViewSymbol* UnitIdentities::symbol(tolv::ir::NodeId node) const {
  // Position 0 sorts before any other, so the search lands on a node's first symbol. With entries
  // (4,2), (7,0), (7,3), node 7 finds (7,0); node 5 lands there too, hence the index check.
  const auto at = std::lower_bound(by_node_.begin(), by_node_.end(), std::pair<std::uint32_t, std::uint32_t>{node.index, 0});
  if (at == by_node_.end() || at->first != node.index) return nullptr;
  return &file_.extraction->file_symbols.symbols[at->second];
}

std::string UnitIdentities::of(tolv::ir::NodeId node) const {
  if (const tolv::symbols::ViewSymbol* unit = symbol(node); unit != nullptr && unit->symref.is_code()) {
    return unit->symref.text();
  }
  // Reads the extraction unchecked, so `of` may be called only for a file that has one.
  return file_.extraction->term.locator_text(node);
}

}  // namespace quorvel::bind
