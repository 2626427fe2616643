/*
 * Builds small terms by hand, seals them, derives their scope graphs and checks which units a
 * selector picks, how surely, and which clauses own them. Selectors are written as text and parsed
 * by a helper, and results are mostly compared as rendered strings or numeric levels. Every term
 * here takes the default path "src/a.rs" and language "rust" from the builder, so a walk or
 * pattern hits or misses by how it relates to that path. Children are added before their parents,
 * and the scope graph is derived only after sealing.
 */
#include "tolv/ir/select.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "term_fixture.hpp"
#include "tolv/ir/print.hpp"
#include "tolv/log/receiver.hpp"

namespace tolv::ir {
namespace {

using testing::Build;
using testing::named_unit;
using testing::spec;

// There is no selector to hand back when parsing fails, so the offending text is recorded first
// and then the whole run aborts.
walk::Selector sel(std::string_view text) {
  auto s = walk::Selector::parse(text);
  if (!s) {
    ADD_FAILURE() << "selector does not parse: " << text;
    std::abort();
  }
  return std::move(s).value();
}

// Every path is tagged as Rust whatever its extension, so walks in these tests differ only in
// their paths.
std::vector<walk::WalkedFile> walk_of(std::initializer_list<const char*> paths) {
  std::vector<walk::WalkedFile> files;
  for (const char* p : paths) files.push_back(walk::WalkedFile{p, walk::LangTag::rust(), 0, {}});
  return files;
}

// Renders each match as locator, space, certainty, such as "src/a.rs::a.b May". Matches keep their
// order, so comparing the result checks the order as well as the content.
std::vector<std::string> texts(const UnitSelection& s) {
  std::vector<std::string> out;
  for (const auto& m : s.matches) out.push_back(m.locator.text() + " " + std::string(certainty_word(m.certainty)));
  return out;
}

TEST(Locator, TextAndOrder) {
  // Covers every part of the text form at once: a qualifier goes in square brackets, an anonymous
  // index in braces, segments are joined by dots, and the last field follows "@".
  Locator full{"src/a.rs",
               {LocatorSegment::named("m", "impl X"), LocatorSegment::anonymous(0)},
               "2"};
  EXPECT_EQ(full.text(), "src/a.rs::m[impl X].{0}@2");
  EXPECT_EQ((Locator{"src/a.rs", {}, std::nullopt}).text(), "src/a.rs");

  // Leaving out the qualifier gives none at all, which is distinct from passing an empty one; the
  // list below holds both and expects them to sort apart.
  auto named = [](std::string n, std::optional<std::string> q = {}) { return LocatorSegment::named(n, q); };
  // The path decides first, then the segments, then the last field: "src/a.rs" with "1" still
  // sorts before any locator that has segments. A missing qualifier precedes an empty one, a
  // prefix precedes its extension, and named segments precede anonymous ones.
  const std::vector<Locator> ascending = {
      {"src/a.rs", {}, std::nullopt},
      {"src/a.rs", {}, "1"},
      {"src/a.rs", {named("b")}, std::nullopt},
      {"src/a.rs", {named("b", "")}, std::nullopt},
      {"src/a.rs", {named("b", "x")}, std::nullopt},
      {"src/a.rs", {named("b", "x"), named("a")}, std::nullopt},
      {"src/a.rs", {named("c")}, std::nullopt},
      {"src/a.rs", {LocatorSegment::anonymous(0)}, std::nullopt},
      {"src/a.rs", {LocatorSegment::anonymous(10)}, std::nullopt},
      {"src/b.rs", {}, std::nullopt},
  };
  // Compares neighbours only. Writing the bound as i + 1 < size avoids subtracting from an
  // unsigned size.
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    EXPECT_LT(ascending[i], ascending[i + 1]) << ascending[i].text() << " vs " << ascending[i + 1].text();
  }
}

// src/a.rs: file unit with module a { fn b } and module c { fn b }, plus a hole.
struct ModulesFixture {
  Term term;
  ScopeGraph graph;

  static ModulesFixture make(bool top_level_b, bool with_hole) {
    Build b;
    std::vector<NodeId> top;
    for (const char* m : {"a", "c"}) {
      // The module name doubles as the literal in its function, so the two functions called b
      // differ in content and not just in position.
      NodeId body = b.add(spec(NodeKind::lit("string", m)));
      NodeId fn = b.add(named_unit("b"), {body});
      top.push_back(b.add(named_unit(m, "module"), {fn}));
    }
    // Added after both modules, so this b comes last in pre-order and owns the exact locator
    // "src/a.rs::b".
    if (top_level_b) top.push_back(b.add(named_unit("b")));
    if (with_hole) top.push_back(b.add(spec(NodeKind::hole("parse-error"))));
    // The file unit has no declared name, and its locator is the bare path.
    NodeId root = b.add(spec(NodeKind::unit("file", "impl")), top);
    Term t = b.seal(root);
    // The graph has to be derived while t still holds the term, before the return moves it away.
    ScopeGraph g = derive_scope_graph(t);
    return ModulesFixture{std::move(t), std::move(g)};
  }
};

TEST(SelectUnits, LiteralQualnameMatchesExactlyThenBySuffix) {
  const auto files = walk_of({"src/a.rs", "src/z.rs"});
  {
    auto fx = ModulesFixture::make(false, false);
    // No unit sits at exactly "src/a.rs::b", so the name is tried as a suffix and finds a.b and
    // c.b, each only as May.
    UnitSelection s = select_units(sel("\"src/a.rs::b\""), fx.term, fx.graph, files);
    EXPECT_EQ(texts(s), (std::vector<std::string>{"src/a.rs::a.b May", "src/a.rs::c.b May"}));
    s = select_units(sel("\"src/a.rs::a.b\""), fx.term, fx.graph, files);
    EXPECT_EQ(texts(s), (std::vector<std::string>{"src/a.rs::a.b Must"}));
  }
  {
    auto fx = ModulesFixture::make(true, false);
    // With a top-level b the exact match wins as Must, and the suffix matches a.b and c.b are not
    // reported at all.
    UnitSelection s = select_units(sel("\"src/a.rs::b\""), fx.term, fx.graph, files);
    EXPECT_EQ(texts(s), (std::vector<std::string>{"src/a.rs::b Must"}));
  }
}

TEST(SelectUnits, FileOutsideTheWalkSelectsNothing) {
  // The hole is there on purpose: it would be a hidden part if the file were in the walk, so an
  // empty hidden list shows that the walk decides.
  auto fx = ModulesFixture::make(false, true);
  // The capture must exist before the selection runs, since it is that call which logs the
  // message.
  log::LogCapture capture("tolv_ir::select=debug");
  UnitSelection s = select_units(sel("\"**\""), fx.term, fx.graph, walk_of({"src/b.rs"}));
  EXPECT_TRUE(s.matches.empty());
  EXPECT_TRUE(s.hidden.empty());
  EXPECT_TRUE(capture.contains("term file is not in the walk; selector is silent"));
}

TEST(SelectUnits, HiddenPartsOnlyWhenTheSelectorNamesTheFile) {
  auto fx = ModulesFixture::make(false, true);
  const auto files = walk_of({"src/a.rs"});
  // The hole is reported although it is no fn, because the path part of the selector reaches the
  // file it lies in.
  UnitSelection s = select_units(sel("\"src/**\" & kind(fn)"), fx.term, fx.graph, files);
  EXPECT_EQ(texts(s), (std::vector<std::string>{"src/a.rs::a.b Must", "src/a.rs::c.b Must"}));
  EXPECT_EQ(s.hidden, (std::vector<HiddenPart>{{"src/a.rs", HiddenCause::Hole}}));
  // The body facet has no hole, so the identity carries its digest.
  ASSERT_TRUE(s.matches[0].identity.body_digest.has_value());

  // Same term and same hole, but the pattern does not reach "src/a.rs", so nothing is reported as
  // hidden.
  s = select_units(sel("\"lib/**\""), fx.term, fx.graph, files);
  EXPECT_TRUE(s.matches.empty());
  EXPECT_TRUE(s.hidden.empty());
}

TEST(SelectUnits, UnitsSharingALocatorMergeWithTheirBestCertainty) {
  Build b;
  // Having no name, the block takes the locator of the module around it. Two units then stand at
  // "src/a.rs::m", one Must and one May, and the selection must fold them into a single Must row.
  NodeId inner = b.add(spec(NodeKind::unit("block", "impl")));
  NodeId phase = b.add(spec(NodeKind::phase("macro")), {inner});
  NodeId m = b.add(named_unit("m", "module"), {phase});
  Term t = b.seal(m);
  ScopeGraph g = derive_scope_graph(t);
  EXPECT_EQ(unit_certainty(t, g, m), Certainty::Must);
  EXPECT_EQ(unit_certainty(t, g, inner), Certainty::May);  // below an unexpanded phase
  UnitSelection s = select_units(sel("\"src/**\""), t, g, walk_of({"src/a.rs"}));
  EXPECT_EQ(texts(s), (std::vector<std::string>{"src/a.rs::m Must"}));
  EXPECT_EQ(s.hidden, (std::vector<HiddenPart>{{"src/a.rs", HiddenCause::Phase}}));
}

// src/a.rs: a file unit over "x" (struct) and "x" (fn), which share a locator; module m
// holding a nameless block (which takes m's locator) below a phase, and an anonymous unit;
// fn "y" with an attribute; and a hole.
Term shared_locator_term() {
  Build b;
  NodeId x_struct = b.add(named_unit("x", "struct"));
  NodeId x_fn = b.add(named_unit("x"));
  NodeId block = b.add(spec(NodeKind::unit("block", "impl")));
  NodeId phase = b.add(spec(NodeKind::phase("macro")), {block});
  NodeId anon = b.add(spec(NodeKind::anon("closure")));
  NodeId m = b.add(named_unit("m", "module"), {phase, anon});
  NodeId y = b.add(named_unit("y").with_attr("vis", AttrValue::string("pub")));
  NodeId hole = b.add(spec(NodeKind::hole("parse-error")));
  // The child order matters: the struct comes before the fn, which makes it the first unit
  // declared at "src/a.rs::x".
  return b.seal(b.add(spec(NodeKind::unit("file", "impl")), {x_struct, x_fn, m, y, hole}));
}

TEST(SelectUnitNodes, GivesSelectUnitsResultsWithTheFirstDeclaredNodeOfEachLocator) {
  const Term t = shared_locator_term();
  const ScopeGraph g = derive_scope_graph(t);
  const auto files = walk_of({"src/a.rs"});
  // An independent reference for the expected node: it scans the declared nodes from the front and
  // takes the first with an equal locator. NodeId{0} only lets the test go on after a failure is
  // recorded.
  const auto first_declared = [&t](const Locator& locator) {
    for (const auto& [loc, node] : t.declared_nodes()) {
      if (loc == locator) return node;
    }
    ADD_FAILURE() << "no declared unit " << locator.text();
    return NodeId{0};
  };
  for (const char* text : {"\"src/**\"", "\"lib/**\"", "\"src/a.rs\" & kind(fn)", "kind(block)", "kind(struct, block)",
                           "!kind(struct)", "\"src/a.rs::x\"", "\"src/a.rs::m\"", "\"src/a.rs::{0}\"",
                           "\"src/a.rs::m.**\"", "\"src/**::x\" | kind(closure)", "attr(vis = pub)", "lang(rust) & !\"src/a.rs::y\"",
                           "lang(python)"}) {
    SCOPED_TRACE(text);
    const walk::Selector selector = sel(text);
    const UnitSelection units = select_units(selector, t, g, files);
    const UnitNodeSelection nodes = select_unit_nodes(selector, t, g, files);
    // Equal sizes are required before going on, because the loop indexes both lists with the same
    // i.
    ASSERT_EQ(nodes.matches.size(), units.matches.size());
    for (std::size_t i = 0; i < units.matches.size(); ++i) {
      EXPECT_EQ(nodes.matches[i].locator, units.matches[i].locator);
      EXPECT_EQ(nodes.matches[i].certainty, units.matches[i].certainty);
      EXPECT_EQ(nodes.matches[i].node, first_declared(units.matches[i].locator));
    }
    EXPECT_EQ(nodes.hidden, units.hidden);
  }
  EXPECT_TRUE(select_unit_nodes(sel("\"**\""), t, g, walk_of({"src/b.rs"})).matches.empty());
}

TEST(SelectUnitNodes, AUnitNamedThroughALaterNodeOfItsLocatorKeepsItsFirstNode) {
  const Term t = shared_locator_term();
  const ScopeGraph g = derive_scope_graph(t);
  const auto files = walk_of({"src/a.rs"});
  // The kind is read from the returned node, not from the selector, so each row reveals which of
  // the units sharing a locator was chosen.
  const auto kinds = [&](const char* text) {
    std::vector<std::string> out;
    for (const UnitNodeMatch& m : select_unit_nodes(sel(text), t, g, files).matches) {
      out.push_back(m.locator.text() + " " + std::string(t.node(m.node).kind().first()) + " " +
                    std::string(certainty_word(m.certainty)));
    }
    return out;
  };
  // Only the fn "x" and the nameless block are selected; each row names the unit that
  // declared the locator first.
  EXPECT_EQ(kinds("\"src/a.rs\" & kind(fn)"), (std::vector<std::string>{"src/a.rs::x struct Must", "src/a.rs::y fn Must"}));
  // The node and the certainty come from different units: the row names the module, which is Must
  // by itself, but stays May because only the block below the phase was selected.
  EXPECT_EQ(kinds("kind(block)"), (std::vector<std::string>{"src/a.rs::m module May"}));
  EXPECT_EQ(kinds("\"src/a.rs::x\""), (std::vector<std::string>{"src/a.rs::x struct Must"}));
}

struct AttrCase {
  const char* selector;
  const char* value;  // the unit's "vis" / "size" attribute; nullptr: none
  // Expected outcome: 2 when the comparison holds, 1 when it cannot be decided, 0 when it fails.
  std::uint8_t level;
};

TEST(MatchSelectorOnUnit, AttributeComparisons) {
  // "visibility" reads the "vis" attribute, and pub and public count as equal. Ordering needs
  // plain numbers: " 10 " passes <= 10 with its blanks ignored and 12 fails, while "8ms" and "x"
  // stay undecided at 1. Equality does decide on such text, so "eight" != 8 gives 2, and ~ matches
  // a pattern, so "1*" accepts 123 but not 23.
  const AttrCase cases[] = {
      {"attr(visibility = public)", "pub", 2},
      {"attr(vis = \"public\")", "public", 2},
      {"attr(vis != pub)", "crate", 2},
      {"attr(visibility)", "crate", 2},
      {"attr(size <= 10)", "8ms", 1},
      {"attr(size <= 10)", "8", 2},
      {"attr(size <= 10)", " 10 ", 2},
      {"attr(size <= 10)", "12", 0},
      {"attr(size <= 10)", "x", 1},
      {"attr(size = 8)", "8", 2},
      {"attr(size = 8)", "8.5", 0},
      {"attr(size != 8)", "eight", 2},
      {"attr(size ~ \"1*\")", "123", 2},
      {"attr(size ~ \"1*\")", "23", 0},
      {"attr(size = big)", "big", 2},
      {"attr(missing)", nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.selector);
    Build b;
    NodeSpec u = named_unit("f");
    // The value is stored under both names, so a case can query either one; a null value leaves
    // the unit without attributes.
    if (c.value) {
      u.attributes.emplace("vis", AttrValue::string(c.value));
      u.attributes.emplace("size", AttrValue::string(c.value));
    }
    Term t = b.seal(b.add(std::move(u)));
    EXPECT_EQ(match_selector_on_unit(sel(c.selector), unit_context(t, t.root())).level(), c.level);
  }
}

TEST(MatchSelectorOnUnit, AttributesFromAttrChildrenAndUnprovidedAttributes) {
  Build b;
  NodeId lit = b.add(spec(NodeKind::lit("string", "2021")));
  NodeId edition = b.add(spec(NodeKind::attr("edition")), {lit});
  // An attr node without a child literal compares equal to true, whereas edition takes its value
  // from its literal.
  NodeId flag = b.add(spec(NodeKind::attr("test")));
  NodeId list = b.add(named_unit("g").with_attr("tags", AttrValue::list({})));
  NodeId f = b.add(named_unit("f"), {edition, flag, list});
  Term t = b.seal(f);
  auto level = [&](const char* s, NodeId n) { return match_selector_on_unit(sel(s), unit_context(t, n)).level(); };
  EXPECT_EQ(level("attr(edition = 2021)", f), 2);
  EXPECT_EQ(level("attr(test = true)", f), 2);
  // The empty list exists, so the bare attr(tags) test gives 2, but comparing it with x cannot be
  // decided and gives 1.
  EXPECT_EQ(level("attr(tags = x)", list), 1);
  EXPECT_EQ(level("attr(tags)", list), 2);
  EXPECT_EQ(level("attr(other)", f), 0);
  EXPECT_EQ(level("!attr(other) & lang(rust)", f), 2);

  Build nb;
  // Marking attributes as not provided turns a missing one from a definite 0, as for attr(other)
  // above, into an undecided 1.
  Term unprovided = nb.seal(nb.add(named_unit("f").with_attr("ir.attrs_provided", AttrValue::boolean(false))));
  EXPECT_EQ(match_selector_on_unit(sel("attr(other)"), unit_context(unprovided, unprovided.root())).level(), 1);
}

TEST(ResolveTermOwner, CandidatesFollowUnitCertaintyAndHiddenParts) {
  Build b;
  NodeId f = b.add(named_unit("f"));
  // Only f lies below the phase, so the same clause owns f as a may and its sibling g as a must.
  NodeId phase = b.add(spec(NodeKind::phase("macro")), {f});
  NodeId g = b.add(named_unit("g"));
  NodeId root = b.add(spec(NodeKind::unit("file", "impl")), {phase, g});
  Term t = b.seal(root);
  ScopeGraph graph = derive_scope_graph(t);
  const std::vector<walk::OwnsClause> owns = {{walk::EntityName{"core"}, sel("\"src/**\"")}};

  auto owner_f = resolve_term_owner(owns, t, graph, *t.locator(f));
  ASSERT_TRUE(owner_f.has_value());
  ASSERT_EQ(owner_f->candidates.size(), 1u);
  EXPECT_EQ(owner_f->candidates[0].certainty, walk::kMayCertainty);
  EXPECT_TRUE(owner_f->unseen);  // the open phase hides part of the file

  auto owner_g = resolve_term_owner(owns, t, graph, *t.locator(g));
  ASSERT_TRUE(owner_g.has_value());
  EXPECT_EQ(owner_g->candidates[0].certainty, walk::kMustCertainty);

  // The clause covers the whole file, yet the lookup gives no owner because no unit is declared at
  // h.
  EXPECT_FALSE(resolve_term_owner(owns, t, graph, Locator{"src/a.rs", {LocatorSegment::named("h")}, {}}));
}

// The one-pass form gives every locator the owner the single lookup gives it, in pre-order
// of the locator's first unit; units sharing a locator pool their candidates, also when
// they differ.
TEST(ResolveTermOwner, OnePassMatchesTheSingleLookupForEveryLocator) {
  Build b;
  NodeId f = b.add(named_unit("f"));
  NodeId phase = b.add(spec(NodeKind::phase("macro")), {f});
  NodeId g1 = b.add(named_unit("g"));
  // Shares its locator with g1 but sits below a phase, so the two contribute with different
  // certainties.
  NodeId g2 = b.add(named_unit("g"));
  NodeId late = b.add(spec(NodeKind::phase("macro")), {g2});
  NodeId root = b.add(spec(NodeKind::unit("file", "impl")), {phase, g1, late});
  Term t = b.seal(root);
  ScopeGraph graph = derive_scope_graph(t);
  // Both clauses cover every unit in the file, so the pooled g gets two clauses times two units,
  // making 4 candidates.
  const std::vector<walk::OwnsClause> owns = {{walk::EntityName{"core"}, sel("\"src/**\"")},
                                              {walk::EntityName{"other"}, sel("\"src/a.rs\"")}};

  const std::vector<TermUnitOwner> all = resolve_term_owners(owns, t, graph);
  std::vector<NodeId> firsts;
  for (const TermUnitOwner& unit : all) {
    firsts.push_back(unit.node);
    const Locator locator = *t.locator(unit.node);
    auto single = resolve_term_owner(owns, t, graph, locator);
    ASSERT_TRUE(single.has_value()) << locator.text();
    EXPECT_EQ(unit.owner.candidates, single->candidates) << locator.text();
    EXPECT_EQ(unit.owner.resolution, single->resolution) << locator.text();
    EXPECT_EQ(unit.owner.unseen, single->unseen) << locator.text();
    EXPECT_EQ(unit.owner.may_only, single->may_only) << locator.text();
  }
  std::vector<NodeId> expected;
  // g2 is left out because its locator already has a row through g1.
  for (NodeId n : {root, f, g1}) {
    if (t.locator(n)) expected.push_back(n);
  }
  EXPECT_EQ(firsts, expected);
  const auto g = std::find_if(all.begin(), all.end(), [&](const TermUnitOwner& u) { return u.node == g1; });
  // Stops the test before g is dereferenced if no row was found.
  ASSERT_NE(g, all.end());
  // Both clauses, as a must for the first unit and a may for the one under the phase.
  EXPECT_EQ(g->owner.candidates.size(), 4u);
}

TEST(ParseAttrQuantity, SplitsNumberAndUnit) {
  // Outer blanks and the gap before the unit are dropped. Text without a number is refused, and so
  // is a second decimal point, rather than reading 1.2 and treating the rest as a unit.
  auto q = parse_attr_quantity("  12.5 KiB ");
  ASSERT_TRUE(q);
  EXPECT_EQ(q->number, 12.5);
  EXPECT_EQ(q->unit, "KiB");
  EXPECT_FALSE(parse_attr_quantity("ms"));
  EXPECT_FALSE(parse_attr_quantity("1.2.3"));
}

TEST(DeclaredNodes, ListsUnitsInPreOrder) {
  auto fx = ModulesFixture::make(true, false);
  std::vector<std::string> locs;
  for (const auto& [loc, node] : fx.term.declared_nodes()) locs.push_back(loc.text());
  // Parents precede their children here although the fixture adds children first, so the order
  // comes from the tree and not from insertion.
  EXPECT_EQ(locs, (std::vector<std::string>{"src/a.rs", "src/a.rs::a", "src/a.rs::a.b", "src/a.rs::c",
                                            "src/a.rs::c.b", "src/a.rs::b"}));
}

}  // namespace
}  // namespace tolv::ir
