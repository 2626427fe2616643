// tolv-ir: the one error of building and sealing a term.
//
// `message()` is the error's text form ("child n3 does not exist"); adapters wrap it in
// their own error. `display()` prefixes the component's stable code, "E-IR-TERM".
#pragma once

#include <cstdint>
#include <string>

#include "tolv/ir/node.hpp"

namespace tolv::ir {

class TermError {
 public:
  enum class Kind : std::uint8_t {
    Arity,
    CannotCarryBinders,
    CannotCarryName,
    ChildMissing,
    AlreadyParented,
    Unreachable,
    RootMissing,
  };

  static constexpr const char* kCode = "E-IR-TERM";

  // `op` is the name of the node's kind; `expected` one of "0", "1 or 2",
  // "at least 1 (the head)".
  static TermError arity(std::string op, std::string expected, std::size_t got);
  static TermError cannot_carry_binders(std::string op);
  static TermError cannot_carry_name(std::string op);
  static TermError child_missing(NodeId id);
  static TermError already_parented(NodeId id);
  static TermError unreachable(NodeId id);
  static TermError root_missing(NodeId id);

  Kind kind() const { return kind_; }
  const std::string& op() const { return op_; }
  const std::string& expected() const { return expected_; }
  std::size_t got() const { return got_; }
  NodeId node() const { return node_; }

  std::string message() const;
  std::string display() const { return std::string(kCode) + ": " + message(); }

  friend bool operator==(const TermError&, const TermError&) = default;

 private:
  explicit TermError(Kind kind) : kind_(kind) {}
  static TermError with_op(Kind kind, std::string op);
  static TermError with_node(Kind kind, NodeId id);

  Kind kind_;
  std::string op_;
  std::string expected_;
  std::size_t got_ = 0;
  NodeId node_;
};

}  // namespace tolv::ir
