/*
 * Builds small terms by hand and checks the symbol view derived from them: references, parents,
 * kinds, visibility, signatures and digests. TermDraft takes nodes children first and seals them
 * under one file node, which uses up its builder, so a draft gives one term. build_symbol_view
 * then reads that term with a path and a dialect. Symbols and entries are compared by position,
 * entry i belonging to symbol i. The Markdown tests recompute subtree digests with a local helper,
 * which has to feed the hash in the same order as the view does.
 */
#include "tolv/symbols/view.hpp"

#include <gtest/gtest.h>

#include "tolv/ir/print.hpp"
#include "tolv/log/receiver.hpp"

namespace tolv::symbols {
namespace {

using ir::NodeId;
using ir::NodeKind;
using ir::NodeSpec;

// Builds a term bottom-up; `unit` nodes are named unless the name is empty.
class TermDraft {
 public:
  // The language does not choose the rules of the view; tests pass the dialect to
  // build_symbol_view themselves. The term's own path stays src/a.rs even where a test passes
  // docs/g.md, and the expected references follow the path passed to the view.
  explicit TermDraft(std::string language = "rust") : b_("src/a.rs", std::move(language)) {}

  // Children must have been added before, since they are given by id. A refused node is recorded
  // as a failure without ending the test, and a default id stands in for it so that the draft can
  // go on.
  NodeId add(NodeSpec s, std::vector<NodeId> children = {}) {
    auto r = b_.add_node(std::move(s), std::move(children));
    EXPECT_TRUE(r) << r.error().message();
    return r ? *r : NodeId{};
  }
  NodeId unit(std::string kind, std::string name, std::vector<NodeId> children = {},
              std::vector<std::pair<std::string, std::string>> attrs = {}) {
    NodeSpec s(NodeKind::unit(std::move(kind), "declaration"));
    if (!name.empty()) s.declared_name = std::move(name);
    // When a key is given twice, the later pair wins.
    for (auto& [k, v] : attrs) s.attributes.insert_or_assign(k, ir::AttrValue::string(v));
    return add(std::move(s), std::move(children));
  }
  // The file unit made here becomes the root, so it adds one to node counts such as by_node. It
  // has to be added before the builder is moved out, and nothing can be added to the draft after
  // that.
  ir::Term seal(std::vector<NodeId> top) {
    NodeId root = add(NodeSpec(NodeKind::unit("file", "impl")), std::move(top));
    auto t = ir::seal_term(std::move(b_), root);
    EXPECT_TRUE(t) << t.error().message();
    return std::move(t).value();
  }

 private:
  ir::TermBuilder b_;
};

// Keeps the order of the view, so comparing the result checks the order of the symbols as well as
// their names.
std::vector<std::string> texts(const SymbolView& v) {
  std::vector<std::string> out;
  for (const ViewSymbol& s : v.symbols) out.push_back(s.symref.text());
  return out;
}

TEST(SymbolView, NoAdapterDialectMapsOnlyTheRoot) {
  TermDraft d;
  ir::Term t = d.seal({d.unit("function", "f")});
  SymbolView v = build_symbol_view(t, "src/a.rs", ViewDialect::NoAdapter);
  EXPECT_TRUE(v.symbols.empty());
  EXPECT_TRUE(v.entries.empty());
  // The one mapped node is the root; the function f has neither a symbol nor a mapping.
  ASSERT_EQ(v.by_node.size(), 1u);
  EXPECT_EQ(*v.symref_of(t.root()), Symref::path("src/a.rs"));
}

TEST(SymbolView, RepeatedPathsGetDupSuffixesInOrder) {
  TermDraft d;
  ir::Term t = d.seal({d.unit("function", "f"), d.unit("function", "f"), d.unit("function", "f")});
  SymbolView v = build_symbol_view(t, "src/a.rs", ViewDialect::Rust);
  EXPECT_EQ(texts(v),
            (std::vector<std::string>{"src/a.rs::f", "src/a.rs::f[dup2]", "src/a.rs::f[dup3]"}));
  ASSERT_EQ(v.entries.size(), 3u);
  // Three functions and the file root.
  EXPECT_EQ(v.by_node.size(), 4u);
}

TEST(SymbolView, ImplMembersAreNamedAfterTheBareTypeAndSplitByTrait) {
  // The two rounds differ only in whether the methods carry an implements attribute; the impl
  // units are the same in both.
  for (bool with_implements : {true, false}) {
    TermDraft d;
    auto member = [&](const char* trait) {
      std::vector<std::pair<std::string, std::string>> attrs;
      if (with_implements) attrs.emplace_back("implements", trait);
      return d.unit("method", "fmt", {}, attrs);
    };
    NodeId m1 = member("Display");
    NodeId i1 = d.unit("impl", "T", {m1}, {{"ir.qualifier", "Display"}});
    NodeId m2 = member("Debug");
    NodeId i2 = d.unit("impl", "T", {m2}, {{"ir.qualifier", "Debug"}});
    ir::Term t = d.seal({i1, i2});
    SymbolView v = build_symbol_view(t, "src/a.rs", ViewDialect::Rust);
    // With the attribute the trait enters the member's path and keeps the two fmt methods apart.
    // Without it both are T.fmt, so the second becomes T.fmt[dup2]. The impl units take their
    // trait from ir.qualifier in either round.
    if (with_implements) {
      EXPECT_EQ(texts(v),
                (std::vector<std::string>{"src/a.rs::T[Display]", "src/a.rs::T[Display].fmt",
                                          "src/a.rs::T[Debug]", "src/a.rs::T[Debug].fmt"}));
    } else {
      EXPECT_EQ(texts(v),
                (std::vector<std::string>{"src/a.rs::T[Display]", "src/a.rs::T.fmt",
                                          "src/a.rs::T[Debug]", "src/a.rs::T.fmt[dup2]"}));
    }
    ASSERT_EQ(v.symbols.size(), 4u);
    EXPECT_EQ(v.symbols[1].kind, SymbolKind::Method);
    // The parent is the impl's own reference, T[Display], even in the round where the member's
    // path reads T.fmt and so does not begin with it.
    EXPECT_EQ(v.symbols[1].parent, v.symbols[0].symref);
    // No struct T in the file: the impl is public.
    EXPECT_EQ(v.symbols[0].visibility, Visibility::Public);
    // The method has no visibility attribute and counts as private, although its impl is public.
    EXPECT_EQ(v.symbols[1].visibility, Visibility::Private);
  }
}

TEST(SymbolView, ImplVisibilityFollowsTheTypeDeclaredInTheFile) {
  TermDraft d;
  NodeId s = d.unit("struct", "T");
  NodeId i = d.unit("impl", "T", {}, {{"ir.qualifier", "Clone"}});
  NodeId e = d.unit("enum", "E", {}, {{"visibility", "crate"}});
  NodeId j = d.unit("impl", "E");
  ir::Term t = d.seal({s, i, e, j});
  SymbolView v = build_symbol_view(t, "src/a.rs", ViewDialect::Rust);
  ASSERT_EQ(v.symbols.size(), 4u);
  // Index 1 is the impl of T. The struct is in the file without a visibility attribute, so it is
  // private and the impl follows it. Index 3 is the impl of E, which takes crate from the enum.
  EXPECT_EQ(v.symbols[1].visibility, Visibility::Private);
  EXPECT_EQ(v.symbols[3].visibility, Visibility::Crate);
}

TEST(SymbolView, UnnamedAndAnonymousUnitsShapePaths) {
  TermDraft d;
  NodeId inner = d.unit("block", "");
  NodeId m = d.unit("module", "m", {inner});
  NodeId top_unnamed = d.unit("block", "");
  NodeId g = d.unit("function", "g");
  NodeId anon = d.add(NodeSpec(NodeKind::anon("closure")), {g});
  NodeId f = d.unit("function", "f", {anon});
  ir::Term t = d.seal({m, top_unnamed, f});
  SymbolView v = build_symbol_view(t, "src/a.rs", ViewDialect::Rust);
  // The unnamed block inside m borrows the name of its parent and becomes m.m, while the one at
  // the top has no name to borrow and gives no symbol. The closure adds no segment, so g is f.g
  // and has f as its parent.
  EXPECT_EQ(texts(v), (std::vector<std::string>{"src/a.rs::m", "src/a.rs::m.m", "src/a.rs::f",
                                                "src/a.rs::f.g"}));
  EXPECT_EQ(v.symbols[3].parent, v.symbols[2].symref);
}

TEST(SymbolView, SignatureNeedsValidSelfKindAndArity) {
  // expected is the arity; no value means that the symbol has no signature at all, not one with an
  // arity of zero.
  struct Case {
    const char* self_kind;
    const char* arity;
    std::optional<std::uint64_t> expected;
  };
  // A leading plus is accepted, so +2 gives 2, but a lone plus, a minus or a trailing letter is
  // not. The largest arity is 18446744073709551615, which is 2^64 - 1; a number above it drops the
  // signature instead of wrapping or being capped. The word mut is no self kind, so its valid
  // arity does not help.
  const Case cases[] = {
      {"ref", "+2", 2},
      {"value", "0", 0},
      {"ref", "-1", std::nullopt},
      {"ref", "2a", std::nullopt},
      {"ref", "+", std::nullopt},
      {"ref", "100000000000000000000", std::nullopt},
      {"ref", "18446744073709551615", UINT64_MAX},
      {"mut", "1", std::nullopt},
  };
  for (const Case& c : cases) {
    TermDraft d;
    ir::Term t =
        d.seal({d.unit("function", "f", {}, {{"self_kind", c.self_kind}, {"arity", c.arity}})});
    SymbolView v = build_symbol_view(t, "src/a.rs", ViewDialect::Rust);
    ASSERT_EQ(v.symbols.size(), 1u);
    const auto& sig = v.symbols[0].signature;
    // Ends the test on a mismatch, so that expected holds a value whenever sig does below.
    ASSERT_EQ(sig.has_value(), c.expected.has_value()) << c.self_kind << " " << c.arity;
    if (sig) {
      EXPECT_EQ(sig->arity, *c.expected);
    }
  }
}

TEST(SymbolView, ReturnShapeIsReadOnlyWithRet) {
  TermDraft d;
  NodeId with_ret = d.unit("function", "f", {},
                           {{"self_kind", "ref"},
                            {"arity", "1"},
                            {"ret", "Result"},
                            {"ret_arg", "T"},
                            {"ret_tuple", "a,_, b"}});
  NodeId without =
      d.unit("function", "g", {}, {{"self_kind", "none"}, {"arity", "0"}, {"ret_tuple", "a"}});
  ir::Term t = d.seal({with_ret, without});
  SymbolView v = build_symbol_view(t, "src/a.rs", ViewDialect::Rust);
  ASSERT_EQ(v.symbols.size(), 2u);
  // The signature can be read here because both units carry a valid self_kind and arity; without
  // them there would be none.
  const FnSignature& f = *v.symbols[0].signature;
  EXPECT_EQ(f.self_kind, SelfKind::Ref);
  ASSERT_TRUE(f.returns);
  EXPECT_EQ(f.returns->ret, "Result");
  EXPECT_EQ(f.returns->ret_arg, "T");
  EXPECT_EQ(f.returns->ret_arg2, std::nullopt);
  // The text is split at commas and not trimmed: "a,_, b" gives a, no value for the lone
  // underscore, and b with its leading space.
  EXPECT_EQ(f.returns->ret_tuple,
            (std::vector<std::optional<std::string>>{"a", std::nullopt, " b"}));
  // g has a ret_tuple but no ret, so the tuple is ignored and the whole return shape is missing.
  EXPECT_EQ(v.symbols[1].signature->returns, std::nullopt);
}

TEST(SymbolView, HoleInBodyGivesUnknownDigestAndAbsentFacetsHashEmpty) {
  TermDraft d;
  NodeId hole = d.add(NodeSpec(NodeKind::hole("missing")));
  NodeId f = d.unit("function", "f", {hole});
  ir::Term t = d.seal({f});
  SymbolView v = build_symbol_view(t, "src/a.rs", ViewDialect::Rust);
  ASSERT_EQ(v.entries.size(), 1u);
  EXPECT_EQ(v.entries[0].unknown_facets, (std::vector<std::string>{"body"}));
  // Index 1 is the body. With a hole inside, its digest covers a marker and the printed subtree of
  // f, so it still changes when that print changes.
  EXPECT_EQ(v.symbols[0].facet_digests[1], base::blake3("unknown:body:" + ir::print_subtree(t, f)));
  // A facet that the unit does not have gets the digest of empty input, not a zero digest.
  EXPECT_EQ(v.symbols[0].facet_digests[2], base::blake3(""));
  EXPECT_FALSE(v.entries[0].subtree_digest);
}

// A word can name a kind in one dialect and nothing in another: class counts in Python and C# but
// not in Rust or the model, and flow counts in the model but not in Rust. An unmatched word gives
// Unknown, not an error.
TEST(SymbolKindOf, WordsDependOnTheDialect) {
  EXPECT_EQ(symbol_kind_of("class", ViewDialect::Python), SymbolKind::Class);
  EXPECT_EQ(symbol_kind_of("class", ViewDialect::CSharp), SymbolKind::Class);
  EXPECT_EQ(symbol_kind_of("class", ViewDialect::Rust), SymbolKind::Unknown);
  EXPECT_EQ(symbol_kind_of("class", ViewDialect::Model), SymbolKind::Unknown);
  EXPECT_EQ(symbol_kind_of("key", ViewDialect::Model), SymbolKind::Unknown);
  EXPECT_EQ(symbol_kind_of("flow", ViewDialect::Model), SymbolKind::Flow);
  EXPECT_EQ(symbol_kind_of("flow", ViewDialect::Rust), SymbolKind::Unknown);
  EXPECT_EQ(symbol_kind_of("property", ViewDialect::CSharp), SymbolKind::Property);
  EXPECT_EQ(symbol_kind_of("property", ViewDialect::Python), SymbolKind::Unknown);
  // Words are matched with their case: Function is not function.
  EXPECT_EQ(symbol_kind_of("Function", ViewDialect::Rust), SymbolKind::Unknown);
  EXPECT_EQ(symbol_kind_of("function", ViewDialect::Markdown), SymbolKind::Section);
}

// Recomputes the digest expected for a section: a fixed prefix, the section's first two facet
// digests, then the finished subtree digests of its children in order. Callers therefore work from
// the deepest section upwards, and an empty list gives the digest of a leaf.
base::Digest32 subtree(const ViewSymbol& s, std::vector<base::Digest32> children) {
  base::Blake3 h;
  h.update("tolv-symbols/subtree/1");
  h.update(s.facet_digests[0].data(), 32);
  h.update(s.facet_digests[1].data(), 32);
  for (const auto& c : children) h.update(c.data(), 32);
  return h.finalize();
}

TEST(SymbolView, MarkdownSectionsAreAnchorsWithSubtreeDigests) {
  TermDraft d("markdown");
  NodeId text = d.add(NodeSpec(NodeKind::lit("text", "body of intro")));
  // The sections lie side by side under the file; section.parent alone nests them, as guide,
  // intro, deeper.
  NodeId guide = d.unit("section", "guide");
  NodeId intro = d.unit("section", "intro", {text}, {{"section.parent", "guide"}});
  NodeId deeper = d.unit("section", "deeper", {}, {{"section.parent", "intro"}});
  NodeId orphan = d.unit("section", "orphan", {}, {{"section.parent", "missing"}});
  ir::Term t = d.seal({guide, intro, deeper, orphan});
  SymbolView v = build_symbol_view(t, "docs/g.md", ViewDialect::Markdown);
  ASSERT_EQ(v.symbols.size(), 4u);
  const ViewSymbol& s = v.symbols[1];
  EXPECT_EQ(s.symref, Symref::anchor("docs/g.md", "intro"));
  EXPECT_EQ(s.kind, SymbolKind::Section);
  EXPECT_EQ(s.visibility, Visibility::Public);
  EXPECT_EQ(s.parent, Symref::anchor("docs/g.md", "guide"));
  EXPECT_EQ(v.symbols[0].parent, std::nullopt);

  const base::Digest32 deeper_d = subtree(v.symbols[2], {});
  const base::Digest32 intro_d = subtree(v.symbols[1], {deeper_d});
  EXPECT_EQ(*v.entries[2].subtree_digest, deeper_d);
  EXPECT_EQ(*v.entries[1].subtree_digest, intro_d);
  EXPECT_EQ(*v.entries[0].subtree_digest, subtree(v.symbols[0], {intro_d}));
  // The parent named by orphan does not exist. The section keeps its symbol and hashes as a leaf,
  // and it is not counted under guide, whose only child is intro.
  EXPECT_EQ(*v.entries[3].subtree_digest, subtree(v.symbols[3], {}));
}

TEST(SymbolView, ChildrenOfARepeatedSlugJoinTheLaterSection) {
  TermDraft d("markdown");
  NodeId a1 = d.unit("section", "a");
  NodeId a2 = d.unit("section", "a");
  NodeId c = d.unit("section", "c", {}, {{"section.parent", "a"}});
  ir::Term t = d.seal({a1, a2, c});
  SymbolView v = build_symbol_view(t, "x.md", ViewDialect::Markdown);
  ASSERT_EQ(v.symbols.size(), 3u);
  const base::Digest32 c_d = subtree(v.symbols[2], {});
  // The first section is checked too, so a child counted under both sections of the same slug
  // would fail here.
  EXPECT_EQ(*v.entries[0].subtree_digest, subtree(v.symbols[0], {}));
  EXPECT_EQ(*v.entries[1].subtree_digest, subtree(v.symbols[1], {c_d}));
}

TEST(ModelSymbolView, LogsAndReturnsBothLists) {
  TermDraft d("qvrl");
  ir::Term t = d.seal({d.unit("flow", "checkout"), d.unit("module", "m")});
  log::LogCapture capture("debug");
  auto [symbols, entries] = build_model_symbol_view(t, "design/model.qvrl");
  ASSERT_EQ(symbols.size(), 2u);
  EXPECT_EQ(entries.size(), 2u);
  EXPECT_EQ(symbols[0].kind, SymbolKind::Flow);
  // module is no kind word of the model, yet the unit stays in both lists as Unknown.
  EXPECT_EQ(symbols[1].kind, SymbolKind::Unknown);
  EXPECT_TRUE(capture.contains("model symbol view path=\"design/model.qvrl\" symbols=2"))
      << capture.text();
}

}  // namespace
}  // namespace tolv::symbols
