/*
 * Builds small terms, seals them and compares the printed text and digests with exact
 * expectations. Nodes are added from the leaves up, because a parent takes the ids of its
 * children, and `seal` turns the result into a Term. `print_subtree` shows everything below a
 * node, while `print_term` shows one facet or refuses with the FacetDigest that gives the reason.
 * `facet_digest` hashes the facet's text after a tag, so a change in the printed form changes
 * digests as well. In the text, `#n` is a bound name by level, a quoted name is free and `_` is a
 * free name blanked by the contract facet.
 */
#include "tolv/ir/print.hpp"

#include <gtest/gtest.h>

#include "term_fixture.hpp"

namespace tolv::ir {
namespace {

using testing::Build;
using testing::named_unit;
using testing::spec;

// The `ir.facet` mark puts a child of a unit into the Sig facet; an unmarked child such as a call
// or region goes to Body. Comments and doc attributes are kept out of Sig even when marked.
NodeSpec sig_marked(NodeKind kind) {
  return NodeSpec(std::move(kind)).with_attr("ir.facet", AttrValue::string("sig"));
}

// Turns a refusal into fixed text so that a mismatch prints readably. The reason is lost, so tests
// that care about it read `error()` themselves.
std::string text_of(const base::Result<std::string, FacetDigest>& r) {
  return r ? *r : std::string("<refused>");
}

// A function unit f with binder T below module m, with one child of every facet.
struct FnFixture {
  Term term;
  // These ids mean something only together with the `term` beside them; each call must take both
  // from the same fixture.
  NodeId f, m, body;

  // `origin_shift` moves the source spans of f, T and u32 and nothing else: with 100 they start at
  // 100, 101 and 102. `dialect` is set on f alone, so its children then differ from it.
  static FnFixture make(text::TextSize origin_shift = 0, std::optional<std::string> dialect = {}) {
    Build b;
    auto at = [&](text::TextSize s) { return Origin::span(text::FileId(0), s + origin_shift, s + origin_shift + 1); };
    NodeId t = b.add(NodeSpec(NodeKind::ref("T"), at(1)));
    NodeId u32 = b.add(NodeSpec(NodeKind::ref("u32"), at(2)));
    NodeId sig = b.add(sig_marked(NodeKind::group(GroupOrder())), {t, u32});
    NodeId prose = b.add(spec(NodeKind::lit("prose", "Adds.")));
    NodeId doc = b.add(spec(NodeKind::attr("doc")), {prose});
    NodeId note = b.add(spec(NodeKind::comment("note")));
    NodeId test = b.add(spec(NodeKind::lit("string", "test")));
    NodeId cfg = b.add(spec(NodeKind::attr("cfg")), {test});
    NodeId g = b.add(spec(NodeKind::ref("g")));
    NodeId t2 = b.add(spec(NodeKind::ref("T")));
    NodeId s = b.add(spec(NodeKind::lit("string", "x\ny")));
    NodeId body = b.add(spec(NodeKind::apply("call")), {g, t2, s});
    // This binder is what turns both references to T into `#0`; u32 and g have no binder and stay
    // free.
    NodeSpec fs = named_unit("f").with_binders({"T"});
    // An ordinary attribute, printed by the attr facet. The `ir.qualifier` below is treated
    // differently: it appears as `q=` in the unit's header and not in the attribute list.
    fs.attributes.emplace("vis", AttrValue::string("pub"));
    fs.attributes.emplace("ir.qualifier", AttrValue::string("impl X"));
    fs.origin = at(0);
    if (dialect) fs.dialect = dialect;
    NodeId f = b.add(std::move(fs), {sig, doc, note, cfg, body});
    NodeId m = b.add(named_unit("m", "module"), {f});
    NodeId root = b.add(spec(NodeKind::unit("file", "impl")), {m});
    return FnFixture{b.seal(root), f, m, body};
  }
};

TEST(PrintSubtree, PrintsEveryChildWithLanguageElidedBelowTheTop) {
  FnFixture fx = FnFixture::make();
  // `@rust` appears once, on the top node, since the children share its language. `\1` is the
  // number of binders, and `vis` does not show in a subtree print.
  EXPECT_EQ(print_subtree(fx.term, fx.f),
            R"((unit "fn" "declaration" @rust name="f" q="impl X" \1 )"
            R"((group "sequence" (ref #0) (ref "u32")) )"
            R"((attr "doc" (lit "prose" "Adds.")) (comment "note") )"
            R"((attr "cfg" (lit "string" "test")) )"
            R"((apply "call" (ref "g") (ref #0) (lit "string" "x\ny"))))");
  // Started below the binder, T is free.
  EXPECT_EQ(print_subtree(fx.term, fx.body),
            R"((apply "call" @rust (ref "g") (ref "T") (lit "string" "x\ny")))");
}

TEST(PrintTerm, EachFacetSelectsItsChildren) {
  // Each child of f lands in one facet at most: the marked group in Sig, the call in Body, the doc
  // attribute in Doc and cfg in Attr. The comment appears in none. Contract reuses the signature
  // but drops name and qualifier and blanks the free `u32`, while T keeps its level `#0`.
  FnFixture fx = FnFixture::make();
  struct Case {
    Facet facet;
    const char* text;
  };
  const Case cases[] = {
      {Facet::Sig,
       R"((unit "fn" "declaration" @rust name="f" q="impl X" \1 (group "sequence" (ref #0) (ref "u32"))))"},
      {Facet::Body, R"((body (apply "call" (ref "g") (ref #0) (lit "string" "x\ny"))))"},
      {Facet::Doc, R"((doc (attr "doc" (lit "prose" "Adds."))))"},
      {Facet::Attr, R"((attr {vis="pub"} (attr "cfg" (lit "string" "test"))))"},
      {Facet::Contract, R"((unit "fn" "declaration" @rust \1 (group "sequence" (ref #0) (ref _))))"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(facet_word(c.facet));
    EXPECT_EQ(text_of(print_term(fx.term, fx.f, c.facet)), c.text);
  }
}

TEST(PrintTerm, EmptyUnitHasHeaderOnlySigAndAbsentOtherFacets) {
  Build b;
  NodeId leaf = b.add(named_unit("f"));
  // `ir.attrs_provided` is not expected in the printed list, so `x` alone has to bring the attr
  // facet into being.
  NodeId lonely_attr = b.add(spec(NodeKind::unit("key", "declaration"))
                                 .with_attr("x", AttrValue::integer(1))
                                 .with_attr("ir.attrs_provided", AttrValue::boolean(true)));
  NodeId ref = b.add(spec(NodeKind::ref("x")));
  NodeId root = b.add(spec(NodeKind::group(GroupOrder())), {leaf, lonely_attr, ref});
  Term t = b.seal(root);
  // A unit without children still has a signature, made of its header; the facets that would need
  // content are absent instead of empty.
  EXPECT_EQ(text_of(print_term(t, leaf, Facet::Sig)), R"((unit "fn" "declaration" @rust name="f"))");
  EXPECT_EQ(text_of(print_term(t, leaf, Facet::Contract)), R"((unit "fn" "declaration" @rust))");
  for (Facet f : {Facet::Body, Facet::Doc, Facet::Attr}) {
    auto r = print_term(t, leaf, f);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), FacetDigest::absent());
    EXPECT_EQ(facet_digest(t, leaf, f), FacetDigest::absent());
  }
  // Ordinary attributes alone make an attr facet.
  EXPECT_EQ(text_of(print_term(t, lonely_attr, Facet::Attr)), "(attr {x=1})");
  // A ref and a group have no facets at all, not even the header-only Sig that the empty unit has.
  for (Facet f : kAllFacets) {
    EXPECT_EQ(facet_digest(t, ref, f), FacetDigest::absent());
    EXPECT_EQ(facet_digest(t, root, f), FacetDigest::absent());
  }
}

TEST(PrintTerm, BindersOfEnclosingAnonAreLevelsButFreeInSubtree) {
  Build b;
  NodeId x = b.add(spec(NodeKind::ref("x")));
  NodeId y = b.add(spec(NodeKind::ref("y")));
  // Levels count from the outermost binder inward: the outer x is 0, then y is 1 and x is 2 here.
  // The body therefore prints `#2` for x and `#1` for y. The count includes binders above the
  // printed node, so the outer one takes up a level even though it is not shown.
  NodeId inner = b.add(spec(NodeKind::anon("closure")).with_binders({"y", "x"}), {x, y});
  NodeId outer = b.add(spec(NodeKind::anon("fn")).with_binders({"x"}), {inner});
  Term t = b.seal(outer);
  // The inner x shadows the outer one: innermost binding wins.
  EXPECT_EQ(text_of(print_term(t, inner, Facet::Body)), "(body (ref #2) (ref #1))");
  EXPECT_EQ(print_subtree(t, outer),
            R"((anon "fn" @rust \1 (anon "closure" \2 (ref #2) (ref #1))))");
  // `print_subtree` starts with no binders in scope, so the same x that is `#2` inside its closure
  // is a free name when printed alone.
  EXPECT_EQ(print_subtree(t, x), R"((ref @rust "x"))");
  EXPECT_EQ(text_of(print_term(t, inner, Facet::Contract)), R"((anon "closure" @rust \2))");
}

TEST(PrintTerm, BindBindersReachOnlyTheFirstChild) {
  Build b;
  NodeId x1 = b.add(spec(NodeKind::ref("x")));
  NodeId first = b.add(spec(NodeKind::anon("fn")), {x1});
  NodeId x2 = b.add(spec(NodeKind::ref("x")));
  NodeId second = b.add(spec(NodeKind::anon("fn")), {x2});
  // A bind's names cover its first child, the thing bound, and not the later ones. The x in
  // `second` stays free although the two children are built alike.
  NodeId bind = b.add(spec(NodeKind::bind("mount", "prefix")).with_binders({"x"}), {first, second});
  Term t = b.seal(bind);
  EXPECT_EQ(print_subtree(t, bind),
            R"((bind "mount" "prefix" @rust \1 (anon "fn" (ref #0)) (anon "fn" (ref "x"))))");
  // Printing from inside the first child still finds the binder on the enclosing bind.
  EXPECT_EQ(text_of(print_term(t, first, Facet::Body)), "(body (ref #0))");
  EXPECT_EQ(text_of(print_term(t, second, Facet::Body)), R"((body (ref "x")))");
}

TEST(PrintTerm, CommentsAndDocAttributesStayOutOfOtherFacets) {
  Build b;
  NodeId c1 = b.add(spec(NodeKind::comment("sig note")));
  NodeId d1 = b.add(spec(NodeKind::attr("doc")));
  NodeId r = b.add(spec(NodeKind::ref("r")));
  NodeId sig = b.add(sig_marked(NodeKind::group(GroupOrder())), {c1, d1, r});
  // The mark does not override the kind: this comment must stay out of the signature.
  NodeId c2 = b.add(sig_marked(NodeKind::comment("marked comment")));
  NodeId s = b.add(spec(NodeKind::lit("string", "s")));
  NodeId d2 = b.add(spec(NodeKind::attr("doc")));
  // The doc attribute sits one level down inside the body, so leaving it out has to work at depth
  // and not just among the unit's direct children.
  NodeId blk = b.add(spec(NodeKind::region("unsafe")), {d2, s});
  NodeId f = b.add(named_unit("f"), {sig, c2, blk});
  Term t = b.seal(f);
  EXPECT_EQ(text_of(print_term(t, f, Facet::Sig)),
            R"((unit "fn" "declaration" @rust name="f" (group "sequence" (ref "r"))))");
  EXPECT_EQ(text_of(print_term(t, f, Facet::Body)), R"((body (region "unsafe" (lit "string" "s"))))");
  // The subtree print drops nothing: comments and doc attributes appear wherever they stand.
  EXPECT_EQ(print_subtree(t, f),
            R"((unit "fn" "declaration" @rust name="f" (group "sequence" (comment "sig note") )"
            R"((attr "doc") (ref "r")) (comment "marked comment") )"
            R"((region "unsafe" (attr "doc") (lit "string" "s"))))");
  // Doc attributes nested in the signature or body do not count as the unit's own documentation.
  EXPECT_EQ(facet_digest(t, f, Facet::Doc), FacetDigest::absent());
}

TEST(PrintSubtree, QuotesPayloadsAndByteStrings) {
  Build b;
  std::string tricky = "a\nb\xC3\xA9\t\"\\\x7f\xF0\x9F\x98\x80~\xFFz";
  NodeId lit = b.add(spec(NodeKind::lit("string", tricky)));
  // The length is given because the payload starts with a NUL byte, at which a plain C string
  // would end. Opaque payloads print as bytes, so \xff stays `\xff` and is not replaced.
  NodeId op = b.add(spec(NodeKind::opaque("depth-limit", std::string("\0a\"\\\xff~", 6))));
  NodeId grp = b.add(spec(NodeKind::group(GroupOrder::custom("my order"))), {lit, op});
  Term t = b.seal(grp);
  EXPECT_EQ(print_subtree(t, lit),
            R"((lit "string" "a\nb\u{e9}\u{9}\"\\\u{7f}\u{1f600}~\u{fffd}z" @rust))");
  EXPECT_EQ(print_subtree(t, op), R"((opaque "depth-limit" b"\x00a\"\\\xff~" @rust))");
  EXPECT_EQ(print_subtree(t, grp).substr(0, 23), R"((group "my order" @rust)");
}

TEST(PrintSubtree, LanguageAndDialectPrintWhereTheyChange) {
  // The default language is now qvrl. The child with the parent's language and dialect prints
  // neither. The child without the dialect repeats `@qvrl` to show the change, and the Python node
  // prints its own language.
  Build b("m.qvrl", "qvrl");
  NodeId same = b.add(spec(NodeKind::ref("a")).with_dialect(R"(quorvel="2")"));
  NodeId other = b.add(spec(NodeKind::ref("b")));
  NodeId py = b.add(spec(NodeKind::syntax("python", "call", 2)).with_language(shared_text("python")));
  NodeId top = b.add(named_unit("e", "node").with_dialect(R"(quorvel="2")"), {same, other, py});
  Term t = b.seal(top);
  EXPECT_EQ(print_subtree(t, top),
            R"((unit "node" "declaration" @qvrl~"quorvel=\"2\"" name="e" (ref "a") )"
            R"((ref @qvrl "b") (python.call @python)))");
}

TEST(PrintTerm, AttributeListPrintsEveryValueKind) {
  Build b;
  // Keys go in as k, j and the unit's attributes as e down to a, so the sorted output cannot be
  // insertion order.
  AttrValue::Map map;
  map.emplace("k", AttrValue::boolean(false));
  map.emplace("j", AttrValue::integer(2));
  NodeId u = b.add(spec(NodeKind::unit("type", "declaration"))
                       .with_attr("e", AttrValue::map(std::move(map)))
                       .with_attr("d", AttrValue::list({AttrValue::integer(1), AttrValue::string("x"),
                                                        AttrValue::list({})}))
                       .with_attr("c", AttrValue::string("q\""))
                       .with_attr("b", AttrValue::integer(-5))
                       .with_attr("a", AttrValue::boolean(true))
                       .with_attr("ir.facet", AttrValue::string("sig")));
  Term t = b.seal(u);
  EXPECT_EQ(text_of(print_term(t, u, Facet::Attr)),
            R"((attr {a=true b=-5 c="q\"" d=[1 "x" []] e={j=2 k=false}}))");
}

TEST(FacetDigest, HolesAndOpaqueRegionsBlockExactDigests) {
  Build b;
  NodeId op = b.add(spec(NodeKind::opaque("no-adapter", "xyz")));
  NodeId sig = b.add(sig_marked(NodeKind::group(GroupOrder())), {op});
  NodeId hole = b.add(spec(NodeKind::hole("parse-error")));
  NodeId blk = b.add(spec(NodeKind::region("r")), {hole});
  NodeId f = b.add(named_unit("f"), {sig, blk});
  Term t = b.seal(f);
  // An opaque region leaves the signature exact yet denies the contract. The hole in the unmarked
  // region denies the body, and `print_term` refuses with the same value that `facet_digest`
  // returns.
  EXPECT_TRUE(facet_digest(t, f, Facet::Sig).is_exact());
  EXPECT_EQ(facet_digest(t, f, Facet::Contract), FacetDigest::has_hole());
  EXPECT_EQ(facet_digest(t, f, Facet::Body), FacetDigest::has_hole());
  auto r = print_term(t, f, Facet::Body);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), FacetDigest::has_hole());
}

TEST(FacetDigest, MatchesReferenceBlake3OverTaggedText) {
  FnFixture fx = FnFixture::make();
  // Digests computed independently with the BLAKE3 reference implementation over the
  // tag's u64-LE length, the tag, and the facet text of the fixture.
  struct Case {
    Facet facet;
    const char* hex;
  };
  const Case cases[] = {
      {Facet::Sig, "091a0b8f8a56f323d639d509e25adb8a73ff48861991535aedcda667c633049a"},
      {Facet::Body, "2bff746e532569236fbe5b04b759cef21b79cbe96689ffb7ec8b3ffd2d9b1b66"},
      {Facet::Contract, "6f60f736b505665d168d926acfd00855955c57f50039f7a9def382aa40abd44e"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(facet_word(c.facet));
    FacetDigest d = facet_digest(fx.term, fx.f, c.facet);
    // The digest is read only after this check, since a facet may instead be absent or have a
    // hole.
    ASSERT_TRUE(d.is_exact());
    EXPECT_EQ(base::to_hex(d.digest()), c.hex);
  }
  // The tag is hashed ahead of the text and differs by facet, so equal text in two facets does not
  // give equal digests. Changing the tag changes every exact digest.
  EXPECT_EQ(facet_tag(Facet::Sig), "tolv-ir/2/sig");
}

TEST(FacetDigest, IgnoresOriginsButSeesDialects) {
  FnFixture a = FnFixture::make();
  FnFixture moved = FnFixture::make(100);
  FnFixture dialected = FnFixture::make(0, std::string("edition2021"));
  for (Facet f : kAllFacets) {
    SCOPED_TRACE(facet_word(f));
    EXPECT_EQ(facet_digest(a.term, a.f, f), facet_digest(moved.term, moved.f, f));
    // Without this the comparison above could hold merely because both sides are absent.
    EXPECT_TRUE(facet_digest(a.term, a.f, f).is_exact());
  }
  EXPECT_NE(facet_digest(a.term, a.f, Facet::Sig), facet_digest(dialected.term, dialected.f, Facet::Sig));
  // The body's children now differ from the unit in dialect, so they print a language.
  EXPECT_EQ(text_of(print_term(dialected.term, dialected.f, Facet::Body)).substr(0, 28),
            R"((body (apply "call" @rust (r)");
}

// Every facet digest taken from one body print equals the digest of the facet printed on
// its own: free and bound names, declared names and qualifiers below a signature (which
// the contract facet leaves out), documentation inside attributes and bodies (which the
// doc and attr facets keep), comments, holes, dialects and `bind` scopes.
TEST(FacetDigest, DigestsFromOneBodyPrintEqualDigestsOfEachFacet) {
  Build b;
  auto leaf = [&](NodeKind k) { return b.add(spec(std::move(k))); };
  // A method g in impl X, whose signature holds a named unit and free and bound names.
  NodeId inner = b.add(NodeSpec(NodeKind::unit("type", "sig"))
                           .with_declared_name("Inner")
                           .with_attr("ir.qualifier", AttrValue::string("q\"x")),
                       {leaf(NodeKind::ref("T")), leaf(NodeKind::ref("Free"))});
  NodeId gsig = b.add(sig_marked(NodeKind::group(GroupOrder())),
                      {leaf(NodeKind::ref("self")), inner, leaf(NodeKind::comment("c")),
                       leaf(NodeKind::ref("u8"))});
  NodeId gdoc = b.add(spec(NodeKind::attr("doc")), {leaf(NodeKind::lit("str", "Docs."))});
  NodeId nested_doc = b.add(spec(NodeKind::attr("doc")), {leaf(NodeKind::lit("str", "in"))});
  NodeId gattr = b.add(spec(NodeKind::attr("cfg")), {nested_doc, leaf(NodeKind::lit("w", "test"))});
  NodeId plain_attr = b.add(spec(NodeKind::attr("inline")), {leaf(NodeKind::lit("w", "always"))});
  NodeId body_doc = b.add(spec(NodeKind::attr("doc")));
  // The first v is bound and the second free, so one body text contains both forms of the same
  // name.
  NodeId let = b.add(NodeSpec(NodeKind::bind("let", "")).with_binders({"v"}),
                     {leaf(NodeKind::ref("v")), leaf(NodeKind::ref("v"))});
  NodeId closure = b.add(NodeSpec(NodeKind::anon("closure")).with_binders({"a"}),
                         {leaf(NodeKind::ref("a")), leaf(NodeKind::ref("self"))});
  NodeId gbody = b.add(spec(NodeKind::apply("call")),
                       {leaf(NodeKind::ref("h")), body_doc, let, closure});
  // Levels on the way to g are 0 for the file's X, 1 for the impl's T and 2 for self, hence `#2`
  // and `#1` in the contract text at the end.
  NodeId g = b.add(NodeSpec(NodeKind::unit("method", "declaration"))
                       .with_declared_name("g")
                       .with_binders({"self"})
                       .with_attr("visibility", AttrValue::string("public"))
                       .with_attr("ir.qualifier", AttrValue::string("impl X")),
                   {gdoc, gattr, plain_attr, gsig, gbody});
  // A unit with a hole and one in another dialect, both with signatures.
  NodeId hsig = b.add(sig_marked(NodeKind::group(GroupOrder())), {leaf(NodeKind::hole("gap"))});
  NodeId holed = b.add(named_unit("holed"), {hsig, leaf(NodeKind::opaque("macro", "x\x01"))});
  NodeId dsig = b.add(sig_marked(NodeKind::group(GroupOrder())), {leaf(NodeKind::ref("T"))});
  // A doc attribute that also carries the sig mark, so that both ways of taking facets must settle
  // the clash alike.
  NodeId marked_doc = b.add(sig_marked(NodeKind::attr("doc")), {leaf(NodeKind::lit("str", "s"))});
  NodeId dialected =
      b.add(named_unit("d").with_dialect("2021"), {dsig, marked_doc, leaf(NodeKind::lit("n", "1"))});
  NodeId isig = b.add(sig_marked(NodeKind::group(GroupOrder())), {leaf(NodeKind::ref("X"))});
  NodeId impl = b.add(NodeSpec(NodeKind::unit("impl", "impl"))
                          .with_declared_name("X")
                          .with_binders({"T"})
                          .with_attr("implements", AttrValue::string("Tr")),
                      {isig, g, holed, dialected});
  NodeId root = b.add(NodeSpec(NodeKind::unit("file", "impl")).with_binders({"X"}), {impl});
  Term t = b.seal(root);

  // One print from the root serves the lookups for every node below it, whatever the node's depth
  // and the binders around it.
  const BodyTexts texts = print_body_texts(t, t.root());
  int compared = 0;
  for (std::uint32_t i = 0; i < t.node_count(); ++i) {
    const NodeId n{i};
    for (Facet f : kAllFacets) {
      SCOPED_TRACE(n.text() + " " + std::string(facet_word(f)));
      EXPECT_EQ(facet_digest(t, n, f, texts), facet_digest(t, n, f));
      // Counts exact digests only; the check after the loop keeps the test from passing on absent
      // or holed facets alone.
      if (facet_digest(t, n, f).is_exact()) ++compared;
    }
    // All five at once, with and without the body print, sort the children the same way.
    for (const BodyTexts* from : {&texts, static_cast<const BodyTexts*>(nullptr)}) {
      // The array follows the order of `kAllFacets`, which is how index f finds its counterpart
      // below. A null pointer makes the function work without a body print.
      const std::array<FacetDigest, 5> all = unit_facet_digests(t, n, from);
      for (std::size_t f = 0; f < 5; ++f) {
        SCOPED_TRACE(n.text() + " all " + std::string(facet_word(kAllFacets[f])));
        EXPECT_EQ(all[f], facet_digest(t, n, kAllFacets[f]));
      }
    }
  }
  EXPECT_GE(compared, 15);
  // The contract leaves out the nested name and qualifier and blanks the free names.
  EXPECT_EQ(text_of(print_term(t, g, Facet::Contract)),
            R"((unit "method" "declaration" @rust \1 (group "sequence" (ref #2) )"
            R"((unit "type" "sig" (ref #1) (ref _)) (ref _))))");
}

TEST(PrintTerm, MillionDeepChainPrintsAndDigestsWithoutRecursion) {
  constexpr std::uint32_t kDepth = 1'000'000;
  Build b;
  NodeId cur = b.add(spec(NodeKind::ref("x")));
  // Starting at 2 leaves room for the ref and the unit: 1 + 999,998 + 1 gives the million nodes
  // checked below. At this depth a recursive walk would risk running out of stack.
  for (std::uint32_t i = 2; i < kDepth; ++i) cur = b.add(spec(NodeKind::region("r")), {cur});
  NodeId unit = b.add(named_unit("f").with_binders({"x"}), {cur});
  Term t = b.seal(unit);
  ASSERT_EQ(t.node_count(), kDepth);

  const std::size_t regions = kDepth - 2;
  std::string expected = "(body";
  for (std::size_t i = 0; i < regions; ++i) expected += R"( (region "r")";
  expected += " (ref #0)";
  // The regions all close together after the innermost ref; one more parenthesis closes the body.
  expected.append(regions, ')');
  expected += ')';
  EXPECT_EQ(text_of(print_term(t, unit, Facet::Body)), expected);

  base::Blake3 h;
  // Rebuilds the digest by hand, framed tag first and then the text, to tie it to exactly what was
  // printed.
  h.update_framed("tolv-ir/2/body").update(expected);
  EXPECT_EQ(facet_digest(t, unit, Facet::Body), FacetDigest::exact(h.finalize()));
  const std::string subtree = print_subtree(t, cur);
  // The sizes agree by arithmetic. With R regions the body text has 13R + 15 characters. The
  // subtree loses `(body`, its closing parenthesis and a space, 7 in all, but gains 6 for ` @rust`
  // and 1 because the now free `"x"` is longer than `#0`.
  EXPECT_EQ(subtree.size(), expected.size());
  EXPECT_TRUE(subtree.starts_with(R"((region "r" @rust (region "r" (region)"));
}

}  // namespace
}  // namespace tolv::ir
