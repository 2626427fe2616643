/*
 * Checks how a tree of drafts is put in canonical order and lowered into a sealed term. Children
 * of unordered groups are sorted by the text draft_sort_key renders for them, sequence groups keep
 * their order, and lower_draft numbers the nodes children first and records where anchored drafts
 * ended up. Small fixed trees pin exact keys, ids and ranges. Seeded random trees check the
 * sorting against plainly rendered keys, with the span start serving as a record of a draft's
 * original position.
 */
#include "quorvel/model/draft.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace quorvel::model {
namespace {

using tolv::ir::GroupOrder;
using tolv::ir::NodeId;
using tolv::ir::NodeKind;

DraftNode lit(std::string kind, std::string text, ByteSpan span = {}) {
  return DraftNode(NodeKind::lit(std::move(kind), std::move(text)), span);
}

// Unordered is the default, so a test that names no order asks for sorting.
DraftNode group(std::vector<DraftNode> children, GroupOrder order = GroupOrder::Kind::Unordered) {
  return DraftNode(NodeKind::group(order), {0, 10}, std::move(children));
}

// The anchors stay beside the term because their values are node ids that mean something in that
// term alone.
struct Lowered {
  tolv::ir::Term term;
  AnchorMap anchors;
};

// The order of calls matters: lower_draft fills the builder and returns the root id, and seal_term
// then consumes the builder with that id. The draft is taken by value because lowering moves from
// it. The quoted version text becomes the dialect of the nodes, which a later test reads back.
Lowered lower(DraftNode draft) {
  tolv::ir::TermBuilder builder("m.qvrl", "qvrl");
  AnchorMap anchors;
  auto root = lower_draft(std::move(draft), builder, tolv::text::FileId{0}, "quorvel=\"2\"", anchors);
  EXPECT_TRUE(root.has_value());
  auto term = tolv::ir::seal_term(std::move(builder), *root);
  EXPECT_TRUE(term.has_value());
  return Lowered{std::move(*term), std::move(anchors)};
}

// For a literal, second() is its lexeme, so the result reads as the literals' texts in their
// lowered order.
std::vector<std::string> child_texts(const tolv::ir::Term& term, NodeId node) {
  std::vector<std::string> out;
  for (const NodeId child : term.node(node).children()) out.emplace_back(term.node(child).kind().second());
  return out;
}

// A key has four parts divided by bars: kind, declared name or None, binders, and the comma-joined
// keys of the children. Groups sort by the bytes of this text, so a change to its punctuation or
// escaping can reorder lowered terms.
TEST(DraftSortKey, RendersKindNameBindersAndChildren) {
  EXPECT_EQ(draft_sort_key(lit("ident", "x")),
            R"(Universal(Lit { kind: "ident", lexeme: "x" })|None|[]|[])");
  DraftNode unit(NodeKind::unit("node", "declaration"), {}, {});
  unit.with_declared_name("a\"b");
  unit.children.push_back(lit("string", "t\\\n"));
  unit.children.push_back(DraftNode(NodeKind::group(GroupOrder::custom("mine")), {}));
  EXPECT_EQ(draft_sort_key(unit),
            R"(Universal(Unit { kind: "node", role: "declaration" })|Some("a\"b")|[]|[)"
            R"(Universal(Lit { kind: "string", lexeme: "t\\\n" })|None|[]|[],)"
            R"(Universal(Group { order: Other("mine") })|None|[]|[]])");
  DraftNode bind(NodeKind::bind("mount", "prefix"), {});
  bind.with_binders({"p", "q"});
  EXPECT_EQ(draft_sort_key(bind), R"(Universal(Bind { kind: "mount", mode: "prefix" })|None|["p", "q"]|[])");
  // Tab and carriage return have short escapes, other control characters and DEL use the braced
  // hexadecimal form, and the tilde stays as it is. The expected text is a raw string, so its
  // backslashes are literal.
  EXPECT_EQ(draft_sort_key(lit("string", "\"\t\r\x01\x1f\x7f~\\")),
            R"(Universal(Lit { kind: "string", lexeme: "\"\t\r\u{1}\u{1f}\u{7f}~\\" })|None|[]|[])");
  // An opaque payload is rendered as decimal byte values, not as text, so bytes that are not valid
  // UTF-8 still give a readable key.
  EXPECT_EQ(draft_sort_key(DraftNode(NodeKind::opaque("binary", "\x01\xff"), {})),
            R"(Universal(Opaque { reason: "binary", payload: [1, 255] })|None|[]|[])");
  // Attributes, anchor key and span are not part of the key.
  DraftNode marked = lit("ident", "x", {5, 9});
  marked.anchor = 7;
  marked.with_attr("ir.facet", tolv::ir::AttrValue::string("sig"));
  EXPECT_EQ(draft_sort_key(marked), draft_sort_key(lit("ident", "x")));
}

TEST(LowerDraft, UnorderedGroupsSortByKeyBytesAndKeepTiesInOrder) {
  // Numbers are compared as text: both keys agree up to the lexeme, where the byte 1 is lower than
  // 9, so "10" comes before "9".
  std::vector<DraftNode> numbers;
  numbers.push_back(lit("number", "9"));
  numbers.push_back(lit("number", "10"));
  const Lowered list = lower(group(std::move(numbers)));
  EXPECT_EQ(child_texts(list.term, list.term.root()), (std::vector<std::string>{"10", "9"}));

  // Equal keys: the order they had, told apart by span and anchor.
  std::vector<DraftNode> ties;
  // Starts 1, 3, 5, 7 carry b, a, b, a. Sorting gives a at 3, a at 7, b at 1, b at 5, so ties keep
  // their draft order. Anchor 1 follows the b at 5 to the fourth place and anchor 2 the a at 7 to
  // the second.
  ties.push_back(lit("ident", "b", {1, 2}));
  ties.push_back(lit("ident", "a", {3, 4}));
  ties.push_back(lit("ident", "b", {5, 6}));
  ties.back().anchor = 1;
  ties.push_back(lit("ident", "a", {7, 8}));
  ties.back().anchor = 2;
  const Lowered tied = lower(group(std::move(ties)));
  const auto& children = tied.term.node(tied.term.root()).children();
  ASSERT_EQ(children.size(), 4u);
  EXPECT_EQ(tied.term.node(children[0]).origin().range.start(), 3u);
  EXPECT_EQ(tied.term.node(children[1]).origin().range.start(), 7u);
  EXPECT_EQ(tied.term.node(children[2]).origin().range.start(), 1u);
  EXPECT_EQ(tied.term.node(children[3]).origin().range.start(), 5u);
  EXPECT_EQ(tied.anchors.at(1), children[3]);
  EXPECT_EQ(tied.anchors.at(2), children[1]);

  // A sequence group keeps its order.
  std::vector<DraftNode> sequence;
  sequence.push_back(lit("number", "9"));
  sequence.push_back(lit("number", "10"));
  const Lowered kept = lower(group(std::move(sequence), GroupOrder::Kind::Sequence));
  EXPECT_EQ(child_texts(kept.term, kept.term.root()), (std::vector<std::string>{"9", "10"}));
}

TEST(LowerDraft, IdsArePostOrderOfTheReorderedTreeAndEveryNodeCarriesTheText) {
  std::vector<DraftNode> inner;
  inner.push_back(lit("ident", "z"));
  inner.push_back(lit("ident", "y"));
  std::vector<DraftNode> outer;
  outer.push_back(group(std::move(inner)));
  outer.push_back(lit("ident", "a"));
  const Lowered lowered = lower(group(std::move(outer)));
  const tolv::ir::Term& term = lowered.term;
  // The inner group sorts to [y, z]; the outer to [group, lit a] ("Universal(G" < "Universal(L").
  ASSERT_EQ(term.node_count(), 5u);
  // Children are numbered before their parent and after sorting: y is 0, z is 1, their group 2, a
  // is 3 and the root 4.
  EXPECT_EQ(term.node(NodeId{0}).kind().second(), "y");
  EXPECT_EQ(term.node(NodeId{1}).kind().second(), "z");
  EXPECT_TRUE(term.node(NodeId{2}).kind().is_op(tolv::ir::Op::Group));
  EXPECT_EQ(term.node(NodeId{3}).kind().second(), "a");
  EXPECT_EQ(term.root(), NodeId{4});
  for (std::uint32_t i = 0; i < term.node_count(); ++i) {
    EXPECT_EQ(term.node(NodeId{i}).dialect(), std::optional<std::string>("quorvel=\"2\""));
  }
}

TEST(LowerDraft, OffsetsClampAndAnEndBeforeItsStartIsEmpty) {
  std::vector<DraftNode> children;
  // Text ranges hold 32-bit offsets, so both ends are cut to 4294967295 and the range becomes
  // empty instead of wrapping to a small, plausible offset.
  children.push_back(lit("ident", "far", {5000000000ull, 6000000000ull}));
  // The start wins: the end 10 is raised to 20.
  children.push_back(lit("ident", "back", {20, 10}));
  // Sequence order keeps ids[0] and ids[1] matched to the two literals above.
  const Lowered lowered = lower(group(std::move(children), GroupOrder::Kind::Sequence));
  const auto& ids = lowered.term.node(lowered.term.root()).children();
  EXPECT_EQ(lowered.term.node(ids[0]).origin().range, tolv::text::TextRange(4294967295u, 4294967295u));
  EXPECT_EQ(lowered.term.node(ids[1]).origin().range, tolv::text::TextRange(20, 20));
}

TEST(LowerDraft, ReturnsTheBuildersError) {
  // A literal may not have children, so the builder rejects this node. The error has to surface
  // from lower_draft itself, before anything is sealed.
  DraftNode bad(NodeKind::lit("ident", "x"), {}, {});
  bad.children.push_back(lit("ident", "y"));
  tolv::ir::TermBuilder builder("m.qvrl", "qvrl");
  AnchorMap anchors;
  EXPECT_FALSE(lower_draft(std::move(bad), builder, tolv::text::FileId{0}, "t", anchors).has_value());
}

// Keys of deep drafts compare without rendering whole subtrees: a 128-deep chain under
// each of many siblings sorts quickly and correctly.
TEST(LowerDraft, DeepSiblingsSortByTheirFirstDifference) {
  std::vector<DraftNode> siblings;
  // The leaves run from 199 down to 0, so the input is far from sorted. The chains differ in their
  // leaf alone, and a comparison has to get through 128 equal levels to find the difference.
  for (int s = 0; s < 200; ++s) {
    DraftNode chain = lit("ident", std::to_string(199 - s));
    for (int d = 0; d < 128; ++d) {
      std::vector<DraftNode> one;
      one.push_back(std::move(chain));
      // The chain is moved into its new parent and then reassigned, so wrapping does not copy the
      // subtree built so far.
      chain = DraftNode(NodeKind::apply("and"), {}, std::move(one));
    }
    siblings.push_back(std::move(chain));
  }
  const Lowered lowered = lower(group(std::move(siblings)));
  const auto& ids = lowered.term.node(lowered.term.root()).children();
  ASSERT_EQ(ids.size(), 200u);
  std::vector<std::string> leaves;
  for (NodeId id : ids) {
    while (!lowered.term.node(id).children().empty()) id = lowered.term.node(id).children()[0];
    leaves.emplace_back(lowered.term.node(id).kind().second());
  }
  EXPECT_TRUE(std::is_sorted(leaves.begin(), leaves.end()));
  // In the rendered key the closing quote follows the lexeme, and a quote sorts below the digit 0.
  // So "1" comes before "10", the same order plain string comparison gives.
  EXPECT_EQ(leaves.front(), "0");
  EXPECT_EQ(leaves[1], "1");
  EXPECT_EQ(leaves[2], "10");
}

// Random nested groups, every group holding ties and cycles of misplaced children. Each
// child's span start is its draft position, so the lowered origins show where it went.
DraftNode random_tree(std::mt19937& rng, int depth, std::uint64_t& next) {
  // The number is taken before the children are built, so a parent's start is lower than those of
  // its descendants, and siblings rise from left to right.
  const std::uint64_t at = next++;
  // Five possible texts among up to 26 siblings make equal keys common. At depth zero the test
  // short-circuits and draws no random number.
  if (depth == 0 || rng() % 4 == 0) return lit("ident", std::to_string(rng() % 5), {at, at + 1});
  std::vector<DraftNode> children;
  const int n = 1 + static_cast<int>(rng() % 26);
  for (int i = 0; i < n; ++i) children.push_back(random_tree(rng, depth - 1, next));
  const GroupOrder order = rng() % 3 == 0 ? GroupOrder::Kind::Sequence : GroupOrder::Kind::Unordered;
  DraftNode node(NodeKind::group(order), {at, at + 1}, std::move(children));
  // Groups alone get an anchor, keyed by their unique position, so the anchor map shows where each
  // group went.
  node.anchor = at;
  return node;
}

// Flattens a term into comparable lines. As ids are given children first, the child counts fix the
// shape of the tree, so equal lists mean equal structure as well as equal texts and origins. The
// anchors follow as key=id.
std::vector<std::string> lowered_nodes(const Lowered& lowered) {
  std::vector<std::string> out;
  for (std::uint32_t i = 0; i < lowered.term.node_count(); ++i) {
    const tolv::ir::TermNode& node = lowered.term.node(NodeId{i});
    out.push_back(node.kind().name() + " " + std::string(node.kind().second()) + " " +
                  std::to_string(node.origin().range.start()) + " " +
                  std::to_string(node.children().size()));
  }
  for (const auto& [key, id] : lowered.anchors) out.push_back(std::to_string(key) + "=" + id.text());
  return out;
}

// Ordering subtrees ahead of lowering, as the fold does for each item, gives the same
// term as ordering the whole tree at once, in large groups and small ones alike.
TEST(LowerDraft, SubtreesOrderedAheadLowerAlike) {
  for (unsigned seed = 0; seed < 20; ++seed) {
    std::mt19937 rng(seed);
    std::uint64_t next = 0;
    DraftNode tree = random_tree(rng, 3, next);
    // A second generator with the same seed, together with the reset of next, rebuilds the
    // identical tree. Two copies are needed because lowering consumes its draft.
    std::mt19937 again(seed);
    next = 0;
    DraftNode same = random_tree(again, 3, next);
    DraftOrderer orderer;
    for (DraftNode& child : same.children) {
      // The coin comes from rng, which has finished building the first tree, so it cannot disturb
      // the second. About half of the root's children are sorted early by one shared orderer.
      // Lowering then meets them again, so sorting must also leave sorted subtrees as they are.
      if (rng() % 2 == 0) orderer.order(child);
    }
    EXPECT_EQ(lowered_nodes(lower(std::move(same))), lowered_nodes(lower(std::move(tree))))
        << "seed " << seed;
  }
}

// Every unordered group below `root` lists its children by their rendered keys, ties in
// the order of their starts (the order they were drafted in).
void expect_groups_sorted_by_keys(const DraftNode& root, unsigned seed) {
  std::vector<const DraftNode*> stack{&root};
  while (!stack.empty()) {
    const DraftNode* node = stack.back();
    stack.pop_back();
    // Children are pushed before the kind is tested, so unordered groups below a sequence or an
    // operator are visited too.
    for (const DraftNode& child : node->children) stack.push_back(&child);
    if (!node->kind.is_op(tolv::ir::Op::Group) ||
        node->kind.group_order().kind() != GroupOrder::Kind::Unordered) {
      continue;
    }
    // Neighbouring pairs are enough, since the order is transitive.
    for (std::size_t i = 1; i < node->children.size(); ++i) {
      const DraftNode& a = node->children[i - 1];
      const DraftNode& b = node->children[i];
      const std::string x = draft_sort_key(a);
      const std::string y = draft_sort_key(b);
      // Equal keys need strictly rising starts. This works because the callers give each draft its
      // own number.
      EXPECT_TRUE(x < y || (x == y && a.start < b.start)) << "seed " << seed << ": " << x << " / " << y;
    }
  }
}

// Every unordered group ends up sorted by its children's rendered keys, ties in draft
// order: groups of equal heads, heads that start other heads ("1" and "10") and escaped
// texts, in small groups and large ones.
TEST(DraftOrderer, GroupsFollowTheRenderedKeys) {
  // Here the rendered order differs from the raw one. By raw bytes "1" followed by a tab sorts
  // before "10", but the tab is rendered with a backslash, which is above the digit 0, so "10"
  // comes first. Sorting by unescaped texts would fail.
  const std::vector<std::string> texts = {"1", "10", "1\"", "1\\", "\x01", "", "a", "1\t"};
  std::uint64_t next = 0;
  // The lambda receives itself as self, since it cannot name itself in its own body.
  const auto tree = [&](auto& self, std::mt19937& rng, int depth) -> DraftNode {
    const std::uint64_t at = next++;
    if (depth == 0 || rng() % 3 == 0) return lit(rng() % 2 ? "ident" : "string", texts[rng() % texts.size()], {at, at});
    std::vector<DraftNode> children;
    // About one node in four may have up to 30 children, the rest up to 5.
    const int n = 1 + static_cast<int>(rng() % (rng() % 4 == 0 ? 30 : 5));
    for (int i = 0; i < n; ++i) children.push_back(self(self, rng, depth - 1));
    // An operator keeps its children in place, yet their keys are part of its own, so groups
    // beneath it must be settled before it can be compared with its siblings.
    if (rng() % 3 == 0) return DraftNode(NodeKind::apply("f"), {at, at}, std::move(children));
    return DraftNode(NodeKind::group(GroupOrder::Kind::Unordered), {at, at}, std::move(children));
  };
  for (unsigned seed = 0; seed < 40; ++seed) {
    std::mt19937 rng(seed);
    next = 0;
    DraftNode root = tree(tree, rng, 4);
    // Sorts in place. The check afterwards renders keys from the finished tree, with nested groups
    // already in their final order.
    DraftOrderer().order(root);
    expect_groups_sorted_by_keys(root, seed);
  }
}

// The same over drafts of every kind a head renders differently: operators with one and
// two texts, declared names, binders, adapter kinds, opaques and groups of other orders,
// with texts that escape, start one another or differ only in their second text.
TEST(DraftOrderer, GroupsOfMixedKindsFollowTheRenderedKeys) {
  const std::vector<std::string> texts = {"1", "10", "1\"", "1\\", "\x01", "", "a", "1\t", "\x7f", "\xc3\xa9"};
  std::uint64_t next = 0;
  const auto text = [&](std::mt19937& rng) { return texts[rng() % texts.size()]; };
  const auto leaf = [&](std::mt19937& rng, ByteSpan span) -> DraftNode {
    // Values 9 to 11 reach the default, so about a quarter of the leaves are literals and can tie
    // with one another.
    switch (rng() % 12) {
      case 0: return DraftNode(NodeKind::ref(text(rng)), span);
      case 1: return DraftNode(NodeKind::attr(text(rng)), span);
      case 2: return DraftNode(NodeKind::hole(text(rng)), span);
      case 3: return DraftNode(NodeKind::comment(text(rng)), span);
      // Two texts drawn from the same small set often agree in the first, which leaves the second
      // to decide the order.
      case 4: return DraftNode(NodeKind::bind(text(rng), text(rng)), span);
      case 5: return DraftNode(NodeKind::syntax("rust", text(rng), 7), span);
      case 6: return DraftNode(NodeKind::opaque(text(rng), text(rng)), span);
      case 7: return DraftNode(NodeKind::anon(text(rng)), span);
      case 8: {
        // Name and binders are optional here, so None is compared with Some and an empty binder
        // list with a filled one.
        DraftNode unit(NodeKind::unit(text(rng), text(rng)), span);
        if (rng() % 2) unit.with_declared_name(text(rng));
        if (rng() % 3 == 0) unit.with_binders({text(rng), text(rng)});
        return unit;
      }
      default: return lit(rng() % 2 ? "ident" : "string", text(rng), span);
    }
  };
  const auto tree = [&](auto& self, std::mt19937& rng, int depth) -> DraftNode {
    const std::uint64_t at = next++;
    if (depth == 0 || rng() % 3 == 0) return leaf(rng, {at, at});
    std::vector<DraftNode> children;
    const int n = 1 + static_cast<int>(rng() % (rng() % 4 == 0 ? 30 : 6));
    for (int i = 0; i < n; ++i) children.push_back(self(self, rng, depth - 1));
    // A quarter of the groups are sequences. They stay unsorted inside, but their rendered order
    // still decides their place in an unordered parent.
    const auto order = rng() % 4 == 0 ? GroupOrder::Kind::Sequence : GroupOrder::Kind::Unordered;
    return DraftNode(NodeKind::group(order), {at, at}, std::move(children));
  };
  for (unsigned seed = 0; seed < 60; ++seed) {
    std::mt19937 rng(seed);
    next = 0;
    DraftNode root = tree(tree, rng, 4);
    DraftOrderer().order(root);
    expect_groups_sorted_by_keys(root, seed);
  }
}

}  // namespace
}  // namespace quorvel::model
