// Small helpers for building terms in tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tolv/ir/term.hpp"

namespace tolv::ir::testing {

inline NodeSpec spec(NodeKind kind) { return NodeSpec(std::move(kind)); }

inline NodeSpec named_unit(std::string name, std::string kind = "fn",
                           std::string role = "declaration") {
  return NodeSpec(NodeKind::unit(std::move(kind), std::move(role)))
      .with_declared_name(std::move(name));
}

// A builder whose additions are expected to succeed.
class Build {
 public:
  // The path becomes the first part of every locator in the term, which is why tests expect
  // "src/a.rs" without passing it.
  explicit Build(std::string path = "src/a.rs", std::string language = "rust")
      : builder_(std::move(path), std::move(language)) {}

  // Children must have been added already, as their ids are needed here. A failed add marks the
  // test as failed but lets it continue with NodeId{0}.
  NodeId add(NodeSpec s, std::vector<NodeId> children = {}) {
    auto r = builder_.add_node(std::move(s), std::move(children));
    if (!r) {
      ADD_FAILURE() << r.error().message();
      return NodeId{0};
    }
    return *r;
  }

  // Moves the builder away, so call it once, after the last add. It aborts on failure because
  // there is no term to return.
  Term seal(NodeId root) {
    auto r = seal_term(std::move(builder_), root);
    if (!r) {
      ADD_FAILURE() << r.error().message();
      std::abort();
    }
    return std::move(r).value();
  }

  TermBuilder& builder() { return builder_; }

 private:
  TermBuilder builder_;
};

}  // namespace tolv::ir::testing
