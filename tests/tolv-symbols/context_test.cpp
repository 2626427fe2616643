#include "tolv/symbols/context.hpp"

#include <gtest/gtest.h>

#include "tolv/languages/parse.hpp"
#include "tolv/symbols/error.hpp"

namespace tolv::symbols {
namespace {

TEST(TextHelpers, WhitespaceSquashStripAndSplit) {
  EXPECT_EQ(squash_whitespace("  a\t\nb \xE3\x80\x80 c  "), "a b c");
  EXPECT_EQ(squash_whitespace("   "), "");
  EXPECT_EQ(strip_whitespace("a\t\nb"), "ab");
  EXPECT_EQ(split_stripped("std :: io::::Read", "::"),
            (std::vector<std::string>{"std", "io", "Read"}));
  EXPECT_TRUE(split_stripped(" :: :: ", "::").empty());
}

TEST(TextHelpers, CallDisplayCutsAfterEightyCharacters) {
  const std::string eighty(80, 'a');
  EXPECT_EQ(call_display(eighty), eighty + "(..)");
  EXPECT_EQ(call_display(eighty + "b"), eighty + "...(..)");
  EXPECT_EQ(call_display("foo\n  .bar"), "foo .bar(..)");
  // Cut between characters, never inside one.
  std::string wide;
  for (int i = 0; i < 81; ++i) wide += "\xC3\xA9";
  EXPECT_EQ(call_display(wide), wide.substr(0, 160) + "...(..)");
}

TEST(TextHelpers, BracketsDigestsUnderscoresAndBlankedPrefix) {
  std::string out = "x:";
  normalize_brackets(out, "Map[K, {V}]<T>");
  EXPECT_EQ(out, "x:Map(K, (V))<T>");
  EXPECT_EQ(fmt_digest_hex(base::Digest32{}), std::string(64, '0'));
  EXPECT_EQ(absent_as_underscore({"a", std::nullopt, ""}),
            (std::vector<std::string>{"a", "_", ""}));
  EXPECT_EQ(blank_prefix("ab\r\ncd", 4), "   \ncd");
  EXPECT_EQ(blank_prefix("ab", 0), "ab");
  EXPECT_EQ(blank_prefix("a\nb", 9), " \n ");
}

TEST(ExtractCtx, SpansUseFileZeroAndClampReversedEnds) {
  ExtractCtx ctx("src/x.rs", "rust", "");
  EXPECT_EQ(ctx.file(), text::FileId(0));
  EXPECT_EQ(ctx.span(7, 3).range, text::TextRange(7, 7));
  EXPECT_EQ(ctx.span(1, 5'000'000'000ull).range, text::TextRange(1, 4294967295u));
}

TEST(ExtractCtx, BuilderErrorsNameTheTermError) {
  ExtractCtx ctx("src/x.rs", "rust", "");
  auto r = ctx.builder().add_node(ir::NodeSpec(ir::NodeKind::apply("f")), {});
  ASSERT_FALSE(r);
  EXPECT_EQ(Error(r.error()).message(), "adapter built an ill-formed term: " + r.error().message());
  EXPECT_EQ(ctx.builder().node_count(), 0u);
}

TEST(CodeLeaves, CommentsAreLeftOutInSourceOrder) {
  const std::string src = "fn f() { /* c */ g(); // d\n}";
  auto tree = languages::parse_source(languages::LanguageId::Rust, src, {});
  ASSERT_TRUE(tree);
  std::vector<std::string> leaves;
  for (TSNode n : rust_code_leaves(tree->root_node())) leaves.emplace_back(node_text(src, n));
  EXPECT_EQ(leaves, (std::vector<std::string>{"fn", "f", "(", ")", "{", "g", "(", ")", ";", "}"}));
  TSNode leaf = ts_node_child(tree->root_node(), 0);
  while (ts_node_child_count(leaf) > 0) leaf = ts_node_child(leaf, 0);
  ASSERT_EQ(rust_code_leaves(leaf).size(), 1u);

  ExtractCtx ctx("src/x.rs", "rust", tree->source());
  TSNode fn = ts_node_child(tree->root_node(), 0);
  auto id = push_lit_term(ctx, "ident", "f", fn);
  ASSERT_TRUE(id);
  std::vector<TSNode> kids = node_children(fn);
  ASSERT_GE(kids.size(), 2u);
  std::vector<TSNode> rest = nodes_except(kids, {kids[0]}, kids[0]);
  EXPECT_EQ(rest.size(), kids.size() - 1);
}

TEST(SymrefPositions, LaterEqualReferenceWins) {
  auto m = symref_positions({Symref::path("a"), Symref::code("a", {"b"}), Symref::path("a")});
  EXPECT_EQ(m.size(), 2u);
  EXPECT_EQ(m.at(Symref::path("a")), 2u);
}

}  // namespace
}  // namespace tolv::symbols
