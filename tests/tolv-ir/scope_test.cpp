/*
 * Tests name resolution over scope graphs, first derived from terms and then built by hand. A
 * graph gets scopes, declarations, edges and references, and resolving a reference searches from
 * its scope along the edges. The answer is Must, May or Unknown. Answers are cached, so a good
 * part of the tests changes, moves or shares a graph after resolving and checks that no old answer
 * survives. The thread tests cover graphs that outlive their maker and one graph resolved by
 * several threads at once.
 */
#include "tolv/ir/scope.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "term_fixture.hpp"
#include "tolv/log/receiver.hpp"

namespace tolv::ir {
namespace {

using testing::Build;
using testing::named_unit;
using testing::spec;

// Looks up the reference recorded for a term node and resolves it. The helper returns a value, so
// it cannot use ASSERT; a missing reference fails the test through EXPECT and then yields Unknown.
Resolution resolve_node(const ScopeGraph& g, NodeId ref) {
  auto r = g.ref_of_node(ref);
  EXPECT_TRUE(r.has_value());
  return r ? resolve_reference(g, *r) : Resolution::unknown();
}

TEST(DeriveScopeGraph, UnitDeclaresItsNameOutsideAndOpensAScope) {
  Build b;
  NodeId ref = b.add(spec(NodeKind::ref("f")));
  NodeId f = b.add(named_unit("f"), {ref});
  NodeId root = b.add(spec(NodeKind::group(GroupOrder())), {f});
  Term t = b.seal(root);
  // The capture must exist before the derivation, or the message would be logged unseen.
  log::LogCapture capture("tolv_ir::scope=debug");
  ScopeGraph g = derive_scope_graph(t);
  EXPECT_TRUE(capture.contains("lexical scope graph derived"));

  ASSERT_EQ(g.scope_count(), 2u);
  ASSERT_EQ(g.decl_count(), 1u);
  const Declaration& d = g.declaration(DeclId{0});
  EXPECT_EQ(d.name, "f");
  // The name belongs to the surrounding scope 0, while `scope_of(f)` below is the scope 1 that f
  // opens. The reference inside f thus reaches f's own name over the lexical edge from 1 to 0.
  EXPECT_EQ(d.scope, ScopeId{0});
  EXPECT_EQ(d.kind, DeclKind::Declared);
  EXPECT_EQ(d.certainty, Certainty::Must);
  EXPECT_EQ(std::vector<NodeId>(d.nodes.begin(), d.nodes.end()), std::vector<NodeId>{f});
  EXPECT_EQ(g.decl_of_node(f), DeclId{0});
  EXPECT_EQ(g.scope_of(f), ScopeId{1});
  ASSERT_EQ(g.scope(ScopeId{1}).edges.size(), 1u);
  EXPECT_EQ(g.scope(ScopeId{1}).edges[0].label, EdgeLabel(EdgeLabel::Kind::Lexical));
  EXPECT_EQ(g.scope(ScopeId{1}).edges[0].target, ScopeId{0});
  EXPECT_EQ(resolve_node(g, ref), Resolution::must(DeclId{0}));
}

TEST(DeriveScopeGraph, BindBindersReachTheFirstChildOnly) {
  Build b;
  NodeId x1 = b.add(spec(NodeKind::ref("x")));
  NodeId x2 = b.add(spec(NodeKind::ref("x")));
  NodeId bind = b.add(spec(NodeKind::bind("let", "")).with_binders({"x"}), {x1, x2});
  // Both references have the same name and parent, so just their position decides: x1 is bound and
  // x2 is not.
  Term t = b.seal(bind);
  ScopeGraph g = derive_scope_graph(t);
  EXPECT_EQ(resolve_node(g, x1).kind(), Resolution::Kind::Must);
  EXPECT_EQ(resolve_node(g, x2), Resolution::unknown());
}

TEST(DeriveScopeGraph, LaterBinderSupersedesEarlierOneInTheSameScope) {
  Build b;
  NodeId x = b.add(spec(NodeKind::ref("x")));
  NodeId syn = b.add(spec(NodeKind::syntax("rust", "closure_expression", 2)).with_binders({"x", "x"}),
                     {x});
  Term t = b.seal(syn);
  ScopeGraph g = derive_scope_graph(t);
  // Two binders of one name in one list are not merged: they become declarations 0 and 1, the
  // first is marked superseded, and the reference resolves to the second with certainty rather
  // than to both.
  ASSERT_EQ(g.decl_count(), 2u);
  EXPECT_TRUE(g.declaration(DeclId{0}).superseded);
  EXPECT_EQ(resolve_node(g, x), Resolution::must(DeclId{1}));
}

TEST(DeriveScopeGraph, InnerDeclarationHidesOuterOne) {
  Build b;
  NodeId ref = b.add(spec(NodeKind::ref("x")));
  NodeId inner = b.add(spec(NodeKind::anon("fn")).with_binders({"x"}), {ref});
  NodeId outer = b.add(named_unit("m").with_binders({"x"}), {inner});
  Term t = b.seal(outer);
  ScopeGraph g = derive_scope_graph(t);
  const Resolution r = resolve_node(g, ref);
  ASSERT_EQ(r.kind(), Resolution::Kind::Must);
  // Both declarations are named x, so the check goes by scope to prove that the inner one was
  // found.
  EXPECT_EQ(g.declaration(r.decls()[0]).scope, g.scope_of(inner));
}

TEST(DeriveScopeGraph, OpaqueHintsFromMayDefine) {
  struct Case {
    const char* label;
    std::optional<AttrValue> may_define;
    std::optional<AttrValue> may_read;
    bool declare_x;
    std::size_t hints;
    Resolution::Kind expected;
  };
  // The reference shares a scope with the opaque node, and x, where declared, lies one scope
  // further out. A hint that may define x therefore stands in the way: it weakens Must to May, or
  // leaves Unknown when nothing is declared. A plain string other than `*` gives no hint, a
  // non-string list entry does not stop the hint, and `ir.may_read_scope` creates a hint that does
  // not affect the answer.
  const Case cases[] = {
      {"any name, declared", AttrValue::string("*"), {}, true, 1, Resolution::Kind::May},
      {"any name, undeclared", AttrValue::string("*"), {}, false, 1, Resolution::Kind::Unknown},
      {"listed name", AttrValue::list({AttrValue::string("x"), AttrValue::integer(1)}), {}, true, 1,
       Resolution::Kind::May},
      {"other name", AttrValue::list({AttrValue::string("y")}), {}, true, 1, Resolution::Kind::Must},
      {"str not star", AttrValue::string("x"), {}, true, 0, Resolution::Kind::Must},
      {"read scope only", AttrValue::string("x"), AttrValue::boolean(true), true, 1,
       Resolution::Kind::Must},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Build b;
    NodeSpec op = spec(NodeKind::opaque("depth-limit", ""));
    if (c.may_define) op.attributes.emplace("ir.may_define", *c.may_define);
    if (c.may_read) op.attributes.emplace("ir.may_read_scope", *c.may_read);
    NodeId opaque = b.add(std::move(op));
    NodeId ref = b.add(spec(NodeKind::ref("x")));
    NodeId inner = b.add(spec(NodeKind::anon("fn")), {opaque, ref});
    NodeSpec outer = named_unit("m");
    if (c.declare_x) outer.binders = {"x"};
    Term t = b.seal(b.add(std::move(outer), {inner}));
    ScopeGraph g = derive_scope_graph(t);
    // The hint is attached to the scope that encloses the opaque node, here the one opened by the
    // anon.
    EXPECT_EQ(g.scope(*g.scope_of(inner)).hints.size(), c.hints);
    EXPECT_EQ(resolve_node(g, ref).kind(), c.expected);
  }
}

TEST(ScopeGraph, RepeatedNonBinderDeclarationsMergeByQualifier) {
  ScopeGraph g;
  ScopeId s = g.add_scope(std::nullopt);
  DeclId a = g.declare(s, "f", std::string("impl A"), DeclKind::Declared, Certainty::May, NodeId{1});
  // Same scope, name and qualifier, so this returns the first id, raises its certainty from May to
  // Must and adds the second node to its list.
  DeclId again = g.declare(s, "f", std::string("impl A"), DeclKind::Declared, Certainty::Must, NodeId{2});
  EXPECT_EQ(a, again);
  EXPECT_EQ(g.declaration(a).certainty, Certainty::Must);
  const auto& nodes = g.declaration(a).nodes;
  EXPECT_EQ(std::vector<NodeId>(nodes.begin(), nodes.end()), (std::vector<NodeId>{NodeId{1}, NodeId{2}}));
  DeclId other = g.declare(s, "f", std::string("impl B"), DeclKind::Builtin, Certainty::Must, {});
  EXPECT_NE(other, a);
  RefId r = g.add_reference(s, "f", std::nullopt);
  // The reference gives no qualifier and matches both. Each declaration is Must, but with two
  // candidates the answer can be no better than May.
  EXPECT_EQ(g.resolve(r), Resolution::may({a, other}));
  EXPECT_EQ(g.resolve(r).debug(), "May({DeclId(0), DeclId(1)})");
}

// Merging must find the earlier declaration however many others share the name: a few
// are scanned, many go through an index, binders never merge and no qualifier is a
// qualifier of its own.
TEST(ScopeGraph, MergeFindsItsDeclarationAmongManyOfTheName) {
  for (const int many : {3, 8, 9, 40}) {
    ScopeGraph g;
    ScopeId s = g.add_scope(std::nullopt);
    std::vector<DeclId> first;
    const DeclId bare = g.declare(s, "f", std::nullopt, DeclKind::Declared, Certainty::May, {});
    // Has the same name and lack of qualifier as `bare`, so the search for a merge partner has to
    // skip binders.
    const DeclId binder = g.declare(s, "f", std::nullopt, DeclKind::Binder, Certainty::Must, {});
    for (int i = 0; i < many; ++i) {
      first.push_back(g.declare(s, "f", "impl T" + std::to_string(i), DeclKind::Declared, Certainty::May, {}));
    }
    // Goes through the names in reverse, so that a search which simply takes the latest or the
    // next declaration would be caught.
    for (int i = many - 1; i >= 0; --i) {
      EXPECT_EQ(g.declare(s, "f", "impl T" + std::to_string(i), DeclKind::Declared, Certainty::Must, {}),
                first[static_cast<std::size_t>(i)])
          << many << " " << i;
    }
    // The kind differs, Builtin against Declared, and the two still merge; the binder in between
    // is not taken.
    EXPECT_EQ(g.declare(s, "f", std::nullopt, DeclKind::Builtin, Certainty::Must, {}), bare) << many;
    EXPECT_EQ(g.declaration(bare).certainty, Certainty::Must);
    EXPECT_EQ(g.declaration(first.front()).certainty, Certainty::Must);
    // A repeated binder gets a fresh id and supersedes the earlier one instead of merging with it.
    const DeclId later = g.declare(s, "f", std::nullopt, DeclKind::Binder, Certainty::Must, {});
    EXPECT_NE(later, binder);
    EXPECT_TRUE(g.declaration(binder).superseded);
    // Another scope's declarations of the name stay apart.
    ScopeId t = g.add_scope(std::nullopt);
    EXPECT_NE(g.declare(t, "f", std::string("impl T0"), DeclKind::Declared, Certainty::Must, {}), first.front());
  }
}

TEST(ScopeGraph, EdgeStatusLimitsTheAnswer) {
  struct Case {
    Certainty status;
    Resolution::Kind expected;
  };
  for (const Case& c : {Case{Certainty::Must, Resolution::Kind::Must},
                        Case{Certainty::May, Resolution::Kind::May},
                        Case{Certainty::Unknown, Resolution::Kind::Unknown}}) {
    SCOPED_TRACE(certainty_word(c.status));
    ScopeGraph g;
    ScopeId outer = g.add_scope(std::nullopt);
    ScopeId inner = g.add_scope(std::nullopt);
    g.declare(outer, "x", std::nullopt, DeclKind::Declared, Certainty::Must, std::nullopt);
    g.declare(inner, "y", std::nullopt, DeclKind::Declared, Certainty::Must, std::nullopt);
    // The declaration itself is Must, so any weakening of the answer has to come from the status
    // of this edge.
    g.add_edge(inner, EdgeLabel::Kind::Import, outer, c.status);
    // An edge from a scope to itself must neither trap the search nor alter the result.
    g.add_edge(inner, EdgeLabel::custom("builtin"), inner, Certainty::Must);
    EXPECT_EQ(g.resolve(g.add_reference(inner, "x", std::nullopt)).kind(), c.expected);
  }
}

TEST(ScopeGraph, UnknownDeclarationMakesTheAnswerUnknown) {
  ScopeGraph g;
  ScopeId s = g.add_scope(std::nullopt);
  g.declare(s, "x", std::nullopt, DeclKind::Declared, Certainty::Unknown, std::nullopt);
  // An Unknown declaration is not listed as a candidate; the whole answer becomes Unknown.
  EXPECT_EQ(g.resolve(g.add_reference(s, "x", std::nullopt)), Resolution::unknown());
}

TEST(ScopeGraph, CachesHitAndAreInvalidatedByLaterDeclarations) {
  ScopeGraph g;
  ScopeId root = g.add_scope(std::nullopt);
  ScopeId mid = g.add_scope(std::nullopt);
  ScopeId leaf = g.add_scope(std::nullopt);
  g.add_edge(mid, EdgeLabel::Kind::Lexical, root, Certainty::Must);
  g.add_edge(leaf, EdgeLabel::Kind::Lexical, mid, Certainty::Must);
  RefId r1 = g.add_reference(leaf, "x", std::nullopt);
  RefId r2 = g.add_reference(mid, "x", std::nullopt);

  log::LogCapture capture("tolv_ir::scope=trace");
  // The first lookup has to do the search, which the missing hit message confirms; the repeat is
  // answered from the cache.
  EXPECT_EQ(g.resolve(r1), Resolution::unknown());
  EXPECT_FALSE(capture.contains("resolution cache hit"));
  EXPECT_EQ(g.resolve(r1), Resolution::unknown());
  EXPECT_TRUE(capture.contains("resolution cache hit"));
  // The pass-on chain leaf -> mid -> root stored its answer under every scope.
  EXPECT_EQ(g.resolve(r2), Resolution::unknown());
  EXPECT_TRUE(capture.contains("shared resolution cache hit"));

  // Unknown is already cached for both references. Unless declaring x drops those entries, the
  // next two lookups would return the old answer.
  DeclId x = g.declare(root, "x", std::nullopt, DeclKind::Declared, Certainty::Must, std::nullopt);
  EXPECT_TRUE(capture.contains("resolution cache invalidated"));
  EXPECT_EQ(g.resolve(r1), Resolution::must(x));
  EXPECT_EQ(g.resolve(r2), Resolution::must(x));

  // An edge added after population clears the caches too.
  ScopeId shadow = g.add_scope(std::nullopt);
  RefId ry = g.add_reference(leaf, "y", std::nullopt);
  DeclId y = g.declare(shadow, "y", std::nullopt, DeclKind::Declared, Certainty::Must, std::nullopt);
  // Nothing links `leaf` to `shadow` yet, so this caches an Unknown that the new edge must clear.
  EXPECT_EQ(g.resolve(ry), Resolution::unknown());
  g.add_edge(leaf, EdgeLabel::Kind::Import, shadow, Certainty::Must);
  EXPECT_EQ(g.resolve(ry), Resolution::must(y));
  EXPECT_EQ(g.resolve(r1), Resolution::must(x));
}

TEST(ScopeGraph, AThreadsCachedAnswersBelongToOneGraphAndState) {
  // Two graphs alike in shape: a leaf passing lookups on to a root; only one root
  // declares x. Each thread keeps shared answers of its own, which must never carry over
  // to another graph, to a graph moved elsewhere, or past an invalidation.
  auto make = [](bool declared) {
    ScopeGraph g;
    ScopeId root = g.add_scope(std::nullopt);
    ScopeId leaf = g.add_scope(std::nullopt);
    g.add_edge(leaf, EdgeLabel::Kind::Lexical, root, Certainty::Must);
    if (declared) g.declare(root, "x", std::nullopt, DeclKind::Declared, Certainty::Must, std::nullopt);
    g.add_reference(leaf, "x", std::nullopt);
    g.add_reference(root, "x", std::nullopt);
    return g;
  };
  ScopeGraph with = make(true);
  ScopeGraph without = make(false);
  // Both graphs use the same ids and names, so a cache keyed by those alone would mix their
  // answers. The calls alternate between the graphs, and the second round runs with the caches
  // already filled.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(with.resolve(RefId{0}), Resolution::must(DeclId{0}));
    EXPECT_EQ(without.resolve(RefId{1}), Resolution::unknown());
    EXPECT_EQ(with.resolve(RefId{1}), Resolution::must(DeclId{0}));
    EXPECT_EQ(without.resolve(RefId{0}), Resolution::unknown());
  }
  ScopeGraph moved = std::move(without);
  EXPECT_EQ(moved.resolve(RefId{0}), Resolution::unknown());
  // Certainty May makes this answer differ from the Must of `with`, so an answer taken from the
  // wrong graph would show.
  DeclId x = moved.declare(ScopeId{0}, "x", std::nullopt, DeclKind::Declared, Certainty::May,
                           std::nullopt);
  // Resolved on another thread first, then here: both see the declaration.
  std::thread([&] { EXPECT_EQ(moved.resolve(RefId{1}), Resolution::may({x})); }).join();
  EXPECT_EQ(moved.resolve(RefId{0}), Resolution::may({x}));

  // Assigned over a graph that answered already, and the moved-from graph built again.
  ScopeGraph target = make(false);
  EXPECT_EQ(target.resolve(RefId{0}), Resolution::unknown());
  // `target` has already cached Unknown for reference 0; the assignment must bring in the new
  // contents without keeping that answer.
  target = std::move(moved);
  EXPECT_EQ(target.resolve(RefId{0}), Resolution::may({x}));
  EXPECT_EQ(target.resolve(RefId{1}), Resolution::may({x}));
  // A moved-from graph may be assigned a new one and must then answer from that alone.
  moved = make(true);
  EXPECT_EQ(moved.resolve(RefId{0}), Resolution::must(DeclId{0}));
}

// A graph keeps its lists in memory its thread hands out and takes back: graphs made on
// worker threads that have ended since, then read, moved, dropped and built again on
// another thread, must answer as graphs made there do.
TEST(ScopeGraph, AGraphOutlivesTheThreadThatMadeIt) {
  auto make = [](int names) {
    ScopeGraph g;
    ScopeId root = g.add_scope(std::nullopt);
    ScopeId leaf = g.add_scope(std::nullopt);
    g.add_edge(leaf, EdgeLabel::Kind::Lexical, root, Certainty::Must);
    for (int i = 0; i < names; ++i) {
      g.declare(root, "name_" + std::to_string(i), std::nullopt, DeclKind::Declared,
                Certainty::Must, std::nullopt);
      g.add_reference(leaf, "name_" + std::to_string(i), std::nullopt);
    }
    return g;
  };
  std::vector<ScopeGraph> made;
  for (int round = 0; round < 3; ++round) {
    // Each worker is joined before the next starts, so `made` is not touched by two threads at
    // once, and every maker has ended before its graphs are read.
    std::thread([&] {
      for (int n : {1, 40, 3000}) made.push_back(make(n));
      // Some dropped on the thread that made them, so the next ones reuse their memory.
      for (int n : {40, 3000}) make(n);
      made.push_back(make(3000));
    }).join();
  }
  for (ScopeGraph& g : made) {
    // Each name adds one declaration, so the count gives back the argument the graph was made
    // with.
    const ScopeGraph expected = make(static_cast<int>(g.decl_count()));
    ASSERT_EQ(g.ref_count(), expected.ref_count());
    // Steps of 97 sample the large graphs: 3000 references give 31 lookups, from 0 to 2910. The
    // small graphs are checked at reference 0 alone.
    for (std::uint32_t r = 0; r < g.ref_count(); r += 97) {
      EXPECT_EQ(g.resolve(RefId{r}), expected.resolve(RefId{r}));
      // Declaration and reference are added in the same loop step, so reference r must find
      // declaration r.
      EXPECT_EQ(g.resolve(RefId{r}), Resolution::must(DeclId{r}));
    }
    EXPECT_EQ(g.scope(ScopeId{0}).declarations.size(), g.decl_count());
  }
  // The last graph pushed has 3000 names, hence the 2999 below. It is moved out before `clear`
  // destroys the rest, and must still answer once a new graph has been built.
  ScopeGraph last = std::move(made.back());
  made.clear();
  made.push_back(make(10));
  EXPECT_EQ(last.resolve(RefId{2999}), Resolution::must(DeclId{2999}));
  EXPECT_EQ(made.back().resolve(RefId{9}), Resolution::must(DeclId{9}));
}

TEST(ScopeGraph, PassOnCycleResolvesUnknown) {
  ScopeGraph g;
  ScopeId a = g.add_scope(std::nullopt);
  ScopeId b = g.add_scope(std::nullopt);
  g.add_edge(a, EdgeLabel::Kind::Lexical, b, Certainty::Must);
  g.add_edge(b, EdgeLabel::Kind::Lexical, a, Certainty::Must);
  // With no declaration on either scope the search would circle between them; it has to stop and
  // answer Unknown.
  EXPECT_EQ(g.resolve(g.add_reference(a, "x", std::nullopt)), Resolution::unknown());
}

TEST(ScopeGraph, ParallelResolutionMatchesSequential) {
  // A lattice of pass-on chains over a few declaring scopes, resolved cold from several
  // threads at once and compared with a sequential run on an identical graph.
  auto make = [] {
    ScopeGraph g;
    ScopeId root = g.add_scope(std::nullopt);
    // Declares n0 to n7, while each scope below also refers to n8, so every ninth reference is
    // Unknown.
    for (int n = 0; n < 8; ++n) {
      g.declare(root, "n" + std::to_string(n), std::nullopt, DeclKind::Declared, Certainty::Must,
                std::nullopt);
    }
    ScopeId side = g.add_scope(std::nullopt);
    g.declare(side, "n3", std::nullopt, DeclKind::Declared, Certainty::Must, std::nullopt);
    for (int chain = 0; chain < 16; ++chain) {
      ScopeId prev = root;
      for (int k = 0; k < 20; ++k) {
        ScopeId s = g.add_scope(std::nullopt);
        g.add_edge(s, EdgeLabel::Kind::Lexical, prev, Certainty::Must);
        // Chains 0, 4, 8 and 12 get a second way to an n3 from scope k = 10 on, through a May
        // import.
        if (chain % 4 == 0 && k == 10) g.add_edge(s, EdgeLabel::Kind::Import, side, Certainty::May);
        prev = s;
        for (int n = 0; n < 9; ++n) g.add_reference(s, "n" + std::to_string(n), std::nullopt);
      }
    }
    return g;
  };
  ScopeGraph sequential = make();
  std::vector<Resolution> expected;
  for (std::uint32_t r = 0; r < sequential.ref_count(); ++r) expected.push_back(sequential.resolve(RefId{r}));

  ScopeGraph shared = make();
  std::vector<std::vector<Resolution>> got(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      const std::uint32_t n = shared.ref_count();
      for (std::uint32_t i = 0; i < n; ++i) {
        // There are 16 * 20 * 9 = 2880 references, and 7 shares no factor with that, so each
        // thread visits every one exactly once. The offset of 131 per thread makes them start at
        // different places.
        const std::uint32_t r = (i * 7 + static_cast<std::uint32_t>(t) * 131) % n;
        // Every thread writes to its own vector, which leaves the graph as the thing they share.
        got[t].push_back(shared.resolve(RefId{r}));
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 8; ++t) {
    const std::uint32_t n = shared.ref_count();
    for (std::uint32_t i = 0; i < n; ++i) {
      const std::uint32_t r = (i * 7 + static_cast<std::uint32_t>(t) * 131) % n;
      // Repeats the index formula from the threads to map position i back to its reference.
      ASSERT_EQ(got[t][i], expected[r]) << "thread " << t << " ref " << r;
    }
  }
  // The answers are not all alike: undeclared names, shadowing through May imports.
  EXPECT_EQ(expected[8], Resolution::unknown());
  EXPECT_EQ(expected[0].kind(), Resolution::Kind::Must);
}

TEST(OpaqueHint, DebugFormListsItsFieldsInOrder) {
  OpaqueHint h;
  h.may_define.kind = MayDefine::Kind::Names;
  // Given as b, a and printed as a, b: the debug form is sorted and does not depend on insertion
  // order.
  h.may_define.names = {"b", "a"};
  h.node = NodeId{3};
  EXPECT_EQ(h.debug(), R"(OpaqueHint { may_define: Names({"a", "b"}), may_read_scope: false, node: Some(n3) })");
  EXPECT_EQ(Resolution::must(DeclId{2}).debug(), "Must(DeclId(2))");
}

}  // namespace
}  // namespace tolv::ir
