/*
 * Checks the rules for building a term tree from the leaves up and what can be read from it once
 * it is sealed. Children are added before their parent, so a parent names ids the builder has
 * already handed out, counting up from zero, and a refused add returns an error without using up
 * an id. Sealing consumes the builder, checks the chosen root and that the other nodes can be
 * reached from it, and yields the Term that answers for locators, parents, languages, dialects and
 * texts. Tests that inspect errors drive TermBuilder and seal_term directly, while the other tree
 * tests go through the Build fixture. The AttrValue test needs no tree.
 */
#include "tolv/ir/term.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "term_fixture.hpp"

namespace tolv::ir {
namespace {

using testing::Build;
using testing::named_unit;
using testing::spec;

// A literal may be the root although it declares nothing. Locators belong to unit and anon nodes,
// so here has_locator is false and locator gives nullopt rather than an empty locator.
TEST(TermBuilder, SingleLeafSealsAsRootWithoutLocator) {
  Build b;
  NodeId leaf = b.add(spec(NodeKind::lit("string", "x")));
  Term t = b.seal(leaf);
  EXPECT_EQ(t.root(), leaf);
  EXPECT_EQ(t.node_count(), 1u);
  EXPECT_FALSE(t.has_locator(leaf));
  EXPECT_EQ(t.locator(leaf), std::nullopt);
  EXPECT_EQ(*t.node(leaf).language(), "rust");
}

// An unnamed unit adds no segment of its own, so as the root it is left with the bare path. The
// ASSERT guards the dereference of the optional below it.
TEST(TermBuilder, SingleUnitRootGetsPathOnlyLocatorWhenUnnamed) {
  Build b;
  NodeId root = b.add(spec(NodeKind::unit("file", "impl")));
  Term t = b.seal(root);
  ASSERT_TRUE(t.has_locator(root));
  EXPECT_EQ(t.locator(root)->text(), "src/a.rs");
}

// One row of the arity table: an operator, how many leaf children to hand it, and the exact
// message expected when that count is refused.
struct ShapeCase {
  const char* label;
  NodeKind kind;
  std::size_t children;
  const char* error;  // nullptr: accepted
};

TEST(TermBuilder, ArityRulesPerOperator) {
  const ShapeCase cases[] = {
      {"apply without head", NodeKind::apply("call"), 0,
       "operator `apply` takes at least 1 (the head) children, got 0"},
      {"apply with head", NodeKind::apply("call"), 3, nullptr},
      {"bind with three", NodeKind::bind("mount", "prefix"), 3,
       "operator `bind` takes 1 or 2 children, got 3"},
      {"bind with none", NodeKind::bind("mount", ""), 0,
       "operator `bind` takes 1 or 2 children, got 0"},
      {"phase with two", NodeKind::phase("macro"), 2, nullptr},
      {"lit with one", NodeKind::lit("string", "s"), 1, "operator `lit` takes 0 children, got 1"},
      {"ref with one", NodeKind::ref("x"), 1, "operator `ref` takes 0 children, got 1"},
      {"comment with one", NodeKind::comment("c"), 1, "operator `comment` takes 0 children, got 1"},
      {"hole with two", NodeKind::hole("missing"), 2, "operator `hole` takes 0 children, got 2"},
      {"opaque with one", NodeKind::opaque("no-adapter", "b"), 1,
       "operator `opaque` takes 0 children, got 1"},
      {"group with many", NodeKind::group(GroupOrder::Kind::Unordered), 4, nullptr},
      {"region empty", NodeKind::region("unsafe"), 0, nullptr},
      {"syntax with many", NodeKind::syntax("rust", "block", 2), 5, nullptr},
  };
  // Each row gets a fresh builder, so the node count checked at the end covers this row's leaves
  // and nothing else. The label is traced because a failure inside the loop would otherwise not
  // say which row it came from.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TermBuilder b("f.rs", "rust");
    std::vector<NodeId> kids;
    for (std::size_t i = 0; i < c.children; ++i) {
      // The children are new, parentless refs, which leaves the number of children as the one
      // thing that can be wrong with the call below.
      kids.push_back(*b.add_node(spec(NodeKind::ref("x")), {}));
    }
    auto r = b.add_node(spec(c.kind), kids);
    if (c.error == nullptr) {
      EXPECT_TRUE(r.has_value());
    } else {
      // A fatal check, because the lines after it read the error, which exists only when the add
      // was refused.
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().kind(), TermError::Kind::Arity);
      EXPECT_EQ(r.error().message(), c.error);
      // The refused node must not be counted. For "bind with three" the builder holds three refs
      // before the call and still three after it.
      EXPECT_EQ(b.node_count(), c.children);
    }
  }
}

// Binders and declared names are separate permissions: ref is refused binders, anon is refused a
// name but takes binders, and a syntax node takes both at once.
TEST(TermBuilder, BindersAndDeclaredNamesOnlyWhereAllowed) {
  TermBuilder b("f.rs", "rust");
  auto ref = b.add_node(spec(NodeKind::ref("x")).with_binders({"y"}), {});
  ASSERT_FALSE(ref);
  EXPECT_EQ(ref.error().kind(), TermError::Kind::CannotCarryBinders);
  EXPECT_EQ(ref.error().message(), "operator `ref` cannot carry binders");

  auto anon = b.add_node(spec(NodeKind::anon("closure")).with_declared_name("f"), {});
  ASSERT_FALSE(anon);
  EXPECT_EQ(anon.error().kind(), TermError::Kind::CannotCarryName);
  EXPECT_EQ(anon.error().message(), "operator `anon` cannot carry a declared name");

  // Arity is checked before binders.
  auto lit = b.add_node(spec(NodeKind::lit("s", "t")).with_binders({"y"}), {NodeId{0}});
  // The call also names child n0, which does not exist because both adds before it were refused.
  // Getting Arity back therefore shows that the child count is judged before the children are
  // looked up as well.
  ASSERT_FALSE(lit);
  EXPECT_EQ(lit.error().kind(), TermError::Kind::Arity);

  EXPECT_TRUE(b.add_node(spec(NodeKind::syntax("rust", "closure_expression", 2))
                             .with_binders({"a", "b"})
                             .with_declared_name("c"),
                         {}));
  EXPECT_TRUE(b.add_node(spec(NodeKind::anon("fn")).with_binders({"a"}), {}));
  EXPECT_TRUE(b.add_node(named_unit("f").with_binders({"T"}), {}));
  // A bind needs one or two children, so a ref has to exist first; with an empty list the next
  // call would fail on arity and say nothing about binders.
  auto x = *b.add_node(spec(NodeKind::ref("x")), {});
  EXPECT_TRUE(b.add_node(spec(NodeKind::bind("let", "")).with_binders({"x"}), {x}));
}

// A refused add must leave the builder as it was, with no child half adopted and no id spent. The
// ids are a = n0, c = n1 and g = n2, and c already belongs to g.
TEST(TermBuilder, FailedAdoptionChangesNothing) {
  TermBuilder b("f.rs", "rust");
  NodeId a = *b.add_node(spec(NodeKind::ref("a")), {});
  NodeId c = *b.add_node(spec(NodeKind::ref("c")), {});
  NodeId g = *b.add_node(spec(NodeKind::group(GroupOrder())), {c});

  // Missing child after a good one: the good one stays free.
  auto missing = b.add_node(spec(NodeKind::region("r")), {a, NodeId{3}});
  // With three nodes held, n3 is the id this very call would have received, so a node cannot name
  // itself as its own child.
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), TermError::Kind::ChildMissing);
  EXPECT_EQ(missing.error().message(), "child n3 does not exist");
  EXPECT_EQ(b.node_count(), 3u);

  // The free child a comes first and the owned c second, so the refusal happens after a has been
  // looked at. The message names n1, the child at fault, and a has to remain free for the calls
  // below.
  auto parented = b.add_node(spec(NodeKind::region("r")), {a, c});
  ASSERT_FALSE(parented);
  EXPECT_EQ(parented.error().kind(), TermError::Kind::AlreadyParented);
  EXPECT_EQ(parented.error().message(), "node n1 already has a parent");

  // A child listed twice is refused at its second mention.
  auto twice = b.add_node(spec(NodeKind::region("r")), {a, a});
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error(), TermError::already_parented(a));

  // The next node gets the id the failed calls would have got, and may adopt `a`.
  auto next = b.add_node(spec(NodeKind::unit("file", "impl")), {a, g});
  // Success here is the real proof of the three refusals above: had one of them kept a, this add
  // would report AlreadyParented.
  ASSERT_TRUE(next);
  EXPECT_EQ(*next, NodeId{3});
  // Sealing works because root n3 reaches all four nodes, a and g directly and c through g.
  auto t = seal_term(std::move(b), *next);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->node(a).parent(), NodeId{3});
}

// A node added from a view of texts the caller holds equals the node added from an
// owning kind, keeps its own copy of the texts, and is checked like any other.
TEST(TermBuilder, NodesFromViewsCopyTheirTextsAndKeepTheRules) {
  TermBuilder b("f.rs", "rust");
  std::string kind = "string";
  std::string text = "a long literal text, longer than any small-string buffer";
  // One origin is shared by the nodes added from views, so that it can be compared after sealing.
  const Origin at = Origin::span(text::FileId(0), 3, 9);
  NodeId lit = *b.add_node(NodeKindView::op_texts(Op::Lit, kind, text), at, {});
  // The owning twin is added before the strings are overwritten, so it holds the original text and
  // can serve as the reference later.
  NodeId owned = *b.add_node(spec(NodeKind::lit(kind, text)), {});
  // Overwriting in place with the same length keeps the caller's buffers alive. A node that had
  // kept a view instead of a copy would then read question marks and fail the comparisons below,
  // rather than touch freed memory.
  kind.assign(kind.size(), '?');
  text.assign(text.size(), '?');
  std::string syntax_kind = "call_expression";
  NodeId call = *b.add_node(NodeKindView::syntax("rust", syntax_kind, 7), at, {lit});
  // The same trick for the syntax kind, which must still read as call_expression after sealing.
  syntax_kind.assign(syntax_kind.size(), '?');

  // Arity is checked, and a refused node changes nothing.
  auto leaf_with_child = b.add_node(NodeKindView::op_texts(Op::Ref, "r"), at, {owned});
  ASSERT_FALSE(leaf_with_child);
  EXPECT_EQ(leaf_with_child.error().kind(), TermError::Kind::Arity);
  // The first child is good and the second does not exist, so this also checks that owned is not
  // left adopted by the refused node.
  auto missing = b.add_node(NodeKindView::syntax("rust", "block", 2), at, {owned, NodeId{9}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), TermError::Kind::ChildMissing);
  // The three nodes are lit, owned and call; neither refused add is counted.
  EXPECT_EQ(b.node_count(), 3u);

  // Adopting owned here would fail if either refused add had claimed it.
  NodeId root = *b.add_node(spec(NodeKind::unit("file", "impl")), {call, owned});
  auto t = seal_term(std::move(b), root);
  ASSERT_TRUE(t);
  const TermNode& l = t->node(lit);
  EXPECT_TRUE(l.kind().is_op(Op::Lit));
  EXPECT_EQ(l.kind().first(), "string");
  // Compared with the owning twin because the local string no longer holds the text.
  EXPECT_EQ(l.kind().second(), t->node(owned).kind().second());
  EXPECT_EQ(l.origin(), at);
  // The view gave no language, so the node answers with the language of the term.
  EXPECT_EQ(l.language(), t->language());
  EXPECT_FALSE(l.dialect());
  EXPECT_FALSE(l.has_extras());
  const TermNode& c = t->node(call);
  EXPECT_TRUE(c.kind().is_syntax());
  // The name of a syntax node is its language and its kind joined by a dot, while the numeric code
  // is kept beside it.
  EXPECT_EQ(c.kind().name(), "rust.call_expression");
  EXPECT_EQ(c.kind().code(), 7u);
  ASSERT_EQ(c.children().size(), 1u);
  EXPECT_EQ(c.children()[0], lit);
  EXPECT_EQ(l.parent(), call);
}

// Three ways a root can be wrong: it does not exist, it leaves loose nodes behind, or it sits
// below another node. Each block needs its own builder because sealing moves the builder away.
TEST(SealTerm, RefusesMissingRootAndUnreachableNodes) {
  {
    TermBuilder b("f.rs", "rust");
    (void)b.add_node(spec(NodeKind::ref("a")), {});
    auto t = seal_term(std::move(b), NodeId{5});
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().message(), "root n5 does not exist");
  }
  {
    TermBuilder b("f.rs", "rust");
    NodeId a = *b.add_node(spec(NodeKind::ref("a")), {});
    NodeId x = *b.add_node(spec(NodeKind::ref("x")), {});
    NodeId y = *b.add_node(spec(NodeKind::ref("y")), {});
    NodeId root = *b.add_node(spec(NodeKind::unit("file", "impl")), {a});
    (void)x;
    (void)y;
    auto t = seal_term(std::move(b), root);
    ASSERT_FALSE(t);
    // Both x (n1) and y (n2) are loose, and the error names the lower id. The display form puts
    // the error code in front of the same message.
    EXPECT_EQ(t.error(), TermError::unreachable(NodeId{1}));
    EXPECT_EQ(t.error().message(), "node n1 is not reachable from the root");
    EXPECT_EQ(t.error().display(), "E-IR-TERM: node n1 is not reachable from the root");
  }
  {
    // A root that has a parent leaves its parent's chain top unreachable.
    TermBuilder b("f.rs", "rust");
    NodeId a = *b.add_node(spec(NodeKind::ref("a")), {});
    (void)b.add_node(spec(NodeKind::group(GroupOrder())), {a});
    // Node a is n0 and its parent group is n1. Walking down from a never meets the group, so n1 is
    // the one reported.
    auto t = seal_term(std::move(b), a);
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error(), TermError::unreachable(NodeId{1}));
  }
}

// A locator is built from the names on the way down from the root. The file unit gives the path, m
// follows after a double colon, later segments follow after a dot, and a string qualifier is
// appended in square brackets.
TEST(SealTerm, NamedUnitsExtendTheirBaseWithQualifier) {
  Build b;
  NodeId f = b.add(named_unit("f").with_attr("ir.qualifier", AttrValue::string("impl X")));
  NodeId g = b.add(named_unit("g").with_attr("ir.qualifier", AttrValue::integer(3)));
  NodeId m = b.add(named_unit("m", "module"), {f, g});
  NodeId root = b.add(spec(NodeKind::unit("file", "impl")), {m});
  Term t = b.seal(root);
  EXPECT_EQ(t.locator(root)->text(), "src/a.rs");
  EXPECT_EQ(t.locator(m)->text(), "src/a.rs::m");
  Locator lf = *t.locator(f);
  // Fatal, because the next line indexes the second segment.
  ASSERT_EQ(lf.segments.size(), 2u);
  EXPECT_EQ(lf.segments[1], LocatorSegment::named("f", "impl X"));
  EXPECT_EQ(lf.text(), "src/a.rs::m.f[impl X]");
  EXPECT_EQ(t.locator(g)->text(), "src/a.rs::m.g");  // a non-Str qualifier is ignored
  EXPECT_EQ(lf.suffix, std::nullopt);
}

// Anonymous units are counted separately below each base, in the order a walk from the root meets
// them and not in the order they were added. Here inner has a lower id than a1 but is numbered
// beneath it.
TEST(SealTerm, AnonymousUnitsAreNumberedPerBaseInPreOrder) {
  Build b;
  NodeId a0 = b.add(spec(NodeKind::anon("closure")));
  NodeId inner = b.add(spec(NodeKind::anon("closure")));
  NodeId a1 = b.add(spec(NodeKind::anon("fn")), {inner});
  // A region has no locator and starts no new count, so a1 inside it is still counted below m and
  // becomes number 1 after a0.
  NodeId region = b.add(spec(NodeKind::region("unsafe")), {a1});
  NodeId a2 = b.add(spec(NodeKind::anon("fn")));
  NodeId unnamed = b.add(spec(NodeKind::unit("block", "impl")), {a2});
  NodeId ref = b.add(spec(NodeKind::ref("x")));
  NodeId m = b.add(named_unit("m", "module"), {a0, region, unnamed, ref});
  Term t = b.seal(m);
  EXPECT_EQ(t.locator(a0)->text(), "src/a.rs::m.{0}");
  EXPECT_EQ(t.locator(a1)->text(), "src/a.rs::m.{1}");
  EXPECT_EQ(t.locator(inner)->text(), "src/a.rs::m.{1}.{0}");
  // The unnamed unit shares m's locator but is a base of its own.
  EXPECT_EQ(t.locator(unnamed), t.locator(m));
  // The count restarts below the unnamed unit, so a2 is number 0 there and its text equals that of
  // a0. A locator text alone therefore does not single out a node.
  EXPECT_EQ(t.locator(a2)->text(), "src/a.rs::m.{0}");
  EXPECT_FALSE(t.has_locator(region));
  EXPECT_FALSE(t.has_locator(ref));
}

TEST(TermBuilder, NodesKeepTheirOwnLanguageOrTheBuilders) {
  Build b("doc.md", "markdown");
  NodeId a = b.add(spec(NodeKind::lit("prose", "x")).with_language(shared_text("rust")));
  NodeId root = b.add(spec(NodeKind::unit("file", "impl")), {a});
  Term t = b.seal(root);
  // The node's own language wins over the markdown the builder was created with.
  EXPECT_EQ(*t.node(a).language(), "rust");
  EXPECT_EQ(t.node(root).language(), t.language());  // shared, not copied
}

// Equal dialects resolve to a single stored text. The repeat of edition2021 comes after a
// different dialect and a node with none, so matching against just the latest dialect would not be
// enough.
TEST(TermBuilder, EqualDialectsAreHeldOnce) {
  Build b;
  NodeId first = b.add(spec(NodeKind::ref("a")).with_dialect("edition2021"));
  NodeId other = b.add(spec(NodeKind::ref("b")).with_dialect("edition2018"));
  NodeId plain = b.add(spec(NodeKind::ref("c")));
  NodeId again = b.add(spec(NodeKind::ref("d")).with_dialect("edition2021"));
  NodeId root = b.add(named_unit("u").with_dialect("edition2018"), {first, other, plain, again});
  Term t = b.seal(root);
  EXPECT_EQ(t.node(first).dialect(), std::optional<std::string>("edition2021"));
  EXPECT_EQ(t.node(other).dialect(), std::optional<std::string>("edition2018"));
  EXPECT_EQ(t.node(plain).dialect(), std::nullopt);
  EXPECT_EQ(t.node(again).dialect(), t.node(first).dialect());
  // Comparing addresses is what proves the sharing, as two equal copies would pass the value check
  // above.
  EXPECT_EQ(&t.node(again).dialect(), &t.node(first).dialect());  // one text, not a copy
  EXPECT_EQ(&t.node(root).dialect(), &t.node(other).dialect());
  // A dialect adds no per-node block: nodes without other extras stay plain.
  EXPECT_TRUE(t.node(first).attributes().empty());
  EXPECT_FALSE(t.node(first).declared_name());
  // Moving the term keeps every node's text.
  Term moved = std::move(t);
  // The node has to find its dialect through the new owner after the move.
  EXPECT_EQ(moved.node(again).dialect(), std::optional<std::string>("edition2021"));
}

// A kind with a dialect and nothing else adds exactly what a `NodeSpec` holding them
// adds: the same texts, group order, interned dialect and arity refusals.
TEST(TermBuilder, KindWithDialectAddsAsItsSpecWould) {
  // The light and full nodes carry the same kind, text and dialect but go in by different
  // overloads, so each check below holds one against the other.
  TermBuilder b("m.qvrl", "qvrl");
  const Origin at = Origin::span(text::FileId(0), 1, 4);
  const std::string dialect = "quorvel=\"2\"";
  NodeId light = *b.add_node(NodeKind::lit("string", "a long literal text, past any small buffer"), at, {}, dialect);
  NodeId full = *b.add_node(spec(NodeKind::lit("string", "a long literal text, past any small buffer")).with_dialect(dialect), {});
  // A ref takes no children, so this is refused on arity. It also must not keep light, which the
  // group adopts next.
  auto refused = b.add_node(NodeKind::ref("r"), at, std::initializer_list<NodeId>{light}, dialect);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), TermError::Kind::Arity);
  NodeId group = *b.add_node(NodeKind::group(GroupOrder::Kind::Unordered), at, std::initializer_list<NodeId>{light, full}, dialect);
  NodeId root = *b.add_node(spec(NodeKind::unit("file", "declaration")), {group});
  auto t = seal_term(std::move(b), root);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->node(light).kind().second(), t->node(full).kind().second());
  EXPECT_EQ(&t->node(light).dialect(), &t->node(full).dialect());
  EXPECT_EQ(t->node(light).dialect(), std::optional<std::string>(dialect));
  // A dialect on its own does not count as an extra.
  EXPECT_FALSE(t->node(light).has_extras());
  EXPECT_EQ(t->node(group).kind().group_order().kind(), GroupOrder::Kind::Unordered);
  EXPECT_EQ(&t->node(group).dialect(), &t->node(full).dialect());
}

// The declared ids and locator texts, which callers take instead of building locators,
// against the locators themselves and a pre-order walk of the tree; the nest runs past
// the depth the text's fixed chain holds.
TEST(SealTerm, DeclaredIdsAndLocatorTextsFollowTheLocators) {
  // Builds a tree that mixes named, anonymous, unnamed and qualified units with nodes that have no
  // locator, so that the shortcuts are tested on each of those shapes.
  Build b;
  NodeId deep = b.add(spec(NodeKind::ref("x")));
  for (int i = 0; i < 40; ++i) {
    // Wraps the ref in 40 units, with every third one anonymous starting at i = 0. That makes 14
    // anonymous and 26 named levels, so the long text contains both numbered and named segments.
    deep = b.add(i % 3 == 0 ? spec(NodeKind::anon("closure")) : named_unit("n" + std::to_string(i)), {deep});
  }
  NodeId q = b.add(named_unit("f").with_attr("ir.qualifier", AttrValue::string("impl X")));
  NodeId region = b.add(spec(NodeKind::region("unsafe")), {q, deep});
  NodeId unnamed = b.add(spec(NodeKind::unit("block", "impl")), {b.add(spec(NodeKind::anon("fn")))});
  NodeId m = b.add(named_unit("m", "module"), {region, unnamed, b.add(spec(NodeKind::lit("string", "s")))});
  NodeId root = b.add(spec(NodeKind::unit("file", "impl")), {m, b.add(named_unit("g"))});
  Term t = b.seal(root);

  std::vector<NodeId> pre_order;
  // An explicit stack gives a pre-order walk that does not rely on the term's own listing, which
  // is the thing under test.
  std::vector<NodeId> stack{t.root()};
  while (!stack.empty()) {
    const NodeId id = stack.back();
    stack.pop_back();
    if (t.has_locator(id)) pre_order.push_back(id);
    const auto& children = t.node(id).children();
    // Children are pushed in reverse so that the first child ends up on top and is visited next.
    // Pushed in plain order they would come out last to first.
    stack.insert(stack.end(), children.rbegin(), children.rend());
  }
  EXPECT_EQ(t.declared_node_ids(), pre_order);
  const auto declared = t.declared_nodes();
  // Fatal, because the loop below indexes both lists with the same counter.
  ASSERT_EQ(declared.size(), pre_order.size());
  for (std::size_t i = 0; i < declared.size(); ++i) {
    EXPECT_EQ(declared[i].second, pre_order[i]);
    EXPECT_EQ(declared[i].first, *t.locator(pre_order[i]));
  }
  for (std::uint32_t i = 0; i < t.node_count(); ++i) {
    const NodeId id{i};
    // A node without a locator must give an empty text, not an error, so the loop can ask for each
    // id in the term.
    EXPECT_EQ(t.locator_text(id), t.has_locator(id) ? t.locator(id)->text() : std::string()) << i;
  }
  EXPECT_EQ(t.locator_text(q), "src/a.rs::m.f[impl X]");
  EXPECT_EQ(t.locator_text(root), "src/a.rs");
}

// Sealing and destroying a chain this deep would exhaust the call stack if either took one call
// frame per level.
TEST(SealTerm, MillionDeepChainSealsWithoutRecursion) {
  constexpr std::uint32_t kDepth = 1'000'000;
  Build b;
  NodeId cur = b.add(spec(NodeKind::ref("x")));
  for (std::uint32_t i = 1; i < kDepth; ++i) {
    // The ref is n0, so the node added in step i has id i. Even ids are named units and odd ids
    // are regions, which makes n2 the innermost unit.
    cur = b.add(i % 2 == 0 ? named_unit("u") : spec(NodeKind::region("r")), {cur});
  }
  Term t = b.seal(cur);
  EXPECT_EQ(t.node_count(), kDepth);
  // The innermost unit's locator carries one segment per enclosing named unit.
  EXPECT_EQ(t.locator(NodeId{2})->segments.size(), (kDepth - 1) / 2);
}

TEST(SealTerm, NodesAcrossArenaChunksKeepTheirContentThroughMoves) {
  // Enough leaves to fill several chunks of the arena, each with its own payload.
  constexpr std::uint32_t kLeaves = 5000;
  Build b;
  std::vector<NodeId> leaves;
  for (std::uint32_t i = 0; i < kLeaves; ++i) {
    // Leaves are added first and in order, so leaf i has id i and its text is i in decimal. A leaf
    // read from the wrong place would show a different number.
    leaves.push_back(b.add(spec(NodeKind::lit("int", std::to_string(i)))));
  }
  NodeId root = b.add(named_unit("u"), leaves);
  Term t = b.seal(root);
  // The chain of moves covers both construction from a term and assignment into one that has
  // itself been moved from.
  Term moved = std::move(t);
  Term again = std::move(moved);
  moved = std::move(again);
  again = std::move(moved);
  ASSERT_EQ(again.node_count(), kLeaves + 1);
  for (std::uint32_t i = 0; i < kLeaves; ++i) {
    const TermNode& n = again.node(NodeId{i});
    ASSERT_EQ(n.kind().second(), std::to_string(i));
    ASSERT_EQ(n.parent(), root);
  }
  EXPECT_EQ(again.node(root).children().size(), kLeaves);
}

TEST(SealTerm, EveryNodeKeepsItsOwnTextsAndChildren) {
  // Texts that share their first and last eight bytes, repeated texts, texts around and
  // far past a text chunk's size, and children lists of many lengths: each node reads
  // back exactly what it was given.
  std::vector<std::string> texts;
  // These 17-character texts differ only in the ninth character, so a lookup that compared just
  // the length and both ends would mix them up. With 26 letters for 40 texts, the last 14 repeat
  // earlier ones.
  for (int i = 0; i < 40; ++i) texts.push_back("abcdefgh" + std::string(1, char('a' + i % 26)) + "12345678");
  for (int i = 0; i < 40; ++i) texts.push_back(std::to_string(i % 7));
  // The added y makes each text one longer than its n, and it shows up a text that lost its end.
  for (std::size_t n : {255u, 256u, 257u, 1023u, 1024u, 1025u, 70000u}) texts.push_back(std::string(n, 'x') + "y");
  texts.push_back("");
  Build b;
  std::vector<NodeId> leaves;
  for (const std::string& text : texts) leaves.push_back(b.add(spec(NodeKind::lit(text, text))));
  std::vector<NodeId> groups;
  std::size_t next = 0;
  // Region number w takes w leaves, starting with none. The 88 leaves fill widths 0 to 12 with 78
  // of them, and width 13 gets the remaining 10.
  for (std::size_t width = 0; next < leaves.size(); ++width) {
    const std::size_t take = std::min(width, leaves.size() - next);
    std::vector<NodeId> kids(leaves.begin() + next, leaves.begin() + next + take);
    next += take;
    groups.push_back(b.add(spec(NodeKind::region(std::to_string(width))), kids));
  }
  Term t = b.seal(b.add(named_unit("u"), groups));
  for (std::size_t i = 0; i < texts.size(); ++i) {
    ASSERT_EQ(t.node(leaves[i]).kind().first(), texts[i]) << i;
    ASSERT_EQ(t.node(leaves[i]).kind().second(), texts[i]) << i;
  }
  std::size_t seen = 0;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const auto kids = t.node(groups[g]).children();
    // A region is named after its width, which is also its index in groups, so a swapped region is
    // noticed even when its children are right.
    ASSERT_EQ(t.node(groups[g]).kind().first(), std::to_string(g));
    // The running index continues across regions, so a leaf that is lost, repeated or out of order
    // breaks the match from that point on.
    for (const NodeId kid : kids) ASSERT_EQ(kid, leaves[seen++]);
  }
  EXPECT_EQ(seen, leaves.size());
}

// Each value answers for its own variant only, and values of different variants never
// compare equal, even where their readings coincide (false, 0, "", empty list and map).
TEST(AttrValue, EachVariantReadsAsItselfAndDefaultsElsewhere) {
  AttrValue::Map map;
  map.emplace("k", AttrValue::integer(7));
  const AttrValue values[] = {
      AttrValue::boolean(true), AttrValue::integer(-3), AttrValue::string("s"),
      AttrValue::list({AttrValue::string("a")}), AttrValue::map(map),
  };
  // Runs parallel to the values above. The index therefore tells which reading should give the
  // stored value and which should fall back to false, 0 or empty.
  const AttrValue::Kind kinds[] = {AttrValue::Kind::Bool, AttrValue::Kind::Int, AttrValue::Kind::Str,
                                   AttrValue::Kind::List, AttrValue::Kind::Map};
  for (std::size_t i = 0; i < std::size(values); ++i) {
    const AttrValue& v = values[i];
    EXPECT_EQ(v.kind(), kinds[i]) << i;
    EXPECT_EQ(v.as_bool(), i == 0) << i;
    EXPECT_EQ(v.as_int(), i == 1 ? -3 : 0) << i;
    EXPECT_EQ(v.as_str(), i == 2 ? "s" : "") << i;
    EXPECT_EQ(v.as_list().size(), i == 3 ? 1u : 0u) << i;
    EXPECT_EQ(v.as_map().size(), i == 4 ? 1u : 0u) << i;
    // Comparing each pair in both directions checks that equality holds on the diagonal and
    // nowhere else.
    for (std::size_t j = 0; j < std::size(values); ++j) EXPECT_EQ(v == values[j], i == j) << i << j;
  }
  // The default value stands first and must equal boolean false. The five entries all read as
  // empty through each other's accessors, so only the variant can keep them apart.
  const AttrValue empties[] = {AttrValue(), AttrValue::integer(0), AttrValue::string(""),
                               AttrValue::list({}), AttrValue::map({})};
  EXPECT_EQ(empties[0], AttrValue::boolean(false));
  for (std::size_t i = 0; i < std::size(empties); ++i) {
    for (std::size_t j = 0; j < std::size(empties); ++j) EXPECT_EQ(empties[i] == empties[j], i == j);
  }
  EXPECT_EQ(values[4].as_map().at("k"), AttrValue::integer(7));
}

// The hole and the opaque sit in separate branches, so an answer that leaked from one sibling to
// the other would show. Each query covers the node itself and what lies below it: root reports the
// hole through with_hole, while f reports just the opaque.
TEST(SealTerm, HolesAndOpaquesAreKnownForEverySubtree) {
  Build b;
  NodeId hole = b.add(spec(NodeKind::hole("missing")));
  NodeId opaque = b.add(spec(NodeKind::opaque("macro", "x")));
  NodeId with_hole = b.add(spec(NodeKind::region("r")), {hole});
  NodeId with_opaque = b.add(spec(NodeKind::region("r")), {opaque});
  NodeId plain = b.add(spec(NodeKind::ref("x")));
  NodeId f = b.add(named_unit("f"), {with_opaque, plain});
  NodeId root = b.add(spec(NodeKind::unit("file", "impl")), {with_hole, f});
  Term t = b.seal(root);
  EXPECT_TRUE(t.holds_hole(hole));
  EXPECT_TRUE(t.holds_hole(with_hole));
  EXPECT_TRUE(t.holds_hole(root));
  EXPECT_FALSE(t.holds_hole(f));
  EXPECT_FALSE(t.holds_opaque(with_hole));
  EXPECT_TRUE(t.holds_opaque(with_opaque));
  EXPECT_TRUE(t.holds_opaque(f));
  EXPECT_FALSE(t.holds_opaque(plain));
  EXPECT_FALSE(t.holds_hole(plain));
  // The last locator segment: none for the path-only root or a node without locator.
  EXPECT_EQ(t.last_segment(root), nullptr);
  EXPECT_EQ(t.last_segment(plain), nullptr);
  // Fatal, because the next line dereferences the pointer.
  ASSERT_NE(t.last_segment(f), nullptr);
  EXPECT_EQ(*t.last_segment(f), t.locator(f)->segments.back());
}

}  // namespace
}  // namespace tolv::ir
