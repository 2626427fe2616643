// The folds below an entity head: clauses, values, attribute lists, selectors and
// exceptions, and the canonical order of an entity's clauses.
#include <algorithm>
#include <array>
#include <type_traits>
#include <variant>

#include "quorvel/model/fold.hpp"
#include "quorvel/model/print.hpp"

namespace quorvel::model {
namespace {

using tolv::ir::GroupOrder;
using tolv::ir::NodeKind;
using Drafts = std::vector<DraftNode>;

// Indexed by the clause's variant number.
constexpr std::array<std::uint8_t, kClauseVariantCount> kClauseRank = {
    29, 30, 27, 28, 0,  1,  2,  5,  3,  4,  9,  10, 11, 12, 13, 14,
    6,  7,  8,  15, 16, 17, 18, 19, 20, 21, 22, 23, 26, 24, 25, 31,
};

// The strings are taken by value and moved on, so a temporary costs no copy while a field of the
// input is copied and the input stays untouched. The same holds for `ref`, `attr` and `apply`.
DraftNode lit(std::string kind, std::string text, ByteSpan span) {
  return DraftNode(NodeKind::lit(std::move(kind), std::move(text)), span);
}
DraftNode ref(std::string name, ByteSpan span) { return DraftNode(NodeKind::ref(std::move(name)), span); }
DraftNode attr(std::string key, ByteSpan span, Drafts children) {
  return DraftNode(NodeKind::attr(std::move(key)), span, std::move(children));
}
DraftNode apply(std::string head, ByteSpan span, Drafts children) {
  return DraftNode(NodeKind::apply(std::move(head)), span, std::move(children));
}
// The unordered kind says that sibling order carries no meaning. Members whose position matters,
// such as the two ends of a path, go directly under an `apply` node instead.
DraftNode group(ByteSpan span, Drafts children) {
  return DraftNode(NodeKind::group(GroupOrder::Kind::Unordered), span, std::move(children));
}
// Stands in for text that failed to parse, keeping its span. Both an unparsed selector and a
// `HoleItem` clause end up here, so folding goes on around the bad text.
DraftNode parse_error(ByteSpan span) { return DraftNode(NodeKind::hole("parse-error"), span); }

// Pushes instead of using a braced list, because the elements of an initializer list are const and
// the node would be copied together with its subtree.
Drafts one(DraftNode node) {
  Drafts out;
  out.push_back(std::move(node));
  return out;
}

// The switch has no default, so a compiler can warn when a value kind is added. `List` breaks out
// to the final return, which also gives the function a result on every path.
std::string_view value_kind_name(MdlValueKind kind) {
  switch (kind) {
    case MdlValueKind::String: return "string";
    case MdlValueKind::Number: return "number";
    case MdlValueKind::Quantity: return "quantity";
    case MdlValueKind::Date: return "date";
    case MdlValueKind::Ident: return "ident";
    case MdlValueKind::List: break;
  }
  return "list";
}

// A value as one lit, or a list as a group of lits, all elements with the list's span.
DraftNode fold_value(const MdlValue& value) {
  if (value.kind != MdlValueKind::List) {
    // The kind is stored beside the text, so the string "5" and the number 5 stay different nodes
    // although both have the text `5`.
    return lit(std::string(value_kind_name(value.kind)), value_text(value), value.span);
  }
  Drafts elements;
  elements.reserve(value.items.size());
  for (const MdlValue& element : value.items) {
    // Elements are not folded recursively: one that is itself a list would become a single lit of
    // kind "list" holding its printed text. An empty list gives an empty group.
    elements.push_back(
        lit(std::string(value_kind_name(element.kind)), value_text(element), value.span));
  }
  return group(value.span, std::move(elements));
}

// Keeps the order and any duplicates of the input. A caller for which order must not count wraps
// the result in a group, as `versioning` and `assumed` do.
Drafts fold_attributes(const std::vector<MdlAttribute>& attributes) {
  Drafts out;
  out.reserve(attributes.size());
  for (const MdlAttribute& attribute : attributes) out.push_back(fold_attribute(attribute));
  return out;
}

// Gives attr(key) over the "select" node of `fold_clause_selector`, so a selector that failed to
// parse still leaves the clause with its usual shape and a hole inside.
DraftNode fold_selector_clause(std::string key, const MdlSelector& selector, ByteSpan span) {
  return attr(std::move(key), span, one(fold_clause_selector(selector)));
}

// Two short spellings map to their long words, so a level written `unit` and one written
// `component_unit_test` fold to the same text. Other words pass through unchanged, unknown ones
// included.
std::string level_word(std::string_view level) {
  if (level == "unit") return "component_unit_test";
  if (level == "acceptance") return "customer_test";
  return std::string(level);
}

ByteSpan selector_span(const tolv::walk::Selector& selector) {
  const std::uint64_t start = selector.span().start();
  // Clamps the end so that the span cannot run backwards: start 40 with end 12 becomes the empty
  // span 40 to 40.
  return ByteSpan{start, std::max<std::uint64_t>(start, selector.span().end())};
}

}  // namespace

// A new clause variant needs an entry at its own index in the table. The table's size follows the
// variant count and missing trailing entries are filled with 0, so a forgotten one would compile
// and tie with the clause that sorts first.
std::uint8_t clause_rank(const MdlClause& clause) { return kClauseRank[clause.variant_number()]; }

void sort_clause_keys(std::vector<ClauseKey>& keys) {
  // With distinct positions this is a total order, so the result doesn't depend on the algorithm
  // or its stability. Clauses with equal rank and text become neighbours in source order, which
  // makes repeats easy to find. Example: (5,"b",0), (5,"a",1), (0,"z",2) sorts to "z", "a", "b".
  const auto before = [](const ClauseKey& a, const ClauseKey& b) {
    if (a.rank != b.rank) return a.rank < b.rank;
    if (a.text != b.text) return a.text < b.text;
    return a.position < b.position;
  };
  // Short lists use an insertion sort in place. It must order by the same `before` as the branch
  // below, or the canonical order would change once an entity passes 20 clauses. An empty list
  // skips the loop, as `i` starts at 1.
  if (keys.size() <= 20) {
    for (std::size_t i = 1; i < keys.size(); ++i) {
      for (std::size_t j = i; j > 0 && before(keys[j], keys[j - 1]); --j) std::swap(keys[j], keys[j - 1]);
    }
    return;
  }
  std::sort(keys.begin(), keys.end(), before);
}

// Raw string contents carry no mark of being a string, so a caller that must tell them from other
// values has to keep the kind as well, as `fold_value` does.
std::string value_text(const MdlValue& value) {
  return value.kind == MdlValueKind::String ? value.text : print_value(value);
}

DraftNode fold_attribute(const MdlAttribute& attribute) {
  const std::uint64_t start = std::min(attribute.key_span.start, attribute.value.span.start);
  // `start` takes part in the maximum, so the end cannot fall before it. A key at 10 to 15 with a
  // value at 18 to 24 gives the span 10 to 24.
  const std::uint64_t end =
      std::max({start, attribute.key_span.end, attribute.value.span.end});
  return attr(attribute.key, ByteSpan{start, end}, one(fold_value(attribute.value)));
}

// Builds attr(word) over one group holding the rule, the target if there is one, and the
// attributes. The span comes from the caller because the declaration may sit inside a clause,
// whose whole span `fold_clause` passes in.
DraftNode fold_exception(const ExceptionDecl& exception, ByteSpan span) {
  Drafts members;
  members.reserve(2 + exception.attributes.size());
  members.push_back(ref(exception.rule.text, exception.rule.span));
  if (exception.target) members.push_back(ref(print_ref(*exception.target), exception.target->span));
  // The returned vector lives until the loop ends, so moving its nodes out is fine and avoids
  // copying their subtrees.
  for (DraftNode& node : fold_attributes(exception.attributes)) members.push_back(std::move(node));
  // Whatever is neither Accept nor Defer becomes "hotfix", so a new exception kind needs its own
  // arm here.
  const char* word = exception.kind == MdlExceptionKind::Accept  ? "accept"
                     : exception.kind == MdlExceptionKind::Defer ? "defer"
                                                                 : "hotfix";
  return attr(word, span, one(group(span, std::move(members))));
}

DraftNode fold_clause_selector(const MdlSelector& selector) {
  const tolv::walk::Selector* parsed = selector.selector();
  // A null selector means its text did not parse. The "select" node is kept with a hole below it,
  // so the parents see the same shape either way.
  if (!parsed) return apply("select", selector.span, one(parse_error(selector.span)));
  // Most selectors are written in canonical form already and need no normalised copy.
  if (is_normal_selector(*parsed)) {
    return apply("select", selector.span, one(fold_selector(*parsed)));
  }
  // The normalised copy is a temporary that lives to the end of this statement, long enough for
  // the whole recursive fold to read it.
  return apply("select", selector.span, one(fold_selector(normalize_selector(*parsed))));
}

// Selectors nest at most as deep as the selector parser admits, which bounds this
// recursion.
DraftNode fold_selector(const tolv::walk::Selector& selector) {
  using S = tolv::walk::Selector;
  // One span serves this node and its leaves, since a selector's parts have no spans of their own
  // here. A nested operand gets its own when the recursion reaches it.
  const ByteSpan span = selector_span(selector);
  // The predicate's name goes first as a ref and its arguments follow by position. A `lang` test
  // with tag `x` becomes pred[ref lang, ident x].
  const auto pred = [&](std::string head, Drafts rest) {
    Drafts children;
    children.reserve(1 + rest.size());
    children.push_back(ref(std::move(head), span));
    for (DraftNode& node : rest) children.push_back(std::move(node));
    return apply("pred", span, std::move(children));
  };
  // Operands go in an unordered group, so `a and b` and `b and a` fold alike. Recursion happens
  // here and in the `Not` branch.
  const auto operands = [&](const std::vector<S>& list) {
    Drafts out;
    out.reserve(list.size());
    for (const S& operand : list) out.push_back(fold_selector(operand));
    return group(span, std::move(out));
  };
  return std::visit(
      [&](const auto& node) -> DraftNode {
        using T = std::decay_t<decltype(node)>;
        // A glob is a bare leaf without a "pred" wrapper, so it can be the direct child of
        // "select" or of an operand group.
        if constexpr (std::is_same_v<T, S::Glob>) {
          return lit("glob", node.glob.source_text(), span);
        } else if constexpr (std::is_same_v<T, S::Lang>) {
          return pred("lang", one(lit("ident", node.tag, span)));
        } else if constexpr (std::is_same_v<T, S::Kind>) {
          Drafts names;
          names.reserve(node.kinds.size());
          // The names follow the head directly, without a group, so the draft has them in the
          // order of `node.kinds`.
          for (const std::string& name : node.kinds) names.push_back(lit("ident", name, span));
          return pred("kind", std::move(names));
        } else if constexpr (std::is_same_v<T, S::Attr>) {
          Drafts rest;
          // A bare presence test has the name alone; a comparison adds the operator and the value,
          // in that order. The children of "pred" are then two or four, counting the head.
          rest.reserve(node.comparison ? 3 : 1);
          rest.push_back(lit("ident", node.name, span));
          if (node.comparison) {
            const tolv::walk::SelectorValue& value = node.comparison->value;
            rest.push_back(lit("cmp", std::string(tolv::walk::attr_op_text(node.comparison->op)), span));
            using K = tolv::walk::SelectorValue::Kind;
            switch (value.kind) {
              case K::Str: rest.push_back(lit("string", value.text, span)); break;
              case K::Number: rest.push_back(lit("number", value.text, span)); break;
              case K::Quantity:
                // Number and unit are printed as one text through `print_quantity`, as for
                // quantities in clauses.
                rest.push_back(lit("quantity", print_quantity(value.text, value.unit), span));
                break;
              case K::Ident: rest.push_back(lit("ident", value.text, span)); break;
            }
          }
          return pred("attr", std::move(rest));
        } else if constexpr (std::is_same_v<T, S::Not>) {
          // The single operand is wrapped in a group as well, so "not" has the same
          // apply-over-group shape as "and" and "or".
          return apply("not", span, one(group(span, one(fold_selector(*node.operand)))));
        } else if constexpr (std::is_same_v<T, S::All>) {
          return apply("and", span, one(operands(node.operands)));
        } else {
          return apply("or", span, one(operands(node.operands)));
        }
      },
      selector.node());
}

// Returns the clause's node with the place where the entity's unit should hold it. `entity`
// matters for two clauses, `kind` and `ref`. Wrapper nodes take the span of the whole clause,
// while leaves built from a clause's own fields keep theirs, so a position can still be traced to
// the exact word.
std::pair<DraftNode, ClausePlacement> fold_clause(const MdlClause& clause, EntityKind entity) {
  using P = ClausePlacement;
  const ByteSpan span = clause.span;
  return std::visit(
      [&](const auto& body) -> std::pair<DraftNode, ClausePlacement> {
        using T = std::decay_t<decltype(body)>;
        const auto ident_attr = [&](std::string key, const SpannedText& text, P placement) {
          return std::pair{attr(std::move(key), span, one(lit("ident", text.text, text.span))),
                           placement};
        };
        // For text that names something else, such as a label or a symbol. `ident_attr` keeps a
        // word as plain literal data instead.
        const auto ref_attr = [&](std::string key, const SpannedText& text, P placement) {
          return std::pair{attr(std::move(key), span, one(ref(text.text, text.span))), placement};
        };
        const auto string_attr = [&](std::string key, const SpannedText& text) {
          return std::pair{attr(std::move(key), span, one(lit("string", text.text, text.span))),
                           P::Body};
        };
        const auto quantity_attr = [&](std::string key, const MdlQuantity& quantity) {
          return std::pair{
              attr(std::move(key), span, one(lit("quantity", print_quantity(quantity), quantity.span))),
              P::Body};
        };
        if constexpr (std::is_same_v<T, AliasClause>) {
          return ident_attr("alias", body.name, P::Body);
        } else if constexpr (std::is_same_v<T, RenamedFromClause>) {
          return ident_attr("renamed_from", body.name, P::Body);
        } else if constexpr (std::is_same_v<T, AttrClause>) {
          // A key without a value gets an empty group, so the attr node has exactly one child in
          // both cases.
          DraftNode value = body.value ? fold_value(*body.value) : group(span, {});
          // The prefix keeps free keys apart from the built-in clauses: a key `owns` becomes
          // "attr:owns" and cannot be taken for an `owns` clause.
          return {attr("attr:" + body.key.text, span, one(std::move(value))), P::Attribute};
        } else if constexpr (std::is_same_v<T, ExceptionClause>) {
          return {fold_exception(body.decl, span), P::Attribute};
        } else if constexpr (std::is_same_v<T, KindClause>) {
          // For a Vmodel the kind belongs to the signature, so a change to it counts as a change
          // of the entity's outer face; elsewhere it is part of the body.
          return ident_attr("kind", body.kind, entity == EntityKind::Vmodel ? P::Signature : P::Body);
        } else if constexpr (std::is_same_v<T, ClearanceClause>) {
          return ref_attr("clearance", body.label, P::Body);
        } else if constexpr (std::is_same_v<T, OwnsClause>) {
          return {fold_selector_clause("owns", body.selector, span), P::Body};
        } else if constexpr (std::is_same_v<T, SurfaceClause>) {
          return {fold_selector_clause("surface", body.selector, span), P::Body};
        } else if constexpr (std::is_same_v<T, MayClause>) {
          Drafts strings;
          strings.reserve(body.args.size());
          for (const SpannedText& arg : body.args) strings.push_back(lit("string", arg.text, arg.span));
          Drafts grant;
          grant.reserve(3);
          grant.push_back(ref(print_capability_atom(body.atom), body.atom.span));
          // Added even when there are no arguments, so the argument group stays the second child
          // and an `at` selector, if present, the third. Being unordered, the group gives argument
          // order no meaning.
          grant.push_back(group(span, std::move(strings)));
          if (body.at) grant.push_back(fold_clause_selector(*body.at));
          return {attr("may", span, one(apply("grant", span, std::move(grant)))), P::Body};
        } else if constexpr (std::is_same_v<T, ExcusesClause>) {
          Drafts children;
          children.reserve(1 + body.attributes.size());
          // The atom comes first and the attributes follow as direct children, without a group
          // around them.
          children.push_back(ref(print_capability_atom(body.atom), body.atom.span));
          for (DraftNode& node : fold_attributes(body.attributes)) children.push_back(std::move(node));
          return {attr("excuses", span, std::move(children)), P::Body};
        } else if constexpr (std::is_same_v<T, LabelClause>) {
          return ref_attr("label", body.label, P::Signature);
        } else if constexpr (std::is_same_v<T, MetricClause>) {
          // The metric's own keyword is the key, so different metrics give different attr nodes
          // though they share one clause type.
          return quantity_attr(std::string(keyword_of(body.metric)), body.quantity);
        } else if constexpr (std::is_same_v<T, FanoutClause>) {
          return {attr("fanout", span, one(lit("number", body.number.text, body.number.span))), P::Body};
        } else if constexpr (std::is_same_v<T, GrowthClause>) {
          return quantity_attr("growth", body.quantity);
        } else if constexpr (std::is_same_v<T, TransportClause>) {
          Drafts atoms;
          atoms.reserve(body.atoms.size());
          for (const CapabilityAtom& atom : body.atoms) {
            // Atoms are printed by the same function as in `may` and `excuses`, so the same atom
            // gets the same ref name in all three.
            atoms.push_back(ref(print_capability_atom(atom), atom.span));
          }
          return {attr("transport", span, one(group(span, std::move(atoms)))), P::Body};
        } else if constexpr (std::is_same_v<T, ConditionClause>) {
          return ident_attr("condition", body.condition, P::Body);
        } else if constexpr (std::is_same_v<T, ProducerClause>) {
          return {fold_selector_clause("producer", body.selector, span), P::Signature};
        } else if constexpr (std::is_same_v<T, ConsumerClause>) {
          return {fold_selector_clause("consumer", body.selector, span), P::Signature};
        } else if constexpr (std::is_same_v<T, ContractClause>) {
          return {attr("contract", span, one(ref(print_ref(body.contract), body.contract.span))),
                  P::Signature};
        } else if constexpr (std::is_same_v<T, ShapeClause>) {
          return {fold_selector_clause("shape", body.selector, span), P::Signature};
        } else if constexpr (std::is_same_v<T, VersioningClause>) {
          return {attr("versioning", span, one(group(span, fold_attributes(body.attributes)))),
                  P::Signature};
        } else if constexpr (std::is_same_v<T, PathClause>) {
          Drafts children;
          children.reserve(3);
          // A bound reads `metric`, `to` and `limit` but not `from`. Its three children are told
          // apart by kind and position: ident, ref, quantity.
          if (body.kind == PathClauseKind::Bound) {
            children.push_back(lit("ident", body.metric.text, body.metric.span));
            children.push_back(ref(print_ref(body.to), body.to.span));
            children.push_back(lit("quantity", print_quantity(body.limit), body.limit.span));
            return {apply("bound", span, std::move(children)), P::Body};
          }
          // The ends sit directly under the `apply` node because direction matters: a path from
          // `a` to `b` is a different claim from one from `b` to `a`.
          children.push_back(ref(print_ref(body.from), body.from.span));
          children.push_back(ref(print_ref(body.to), body.to.span));
          return {apply(body.kind == PathClauseKind::NoFlow ? "noflow" : "reach", span,
                        std::move(children)),
                  P::Body};
        } else if constexpr (std::is_same_v<T, ProofClause>) {
          return ident_attr("proof", body.level, P::Body);
        } else if constexpr (std::is_same_v<T, AssumedClause>) {
          return {attr("assumed", span, one(group(span, fold_attributes(body.attributes)))), P::Body};
        } else if constexpr (std::is_same_v<T, EvidenceClause>) {
          // Both tests are needed, as the optional is dereferenced on the next line. All other
          // evidence is read from `symref`.
          if (body.kind == EvidenceKind::Tests && body.tests) {
            return {fold_selector_clause("evidence", *body.tests, span), P::Body};
          }
          return ref_attr("evidence", body.symref, P::Body);
        } else if constexpr (std::is_same_v<T, LevelClause>) {
          // The long word replaces a short one in the text alone; the span still points at the
          // word as written.
          return {attr("level", span, one(lit("ident", level_word(body.level.text), body.level.span))),
                  P::Signature};
        } else if constexpr (std::is_same_v<T, RefClause>) {
          // A Pack's reference is kept as string data, like its version and digest texts, while
          // other entities get a ref node.
          if (entity == EntityKind::Pack) return string_attr("ref", body.symref);
          return ref_attr("ref", body.symref, P::Body);
        } else if constexpr (std::is_same_v<T, RunnableClause>) {
          return {fold_selector_clause("runnable", body.selector, span), P::Body};
        } else if constexpr (std::is_same_v<T, VModelLinkClause>) {
          Drafts children;
          children.reserve(body.reason ? 2 : 1);
          children.push_back(ref(print_ref(body.target), body.target.span));
          // The reason is wrapped in its own "because" attr, so it cannot be mistaken for a second
          // target. Without a reason the link has the target as its single child.
          if (body.reason) {
            children.push_back(attr("because", body.reason->span,
                                    one(lit("string", body.reason->text, body.reason->span))));
          }
          return {apply(std::string(keyword_of(body.link)), span, std::move(children)), P::Body};
        } else if constexpr (std::is_same_v<T, VersionClause>) {
          return string_attr("version", body.version);
        } else if constexpr (std::is_same_v<T, DigestClause>) {
          return string_attr("digest", body.digest);
        } else {
          // Makes a clause type without a branch above fail to compile instead of quietly folding
          // as a parse error.
          static_assert(std::is_same_v<T, HoleItem>);
          return {parse_error(span), P::Body};
        }
      },
      clause.body);
}

}  // namespace quorvel::model
