/*
 * Each factory goes through a private helper that sets the kind and its one operand, an operator
 * name or a node id, and `arity` then adds the expected text and the count. `message()` switches
 * on the kind and reads the fields that kind's factory filled. The remaining fields keep their
 * defaults, so the defaulted equality compares just the kind and its operands.
 */
#include "tolv/ir/term_error.hpp"

namespace tolv::ir {

TermError TermError::arity(std::string op, std::string expected, std::size_t got) {
  TermError e = with_op(Kind::Arity, std::move(op));
  e.expected_ = std::move(expected);
  e.got_ = got;
  return e;
}

TermError TermError::cannot_carry_binders(std::string op) {
  return with_op(Kind::CannotCarryBinders, std::move(op));
}
TermError TermError::cannot_carry_name(std::string op) {
  return with_op(Kind::CannotCarryName, std::move(op));
}
TermError TermError::child_missing(NodeId id) { return with_node(Kind::ChildMissing, id); }
TermError TermError::already_parented(NodeId id) { return with_node(Kind::AlreadyParented, id); }
TermError TermError::unreachable(NodeId id) { return with_node(Kind::Unreachable, id); }
TermError TermError::root_missing(NodeId id) { return with_node(Kind::RootMissing, id); }

TermError TermError::with_op(Kind kind, std::string op) {
  TermError e(kind);
  e.op_ = std::move(op);
  return e;
}

TermError TermError::with_node(Kind kind, NodeId id) {
  TermError e(kind);
  e.node_ = id;
  return e;
}

std::string TermError::message() const {
  switch (kind_) {
    case Kind::Arity:
      // With op "x", expected "1 or 2" and got 3 this reads: operator `x` takes 1 or 2 children,
      // got 3.
      return "operator `" + op_ + "` takes " + expected_ + " children, got " +
             std::to_string(got_);
    case Kind::CannotCarryBinders: return "operator `" + op_ + "` cannot carry binders";
    case Kind::CannotCarryName: return "operator `" + op_ + "` cannot carry a declared name";
    case Kind::ChildMissing: return "child " + node_.text() + " does not exist";
    case Kind::AlreadyParented: return "node " + node_.text() + " already has a parent";
    case Kind::Unreachable: return "node " + node_.text() + " is not reachable from the root";
    case Kind::RootMissing: return "root " + node_.text() + " does not exist";
  }
  // Each enumerator returns above, so only a value outside the enum gets here.
  return {};
}

}  // namespace tolv::ir
