// quorvel-bind: the identity by which binding rows, ownership, live symbols, ack and the
// lock name one unit of a folded file.
//
// A unit the symbol view names by a code reference is known by that reference's text:
// `src/lib.rs::Point.len` for a method of `impl Point`, whose locator prints
// `src/lib.rs::Point[impl].len`. Live symbols and every lock entry already carry that
// text, and unlike the locator it is unique within the file and always parses back. Any
// other declared node (a Markdown section, an anonymous unit, a unit the view keeps no
// symbol for) keeps its locator text; `live_identity` maps a section's "path::slug" to
// the "path#slug" of its live symbol.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "quorvel/bind/code.hpp"
#include "tolv/ir/node.hpp"
#include "tolv/symbols/view.hpp"

namespace quorvel::bind {

// The identities of one folded file's units. Reads the file, which must outlive it; one
// allocation, made only for a file with symbols.
class UnitIdentities {
 public:
  explicit UnitIdentities(const FoldedFile& file);

  // The view symbol of `node`, or null.
  const tolv::symbols::ViewSymbol* symbol(tolv::ir::NodeId node) const;
  // The identity of the declared node `node` of the file's term.
  std::string of(tolv::ir::NodeId node) const;

 private:
  const FoldedFile& file_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> by_node_;  // (node index, symbol position), by node
};

}  // namespace quorvel::bind
