/*
 * Checks the overall shape of a folded file: a unit at the root with the version, then the module
 * attribute, then an unordered group of declarations. Each test folds a small text and steps down
 * through child ids one level at a time, comparing the kinds found there. The last test follows
 * one entity through a prefix, a namespace and an extension to pin its name and anchor.
 */
#include "quorvel/model/fold.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorvel/model/parse.hpp"

namespace quorvel::model {
namespace {

using tolv::ir::Op;
using tolv::ir::Term;
using tolv::ir::TermNode;

FoldedModelFile fold(const std::string& text, std::string_view prefix = "") {
  auto folded = fold_model_file(parse_model_file("design/model.qvrl", text), prefix);
  EXPECT_TRUE(folded.has_value());
  return std::move(folded).value();
}

// Lists direct children only, without descending. A group is printed with its word, so unordered
// groups can be told from others.
std::vector<std::string> child_kinds(const Term& term, const TermNode& node) {
  std::vector<std::string> out;
  for (const tolv::ir::NodeId id : node.children()) {
    const tolv::ir::NodeKindView& kind = term.node(id).kind();
    if (kind.is_op(Op::Group)) {
      out.push_back("group(" + std::string(kind.group_word()) + ")");
      // A group has been added with its word already and must not be added again in the general
      // form below.
      continue;
    }
    out.push_back(kind.name() + "(" + std::string(kind.first()) + (kind.second().empty() ? "" : ", ") +
                  std::string(kind.second()) + ")");
  }
  return out;
}

TEST(FoldModelFile, HeaderOnlyFileIsTheRootWithItsVersion) {
  const FoldedModelFile folded = fold("quorvel = \"2\";\n");
  const TermNode& root = folded.term.node(folded.term.root());
  EXPECT_EQ(root.kind().name(), "unit");
  EXPECT_EQ(root.kind().first(), "module");
  EXPECT_EQ(root.kind().second(), "declaration");
  // The root covers the whole text: 14 characters and the line break.
  EXPECT_EQ(root.origin().range, tolv::text::TextRange(0, 15));
  EXPECT_EQ(root.attributes().at("ir.attrs_provided"), tolv::ir::AttrValue::boolean(true));
  EXPECT_EQ(child_kinds(folded.term, root), (std::vector<std::string>{"attr(quorvel-version)"}));
  const TermNode& version = folded.term.node(root.children()[0]);
  EXPECT_EQ(child_kinds(folded.term, version), (std::vector<std::string>{"lit(string, 2)"}));
}

TEST(FoldModelFile, RefusedFileFoldsToOneOpaqueChild) {
  const FoldedModelFile folded = fold("module m;\n");
  const TermNode& root = folded.term.node(folded.term.root());
  // Stops the test before the index below if the root has no child or more than one.
  ASSERT_EQ(root.children().size(), 1u);
  const TermNode& opaque = folded.term.node(root.children()[0]);
  EXPECT_TRUE(opaque.kind().is_op(Op::Opaque));
  EXPECT_EQ(opaque.kind().first(), "missing-version");
  // The source is kept in full, line break included, so nothing of a refused file is lost.
  EXPECT_EQ(opaque.kind().second(), "module m;\n");
}

TEST(FoldModelFile, EntitiesAreUnitsNamedUnderPrefixAndNamespaces) {
  const FoldedModelFile folded = fold(
      "quorvel = \"2\";\npart of shop;\ninclude \"a.qvrl\" as lib;\n"
      "namespace web {\n  /// The API.\n  node api : trusted { kind service; }\n}\n"
      "extend node ::shop.web.api { kind x; }\n#\n",
      "shop");
  const Term& term = folded.term;
  const TermNode& root = term.node(term.root());
  ASSERT_EQ(
      child_kinds(term, root),
      (std::vector<std::string>{"attr(quorvel-version)", "attr(module)", "group(unordered)"}));
  const TermNode& group = term.node(root.children()[2]);
  // The group does not follow the source: the unreadable `#` is written last but comes second. The
  // indices used below rely on this order.
  ASSERT_EQ(child_kinds(term, group),
            (std::vector<std::string>{"bind(mount, prefix)", "hole(parse-error)",
                                      "unit(namespace, declaration)", "unit(node, extension)"}));
  const TermNode& mount = term.node(group.children()[0]);
  EXPECT_EQ(mount.binders(), (std::vector<std::string>{"lib"}));

  const TermNode& ns = term.node(group.children()[2]);
  EXPECT_EQ(ns.declared_name(), "web");
  EXPECT_EQ(tolv::ir::attr_string(ns.attributes(), "qvrl.anchor"), "namespace/shop.web");
  // The entity sits two levels down, because a namespace keeps its declarations in a group of its
  // own.
  const TermNode& api = term.node(term.node(ns.children()[0]).children()[0]);
  EXPECT_EQ(api.declared_name(), "api");
  EXPECT_EQ(tolv::ir::attr_string(api.attributes(), "qvrl.anchor"), "node/shop.web.api");
  // The trust name is a child of its own, outside the group that holds the body clauses, and its
  // facet is the signature.
  ASSERT_EQ(child_kinds(term, api),
            (std::vector<std::string>{"attr(trust)", "group(unordered)", "attr(doc)"}));
  EXPECT_EQ(tolv::ir::attr_string(term.node(api.children()[0]).attributes(), "ir.facet"), "sig");
  const TermNode& doc = term.node(api.children()[2]);
  EXPECT_EQ(child_kinds(term, doc), (std::vector<std::string>{"lit(prose, The API.)"}));

  const TermNode& extension = term.node(group.children()[3]);
  // The name is absolute, so the leading `::` is removed and the prefix is not added again, which
  // would give shop.shop.web.api. The extension ends up with the same anchor as the entity it
  // extends, so the anchor alone does not tell the two apart.
  EXPECT_EQ(extension.declared_name(), "shop.web.api");
  // Anchored at the root: the extended entity's own full name, not under the prefix.
  EXPECT_EQ(tolv::ir::attr_string(extension.attributes(), "qvrl.anchor"), "node/shop.web.api");
  EXPECT_EQ(extension.kind().first(), "node");
}

}  // namespace
}  // namespace quorvel::model
