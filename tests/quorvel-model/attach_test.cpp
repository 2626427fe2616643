/*
 * Tests how the model parser ties comments to the constructs around them. Parsing collects the
 * comments in source order, and file.docs then refers to them by index, either as leading or under
 * the anchor of an item, clause or module. The tests parse small files and compare the anchors
 * found with those of the parsed constructs.
 */
#include "quorvel/model/parse.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace quorvel::model {
namespace {

// Comment text -> the anchor it attached to (0 for leading).
std::map<std::string, AnchorId> attachment(const ParsedFile& file) {
  std::map<std::string, AnchorId> out;
  for (std::size_t i : file.docs.leading) out[file.comments[i].text] = 0;
  for (const auto& [anchor, indices] : file.docs.by_anchor) {
    for (std::size_t i : indices) out[file.comments[i].text] = anchor;
  }
  EXPECT_EQ(out.size(), file.comments.size()) << "every comment attaches exactly once";
  return out;
}

// std::get throws if the item is something else, such as a namespace, so this is for items known
// to be entities.
const EntityDecl& entity(const MdlItem& item) { return std::get<EntityDecl>(item.body); }

// A plain comment behind a clause on its line belongs to that clause, and one on its own line to
// the clause that follows. With no clause left before the closing brace it goes to the node, as
// does one behind the opening brace. Text before the header or after the last item is leading and
// has anchor 0.
TEST(CommentAttachment, FollowsTheConstructsAroundEachComment) {
  const ParsedFile file = parse_model_file("m.qvrl",
                                           "// before header\n"
                                           "quorvel = \"2\";\n"
                                           "// before module\n"
                                           "module m;\n"
                                           "/// node doc\n"
                                           "node a { // on the brace line\n"
                                           "  kind x; // after kind\n"
                                           "  // between clauses\n"
                                           "  owns \"src/**\";\n"
                                           "  /// doc after owns\n"
                                           "  // before close\n"
                                           "}\n"
                                           "// at the end\n");
  ASSERT_EQ(file.state.kind, ModelFileStateKind::Parsed);
  const AnchorId module = file.module->anchor;
  const EntityDecl& a = entity(file.items[0]);
  const AnchorId node = file.items[0].anchor;
  const AnchorId kind = a.clauses[0].anchor;
  const AnchorId owns = a.clauses[1].anchor;
  EXPECT_EQ(attachment(file), (std::map<std::string, AnchorId>{
                                  {"// before header", 0},
                                  {"// before module", module},
                                  {"/// node doc", node},
                                  {"// on the brace line", node},
                                  {"// after kind", kind},
                                  {"// between clauses", owns},
                                  {"/// doc after owns", node},
                                  {"// before close", node},
                                  {"// at the end", 0},
                              }));
  // by_anchor keeps source order within an anchor
  const std::vector<std::size_t>& on_node = file.docs.by_anchor.at(node);
  EXPECT_TRUE(std::is_sorted(on_node.begin(), on_node.end()));
}

// A doc comment looks forward even behind a clause on the same line. Here it goes to label,
// whereas a plain comment in that place goes to kind, as in the test above.
TEST(CommentAttachment, DocCommentOnAClauseLineGoesToTheNextToken) {
  const ParsedFile file = parse_model_file("m.qvrl",
                                           "quorvel = \"2\";\nmodule m;\n"
                                           "node a {\n  kind x; /// doc\n  label y;\n}\n");
  const EntityDecl& a = entity(file.items[0]);
  EXPECT_EQ(attachment(file).at("/// doc"), a.clauses[1].anchor);
}

TEST(CommentAttachment, CommentAtAnItemStartGoesToTheLongestAnchorThere) {
  // The entity and its hole item cannot both start here, but a namespace's first item
  // starts after the keyword, so a comment before `namespace` takes the namespace.
  const ParsedFile file = parse_model_file("m.qvrl",
                                           "quorvel = \"2\";\nmodule m;\n"
                                           "// ns\nnamespace n {\n  // inner\n  node a {}\n}\n");
  const auto& ns = std::get<NamespaceItem>(file.items[0].body);
  const auto got = attachment(file);
  EXPECT_EQ(got.at("// ns"), file.items[0].anchor);
  // The inner comment takes the node that follows it, not the namespace that encloses both.
  EXPECT_EQ(got.at("// inner"), ns.items[0].anchor);
}

// The node has no closing brace and the parse leaves one hole item for it. The comment between the
// two clauses then goes to the hole's anchor, not to a clause.
TEST(CommentAttachment, CommentsInsideAHoleBelongToTheHole) {
  const ParsedFile file = parse_model_file("m.qvrl",
                                           "quorvel = \"2\";\nmodule m;\n"
                                           "node a {\n  kind x;\n  // inside\n  kind y;\n");
  ASSERT_EQ(file.items.size(), 1u);
  ASSERT_TRUE(file.items[0].is_hole());
  EXPECT_EQ(attachment(file).at("// inside"), file.items[0].anchor);
}

// The file has a version header but no module and no items, so there is nothing to attach to and
// both kinds of comment end up as leading.
TEST(CommentAttachment, WithoutAnchorsEveryCommentLeads) {
  const ParsedFile file = parse_model_file("m.qvrl", "quorvel = \"2\";\n// a\n/// b\n");
  EXPECT_EQ(file.docs.leading, (std::vector<std::size_t>{0, 1}));
  EXPECT_TRUE(file.docs.by_anchor.empty());
}

// Without the version header the file is refused. Its comment is still collected, but neither list
// refers to it, so the test reads the fields directly: attachment() would fail on 1 comment
// against an empty map.
TEST(CommentAttachment, RefusedFilesAttachNothing) {
  const ParsedFile file = parse_model_file("m.qvrl", "// a\nnode a {}\n");
  EXPECT_EQ(file.comments.size(), 1u);
  EXPECT_TRUE(file.docs.leading.empty());
  EXPECT_TRUE(file.docs.by_anchor.empty());
}

}  // namespace
}  // namespace quorvel::model
