/*
 * Tests the shared pieces that extraction is built on: white space and display helpers, the
 * extraction context with its term builder, and the readers that collect nodes from a syntax tree.
 * The text helpers are compared with literal results or with a simpler reference function. The
 * tree tests parse real Rust source and compare the nodes they get with the expected leaves or
 * with a plain cursor walk.
 */
#include "tolv/symbols/context.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tolv/languages/parse.hpp"
#include "tolv/languages/white_space.hpp"
#include "tolv/symbols/child_reader.hpp"
#include "tolv/symbols/error.hpp"
#include "tolv/symbols/rust/walk_ctx.hpp"

namespace tolv::symbols {
namespace {

TEST(TextHelpers, WhitespaceSquashStripAndSplit) {
  // The run between b and c mixes spaces with the three-byte ideographic space and still becomes
  // one space. White space at both ends disappears.
  EXPECT_EQ(squash_whitespace("  a\t\nb \xE3\x80\x80 c  "), "a b c");
  EXPECT_EQ(squash_whitespace("   "), "");
  EXPECT_EQ(strip_whitespace("a\t\nb"), "ab");
  // Pieces are stripped and empty ones dropped, so the doubled separator in "io::::Read" adds
  // nothing.
  EXPECT_EQ(split_stripped("std :: io::::Read", "::"),
            (std::vector<std::string>{"std", "io", "Read"}));
  EXPECT_TRUE(split_stripped(" :: :: ", "::").empty());
}

TEST(TextHelpers, WhiteSpaceIsTheSameInAsciiAndBeyond) {
  const struct {
    std::string text;
    std::string squashed;
    // Counted in bytes, not characters: NEL and the no-break space take two each, giving 4, and
    // the fourth case adds 1 + 1 + 3 + 1 to reach 6.
    std::size_t leading;
  } cases[] = {
      {"\v\f\ra\x01b", "a\x01b", 3},
      // NEL, no-break space and the ideographic space are white; U+00A1 and a bad byte are not.
      {"\xC2\x85\xC2\xA0x\xE3\x80\x80y", "x y", 4},
      {"\xC2\xA1 \xFF\x7F", "\xC2\xA1 \xFF\x7F", 0},
      {" \t\xE2\x80\xA8\n", "", 6},
      {"a \xE2\x80", "a \xE2\x80", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(squash_whitespace(c.text), c.squashed) << c.text;
    EXPECT_EQ(languages::leading_white_space(c.text), c.leading) << c.text;
  }
}

TEST(TextHelpers, ABoundedCallDisplayIsTheWholeCalleesDisplay) {
  const auto repeat = [](std::string_view s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
  };
  // The inputs put long white space or multi-byte characters around the eighty-character cut,
  // where a bounded read could stop too early. In the seventh, 79 letters and a space fill the
  // eighty, so the cut falls just before the first four-byte character.
  const std::string cases[] = {
      repeat("x.map(|x| x)", 40000),
      repeat("a.b()", 20),
      repeat(" ", 150) + repeat("a .b()", 60),
      repeat("\n      ", 50) + "tail()",
      repeat("\xC3\xA9 ", 200),
      repeat("\xE3\x80\x80", 60) + repeat("ab ", 40),
      repeat("a", 79) + " " + repeat("\xF0\x9F\x98\x80", 30),
      repeat("q", 158) + "\xE3\x80\x80" + repeat("r", 100),
  };
  for (const std::string& callee : cases) {
    EXPECT_EQ(rust::bounded_call_display(callee), call_display(callee)) << callee.substr(0, 40);
  }
}

TEST(TextHelpers, CallDisplayCutsAfterEightyCharacters) {
  const std::string eighty(80, 'a');
  EXPECT_EQ(call_display(eighty), eighty + "(..)");
  // Exactly eighty characters stay whole; the eighty-first is replaced by the dots.
  EXPECT_EQ(call_display(eighty + "b"), eighty + "...(..)");
  EXPECT_EQ(call_display("foo\n  .bar"), "foo .bar(..)");
  // Cut between characters, never inside one.
  std::string wide;
  for (int i = 0; i < 81; ++i) wide += "\xC3\xA9";
  // The text has 81 two-byte characters, so eighty of them are 160 bytes, the unit substr counts
  // in.
  EXPECT_EQ(call_display(wide), wide.substr(0, 160) + "...(..)");
}

TEST(TextHelpers, BracketsDigestsUnderscoresAndBlankedPrefix) {
  std::string out = "x:";
  // The result is appended, so "x:" stays. Square and curly brackets become round ones, while
  // angle brackets are left alone.
  normalize_brackets(out, "Map[K, {V}]<T>");
  EXPECT_EQ(out, "x:Map(K, (V))<T>");
  EXPECT_EQ(fmt_digest_hex(base::Digest32{}), std::string(64, '0'));
  // Only an absent value becomes an underscore; an empty string is a present value and stays
  // empty.
  EXPECT_EQ(absent_as_underscore({"a", std::nullopt, ""}),
            (std::vector<std::string>{"a", "_", ""}));
  // Offset 4 covers a, b, the carriage return and the line feed. The first three become spaces and
  // the line feed stays, so later text keeps its byte offset and line number. An offset past the
  // end blanks the whole text.
  EXPECT_EQ(blank_prefix("ab\r\ncd", 4), "   \ncd");
  EXPECT_EQ(blank_prefix("ab", 0), "ab");
  EXPECT_EQ(blank_prefix("a\nb", 9), " \n ");
}

TEST(ExtractCtx, SpansUseFileZeroAndClampReversedEnds) {
  ExtractCtx ctx("src/x.rs", "rust", "");
  EXPECT_EQ(ctx.file(), text::FileId(0));
  // An end before its start is raised to the start, which gives an empty range at 7. The next
  // check has an end beyond 32 bits, which must clamp to the largest value instead of wrapping.
  EXPECT_EQ(ctx.span(7, 3).range, text::TextRange(7, 7));
  EXPECT_EQ(ctx.span(1, 5'000'000'000ull).range, text::TextRange(1, 4294967295u));
}

TEST(ExtractCtx, BuilderErrorsNameTheTermError) {
  ExtractCtx ctx("src/x.rs", "rust", "");
  auto r = ctx.builder().add_node(ir::NodeSpec(ir::NodeKind::apply("f")), {});
  ASSERT_FALSE(r);
  EXPECT_EQ(Error(r.error()).message(), "adapter built an ill-formed term: " + r.error().message());
  // A refused node leaves no trace in the builder.
  EXPECT_EQ(ctx.builder().node_count(), 0u);
}

TEST(CodeLeaves, CommentsAreLeftOutInSourceOrder) {
  const std::string src = "fn f() { /* c */ g(); // d\n}";
  auto tree = languages::parse_source(languages::LanguageId::Rust, src, {});
  ASSERT_TRUE(tree);
  const auto leaves_of = [&](TSNode node) {
    std::vector<std::string> leaves;
    rust_code_leaves(node, [&](TSNode n) { leaves.emplace_back(node_text(src, n)); });
    return leaves;
  };
  EXPECT_EQ(leaves_of(tree->root_node()),
            (std::vector<std::string>{"fn", "f", "(", ")", "{", "g", "(", ")", ";", "}"}));
  TSNode leaf = ts_node_child(tree->root_node(), 0);
  while (ts_node_child_count(leaf) > 0) leaf = ts_node_child(leaf, 0);
  // A node without children is its own single leaf.
  EXPECT_EQ(leaves_of(leaf), (std::vector<std::string>{"fn"}));
  // A subtree's leaves end where it ends: the walk never goes on to its siblings.
  const TSNode params = ts_node_child_by_field_name(ts_node_child(tree->root_node(), 0), "parameters", 10);
  EXPECT_EQ(leaves_of(params), (std::vector<std::string>{"(", ")"}));

  ExtractCtx ctx("src/x.rs", "rust", tree->source());
  TSNode fn = ts_node_child(tree->root_node(), 0);
  auto id = push_lit_term(ctx, "ident", "f", fn);
  ASSERT_TRUE(id);
  std::vector<TSNode> kids = node_children(fn);
  ASSERT_GE(kids.size(), 2u);
  // The first child is named both in the list and as the last argument, yet just one node goes
  // missing.
  std::vector<TSNode> rest = nodes_except(kids, {kids[0]}, kids[0]);
  EXPECT_EQ(rest.size(), kids.size() - 1);
}

// The children a cursor steps through, the plain reference for the readers.
std::vector<TSNode> cursor_children(TSNode node) {
  std::vector<TSNode> out;
  TSTreeCursor cursor = ts_tree_cursor_new(node);
  if (ts_tree_cursor_goto_first_child(&cursor)) {
    do {
      out.push_back(ts_tree_cursor_current_node(&cursor));
    } while (ts_tree_cursor_goto_next_sibling(&cursor));
  }
  // The cursor owns memory that must be released, also when the node had no children and the loop
  // never ran.
  ts_tree_cursor_delete(&cursor);
  return out;
}

bool same_nodes(const std::vector<TSNode>& a, const std::vector<TSNode>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Compares node identity, not text, so two equal tokens at different places count as
    // different.
    if (!ts_node_eq(a[i], b[i])) return false;
  }
  return true;
}

// Small nodes are read by index, wide ones with the kept cursor: both must give every
// node's children as the cursor does, for widths on either side of the switch, with
// comments, hidden repetitions, errors and missing tokens among them.
TEST(ChildReading, IndexAndCursorGiveTheCursorsChildren) {
  // A token tree of w tokens has w + 2 children: the widths give every count at the switch.
  std::string src;
  // The two parentheses add two children, so the first three widths give one below the switch,
  // exactly the switch and one above it.
  for (std::uint32_t width :
       {kIndexedChildren - 3, kIndexedChildren - 2, kIndexedChildren - 1, 200u}) {
    src += "\nconst C" + std::to_string(width) + ": [u8; " + std::to_string(width) + "] = [";
    for (std::uint32_t i = 0; i < width; ++i) src += "1,";
    src += "];\nm!(";
    for (std::uint32_t i = 0; i < width; ++i) src += "x ";
    src += ");";
  }
  src += "\nfn f() { let a = (1, /* c */ 2); g(a b; }\nstruct S {";
  auto tree = languages::parse_source(languages::LanguageId::Rust, src, {});
  ASSERT_TRUE(tree);
  // One reader serves every node, so state kept from a wide node would show up as wrong children
  // in a later one.
  ChildReader reader;
  std::vector<TSNode> stack{tree->root_node()};
  std::size_t wide = 0, small = 0, nodes = 0, at_switch = 0, past_switch = 0;
  while (!stack.empty()) {
    const TSNode n = stack.back();
    stack.pop_back();
    ++nodes;
    const std::vector<TSNode> expected = cursor_children(n);
    if (expected.size() > kIndexedChildren) ++wide;
    if (!expected.empty() && expected.size() <= kIndexedChildren) ++small;
    if (expected.size() == kIndexedChildren) ++at_switch;
    if (expected.size() == kIndexedChildren + 1) ++past_switch;
    std::vector<TSNode> got;
    reader.append(n, got);
    ASSERT_TRUE(same_nodes(got, expected)) << ts_node_type(n) << " at " << ts_node_start_byte(n);
    ASSERT_TRUE(same_nodes(node_children(n), expected)) << ts_node_type(n);
    // The walk continues from the reference children, so a wrong answer from the reader cannot
    // hide part of the tree.
    stack.insert(stack.end(), expected.begin(), expected.end());
  }
  // These counts keep the test from passing without having met wide nodes, small nodes and both
  // widths at the switch.
  EXPECT_GT(wide, 3u);
  EXPECT_GT(small, 20u);
  EXPECT_GE(at_switch, 1u);
  EXPECT_GE(past_switch, 1u);
  EXPECT_TRUE(ts_node_has_error(tree->root_node()));
  std::vector<TSNode> none;
  // A null node has no children to append and must be accepted.
  reader.append(TSNode{}, none);
  EXPECT_TRUE(none.empty());
  EXPECT_GT(nodes, 800u);
}

TEST(SymrefPositions, LaterEqualReferenceWins) {
  auto m = symref_positions({Symref::path("a"), Symref::code("a", {"b"}), Symref::path("a")});
  EXPECT_EQ(m.size(), 2u);
  // The map gives each reference its index in the list. The path "a" stands at 0 and 2, and the
  // later index replaces the earlier; the code reference is a separate key.
  EXPECT_EQ(m.at(Symref::path("a")), 2u);
}

}  // namespace
}  // namespace tolv::symbols
