/*
 * Pins down how LocalType trees compare, how a resolved declaration slot leads to a symbol name,
 * and how a comment node becomes a term. LocalType values come from static factories that nest, so
 * equality has to look at the whole tree. The last test parses real Rust, pushes one node into the
 * extraction's builder and seals it before reading it back.
 */
#include "tolv/symbols/code_walk.hpp"

#include <gtest/gtest.h>

#include "tolv/languages/parse.hpp"

namespace tolv::symbols {
namespace {

TEST(LocalType, CopiesShareAndCompareByStructure) {
  const LocalType a = LocalType::field("x", LocalType::item(LocalType::named("Vec")));
  const LocalType b = a;  // shares the tree
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, LocalType::field("x", LocalType::item(LocalType::named("Vec"))));
  EXPECT_NE(a, LocalType::field("y", LocalType::item(LocalType::named("Vec"))));
  EXPECT_NE(a, LocalType::field("x", LocalType::slice(LocalType::named("Vec"))));
  EXPECT_EQ(a.kind(), LocalType::Kind::Field);
  EXPECT_EQ(a.inner().inner().text(), "Vec");
  EXPECT_EQ(LocalType().kind(), LocalType::Kind::Unknown);
  EXPECT_EQ(LocalType::unknown(), LocalType());

  const LocalType t = LocalType::tuple({LocalType::self_value(), LocalType::named_value("A")});
  EXPECT_EQ(t.elements().size(), 2u);
  EXPECT_EQ(t.inner(), LocalType());
  const LocalType c = LocalType::call(CallInfo{"f", {"m"}, {}, LocalType::self_value(), 2});
  EXPECT_EQ(c, LocalType::call(CallInfo{"f", {"m"}, {}, LocalType::self_value(), 2}));
  EXPECT_NE(c, LocalType::call(CallInfo{"f", {"m"}, {}, std::nullopt, 2}));
  ASSERT_NE(c.call_info(), nullptr);
  EXPECT_EQ(c.call_info()->arity, 2u);
  const LocalType adapted =
      LocalType::adapted(LocalType::named("I"), LocalType::named("R"), LocalType::kFilterMap);
  EXPECT_EQ(adapted.result().text(), "R");
  EXPECT_EQ(adapted.number(), LocalType::kFilterMap);
  EXPECT_EQ(LocalType::collection(TypeRecord{"Vec", "u8", {}, {}}, LocalType()).type_record().head,
            "Vec");
}

// Each chain is 200000 wrappers deep, so a comparison or destructor that recursed would need a
// stack frame per level. Building the two chains separately keeps equality from being settled by a
// shared tree.
TEST(LocalType, DeepChainsCompareAndDropWithoutRecursion) {
  auto chain = [] {
    LocalType t = LocalType::named("T");
    for (int i = 0; i < 200000; ++i) t = LocalType::unwrapped(std::move(t));
    return t;
  };
  const LocalType a = chain();
  const LocalType b = chain();
  EXPECT_EQ(a, b);
}

TEST(ResolvedDeclEntry, NamesFilledSlotsWithAViewEntryOnly) {
  const std::vector<std::optional<ir::NodeId>> slots = {ir::NodeId{4}, std::nullopt, ir::NodeId{9}};
  SymbolView view;
  view.symbols.emplace_back().symref = *parse_symref("src/a.rs::f");
  view.by_node = {{4, 0}};
  // Slot 0 holds node 4, which by_node maps to symbol 0. Slot 1 is empty, node 9 in slot 2 has no
  // entry in the view, and index 3 lies past the end, so those three give no result.
  EXPECT_EQ(resolved_decl_entry(slots, view, 0)->text(), "src/a.rs::f");
  EXPECT_FALSE(resolved_decl_entry(slots, view, 1));
  EXPECT_FALSE(resolved_decl_entry(slots, view, 2));
  EXPECT_FALSE(resolved_decl_entry(slots, view, 3));
}

TEST(PushTextTerm, KeepsTheExactCommentText) {
  const std::string text = "/// a\nfn f() {}\n";
  auto tree = languages::parse_source(languages::LanguageId::Rust, text, {});
  ASSERT_TRUE(tree);
  ExtractCtx ctx("src/a.rs", "rust", tree->source());
  TSNode comment = ts_node_child(tree->root_node(), 0);
  auto id = push_text_term(ctx, comment);
  ASSERT_TRUE(id);
  auto term = ir::seal_term(ctx.take_builder(), *id);
  ASSERT_TRUE(term);
  const ir::TermNode& node = term->node(*id);
  EXPECT_TRUE(node.kind().is_op(ir::Op::Comment));
  EXPECT_EQ(node.kind().first(), "/// a\n");
  // The range takes in the line break: five bytes of "/// a" plus one make 0 to 6.
  EXPECT_EQ(node.origin().range, text::TextRange(0, 6));
}

}  // namespace
}  // namespace tolv::symbols
