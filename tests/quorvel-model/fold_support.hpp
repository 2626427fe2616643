// Helpers of the fold tests: a compact printing of folded nodes.
#pragma once

#include <string>

#include "tolv/ir/term.hpp"

namespace quorvel::model::testing {

// `attr(may)[apply(grant)[ref(net.connect), group]]`: the operator, its payload texts and
// its children; a group shows only its word when it is unordered.
inline std::string show(const tolv::ir::Term& term, tolv::ir::NodeId id) {
  const tolv::ir::TermNode& node = term.node(id);
  const tolv::ir::NodeKindView& kind = node.kind();
  std::string out;
  if (kind.is_op(tolv::ir::Op::Group)) {
    out = "group";
  } else {
    out = kind.name() + "(" + std::string(kind.first()) +
          (kind.second().empty() ? "" : ", " + std::string(kind.second())) + ")";
  }
  if (!node.children().empty()) {
    out += "[";
    for (std::size_t i = 0; i < node.children().size(); ++i) {
      if (i > 0) out += ", ";
      out += show(term, node.children()[i]);
    }
    out += "]";
  }
  return out;
}

}  // namespace quorvel::model::testing
