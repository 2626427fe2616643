// quorvel-model: draft nodes, the fold's tree before it enters the term builder.
//
// The model fold builds a whole file as a tree of `DraftNode`s and lowers it once with
// `lower_draft`. Lowering puts the children of every unordered group into canonical
// order by their structural key (`draft_sort_key`: kind, declared name, binders and the
// children's keys; never attributes, anchor key or span), innermost groups first, so a
// folded file does not depend on the order in which the model lists its clauses, list
// values, atoms or selector operands. Node ids are the post-order of the reordered tree.
// Keys are compared by streaming both renderings to the first differing byte, and both
// passes use explicit stacks, so deep drafts cost neither quadratic time nor stack.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quorvel/model/span.hpp"
#include "tolv/base/result.hpp"
#include "tolv/ir/term.hpp"
#include "tolv/ir/term_error.hpp"

namespace quorvel::model {

struct DraftNode {
  // What few drafts carry; held apart so that the many plain drafts stay small.
  struct Extras {
    tolv::ir::Attributes attributes;
    std::vector<std::string> binders;
    std::optional<std::string> declared_name;
  };

  tolv::ir::NodeKind kind;
  // When set, `lower_draft` records the new node's id under it.
  std::optional<std::uint64_t> anchor;
  std::vector<DraftNode> children;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::unique_ptr<Extras> extras;  // null when there are none
  // Set by `DraftOrderer` once every unordered group of the subtree is in canonical
  // order; ordering then leaves the subtree as it is.
  bool ordered = false;

  DraftNode(tolv::ir::NodeKind k, ByteSpan span, std::vector<DraftNode> kids = {})
      : kind(std::move(k)), children(std::move(kids)), start(span.start), end(span.end) {}

  // A later value for the same key replaces the earlier one.
  DraftNode& with_attr(std::string key, tolv::ir::AttrValue value) {
    more().attributes.insert_or_assign(std::move(key), std::move(value));
    return *this;
  }
  DraftNode& with_binders(std::vector<std::string> names) {
    more().binders = std::move(names);
    return *this;
  }
  DraftNode& with_declared_name(std::string name) {
    more().declared_name = std::move(name);
    return *this;
  }

  const std::optional<std::string>& declared_name() const {
    static const std::optional<std::string> kNone;
    return extras ? extras->declared_name : kNone;
  }
  const std::vector<std::string>& binders() const {
    static const std::vector<std::string> kNone;
    return extras ? extras->binders : kNone;
  }

 private:
  Extras& more() {
    if (!extras) extras = std::make_unique<Extras>();
    return *extras;
  }
};

using AnchorMap = std::map<std::uint64_t, tolv::ir::NodeId>;

// The structural key by which unordered groups order their children, e.g.
// `Universal(Lit { kind: "ident", lexeme: "x" })|None|[]|[]`.
std::string draft_sort_key(const DraftNode& draft);

// Puts every unordered group of a finished subtree into canonical order, innermost
// first, and marks the subtree `ordered`. A fold orders each item as soon as it is built,
// while its drafts are still in cache, instead of in one pass over the whole tree; the
// result is the same. One orderer keeps its scratch space for many subtrees.
class DraftOrderer {
 public:
  DraftOrderer();
  ~DraftOrderer();
  DraftOrderer(const DraftOrderer&) = delete;
  DraftOrderer& operator=(const DraftOrderer&) = delete;

  void order(DraftNode& root);

 private:
  struct Scratch;
  std::unique_ptr<Scratch> scratch_;
};

// Orders every unordered group of the tree not yet ordered, then adds it to `builder` bottom-up: every
// node gets `file` in its origin (offsets clamped to 32 bits, an end before its start
// raised to it) and `node_text` as its name text; drafts with an anchor key enter
// `anchors`. Returns the root's id, or the first error of `add_node`.
tolv::base::Result<tolv::ir::NodeId, tolv::ir::TermError> lower_draft(
    DraftNode&& draft, tolv::ir::TermBuilder& builder, tolv::text::FileId file,
    const std::string& node_text, AnchorMap& anchors);

}  // namespace quorvel::model
