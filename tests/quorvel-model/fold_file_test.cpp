/*
 * Folds whole model files and checks the term, the anchors, the directives, the scope graph and
 * the collected binds. Most tests parse and fold a short text, then find nodes by their anchor
 * attribute and compare printed subtrees. The seeded random tests build many texts and compare
 * results with each other: shuffled clauses against a reference, threaded folds against sequential
 * ones, and directives taken without a term against those of the full fold. A fixed version header
 * starts nearly every text, because a file without one folds to a single opaque node.
 */
#include <gtest/gtest.h>

#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "fold_support.hpp"
#include "quorvel/model/fold.hpp"
#include "quorvel/model/parse.hpp"
#include "tolv/ir/print.hpp"

namespace quorvel::model {
namespace {

using testing::show;
using tolv::ir::NodeId;
using tolv::ir::Term;

// Fifteen bytes with the line break. It must come first in a text that is meant to fold into
// declarations.
const std::string kHeader = "quorvel = \"2\";\n";

FoldedModelFile fold(const std::string& text, std::string_view prefix = "") {
  auto folded = fold_model_file(parse_model_file("design/m.qvrl", text), prefix);
  // The conditional reads the error only when the fold failed, since a successful result has none
  // to display.
  EXPECT_TRUE(folded.has_value()) << (folded ? "" : folded.error().display());
  return std::move(folded).value();
}

// The node whose `qvrl.anchor` is `anchor`, or none.
std::optional<NodeId> find_anchor(const Term& term, std::string_view anchor) {
  // Scans ids upward, so the lowest id wins if several nodes share an anchor. A node without the
  // attribute yields an empty optional, which never equals the wanted text.
  for (std::uint32_t i = 0; i < term.node_count(); ++i) {
    if (tolv::ir::attr_string(term.node(NodeId{i}).attributes(), "qvrl.anchor") == anchor) {
      return NodeId{i};
    }
  }
  return std::nullopt;
}

// Sorted so that expectations do not depend on node ids. Repeats are kept, so an anchor carried by
// two nodes shows up twice.
std::vector<std::string> anchors_of(const Term& term) {
  std::vector<std::string> out;
  for (std::uint32_t i = 0; i < term.node_count(); ++i) {
    const auto anchor = tolv::ir::attr_string(term.node(NodeId{i}).attributes(), "qvrl.anchor");
    if (anchor) out.emplace_back(*anchor);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The dialect is stored on each node, not just on the root, and is spelled without the spaces of
// the header line.
TEST(FoldModelFile, EveryNodeCarriesTheNameText) {
  const FoldedModelFile header = fold(kHeader);
  EXPECT_EQ(show(header.term, header.term.root()),
            "unit(module, declaration)[attr(quorvel-version)[lit(string, 2)]]");
  // With no version line nothing is folded into declarations: the whole text ends up in one opaque
  // node beside the reason for the refusal.
  const FoldedModelFile refused = fold("node a {}\n");
  EXPECT_EQ(show(refused.term, refused.term.root()),
            "unit(module, declaration)[opaque(missing-version, node a {}\n)]");
  for (const auto* folded : {&header, &refused}) {
    // A refused file has no known version, so its nodes carry a question mark in its place.
    const std::string expected = folded == &header ? "quorvel=\"2\"" : "quorvel=\"?\"";
    for (std::uint32_t i = 0; i < folded->term.node_count(); ++i) {
      EXPECT_EQ(folded->term.node(NodeId{i}).dialect(), std::optional<std::string>(expected));
    }
  }
}

TEST(FoldModelFile, AnchorsOfEntitiesClausesAndNamespaces) {
  // The prefix shop goes before names declared here, so api inside web becomes shop.web.api and
  // the extended `other` becomes shop.other. The leading `::` makes a name absolute, so
  // `::shop.api` stays shop.api. Clause indices count per clause word within an entity. Of the
  // three `kind k` clauses only two get an anchor, because the plain repeat is dropped.
  const FoldedModelFile folded = fold(kHeader +
                                          "part of shop;\nnamespace web {\n"
                                          "  node api : trusted { alias b; alias a; kind k; kind k;\n"
                                          "    // kept\n    kind k; }\n"
                                          "  accept SYS001;\n}\n"
                                          "extend node ::shop.api { kind x; }\n"
                                          "extend node other { kind x; }\n",
                                      "shop");
  EXPECT_EQ(anchors_of(folded.term),
            (std::vector<std::string>{"namespace/shop.web", "node/shop.api", "node/shop.api/kind[0]",
                                      "node/shop.other", "node/shop.other/kind[0]",
                                      "node/shop.web.api", "node/shop.web.api/alias[0]",
                                      "node/shop.web.api/alias[1]", "node/shop.web.api/kind[0]",
                                      "node/shop.web.api/kind[1]"}));
  // alias a sorts before alias b.
  const auto alias0 = find_anchor(folded.term, "node/shop.web.api/alias[0]");
  ASSERT_TRUE(alias0);
  EXPECT_EQ(show(folded.term, *alias0), "attr(alias)[lit(ident, a)]");
  // The commented duplicate stays and carries its comment.
  EXPECT_EQ(show(folded.term, *find_anchor(folded.term, "node/shop.web.api/kind[1]")),
            "attr(kind)[lit(ident, k), comment(// kept)]");
  const Term& term = folded.term;
  const auto& root = term.node(term.root()).children();
  // version, module, declarations, then the namespace's exception at the root.
  ASSERT_EQ(root.size(), 4u);
  EXPECT_EQ(show(term, root[1]), "attr(module)[lit(ident, shop)]");
  EXPECT_EQ(show(term, root[3]), "attr(accept)[group[ref(SYS001)]]");
  const auto api = find_anchor(term, "node/shop.web.api");
  // A declared entity keeps its short name while its anchor holds the full path. The extension
  // checked below is named by its full path instead.
  EXPECT_EQ(term.node(*api).declared_name(), std::optional<std::string>("api"));
  EXPECT_EQ(show(term, term.node(*api).children()[0]), "attr(trust)[ref(trusted)]");
  EXPECT_EQ(term.node(*find_anchor(term, "node/shop.api")).declared_name(),
            std::optional<std::string>("shop.api"));
}

// Pins where comments end up: a trailing one goes inside its include, even when that include is
// wrapped in a mount.
TEST(FoldModelFile, IncludesHolesAndComments) {
  const FoldedModelFile folded = fold(kHeader +
                                      "include \"a/b/c.qvrl\" as lib; // mounted\n"
                                      "include \"d.qvrl\"; // plain\n"
                                      "/// Owns the catalogue\n///  indented\n// note\n"
                                      "node a { kind k; 3 x; }\n"
                                      "// lost\n}}}\n");
  const Term& term = folded.term;
  const auto& root = term.node(term.root()).children();
  std::vector<std::string> shown;
  for (const NodeId id : root) shown.push_back(show(term, id));
  // There is no module line in this text, so the declarations group is child 1, right after the
  // version. The assertion guards that index.
  ASSERT_GE(shown.size(), 2u);
  const std::string& declarations = shown[1];
  EXPECT_NE(declarations.find("bind(mount, prefix)[group, apply(include)[ref(a/b/c.qvrl), "
                              "comment(// mounted)]]"),
            std::string::npos)
      << declarations;
  EXPECT_NE(declarations.find("apply(include)[ref(d.qvrl), comment(// plain)]"), std::string::npos)
      << declarations;
  const auto a = find_anchor(term, "node/a");
  ASSERT_TRUE(a);
  // The unreadable `3 x` stays as a hole beside the good clause. Doc lines lose one space after
  // the slashes, so `///  indented` keeps the other one. The plain comment becomes a node of its
  // own after the doc.
  EXPECT_EQ(show(term, *a),
            "unit(node, declaration)[group[attr(kind)[lit(ident, k)], hole(parse-error)], "
            "attr(doc)[lit(prose, Owns the catalogue\n indented)], comment(// note)]");
  // The comment of the unreadable item joins the exception nodes at the root.
  EXPECT_NE(std::find(shown.begin(), shown.end(), "comment(// lost)"), shown.end());
}

// Directives come out in source order, each with the anchor-like text of its item and the id of
// the node it belongs to.
TEST(FoldModelFile, DirectivesAttachToTheirItems) {
  // A comment after every item documents none: it belongs to the file.
  const std::string text = kHeader +
                           "module shop; // quorvel:binds m\n"
                           "// quorvel:binds crates/a/src/lib.rs::f via=\"manual\"\n"
                           "node api {\n  // quorvel:owns nope\n  kind k;\n}\n"
                           "// quorvel:binds file-level\n";
  const FoldedModelFile folded = fold(text);
  ASSERT_EQ(folded.directives.size(), 4u);
  const Term& term = folded.term;
  const auto expect = [&](const FoldedDirective& d, std::string attachment, NodeId node) {
    EXPECT_EQ(d.attachment, attachment);
    EXPECT_EQ(d.node, node);
  };
  // Child 0 of the root is the version attribute, so the module is child 1.
  const NodeId module = term.node(term.root()).children()[1];
  expect(folded.directives[0], "file/module", module);
  const auto api = find_anchor(term, "node/api");
  expect(folded.directives[1], "node/api", *api);
  const auto kind = find_anchor(term, "node/api/kind[0]");
  expect(folded.directives[2], "node/api/kind[0]", *kind);
  // A directive with a problem is still attached and still folded, as the printed clause below
  // shows.
  ASSERT_TRUE(folded.directives[2].problem);
  expect(folded.directives[3], "file", term.root());
  // A directive leaves two nodes on its item: the comment as written and an attribute holding its
  // arguments.
  EXPECT_EQ(show(term, *kind),
            "attr(kind)[lit(ident, k), comment(// quorvel:owns nope), "
            "attr(quorvel:owns)[lit(directive, nope)]]");
  EXPECT_EQ(show(term, module),
            "attr(module)[lit(ident, shop), comment(// quorvel:binds m), "
            "attr(quorvel:binds)[lit(directive, m)]]");
}

// The builtin declarations are read in id order, so their positions are part of what is checked.
TEST(FoldModelFile, BuiltinScopeHoldsNamesAtomsAndRules) {
  const FoldedModelFile folded = fold(kHeader + "node a {}\n");
  const tolv::ir::ScopeGraph& scopes = folded.scopes;
  std::vector<std::string> builtins;
  for (std::uint32_t i = 0; i < scopes.decl_count(); ++i) {
    const tolv::ir::Declaration& decl = scopes.declaration(tolv::ir::DeclId{i});
    if (decl.kind == tolv::ir::DeclKind::Builtin) builtins.push_back(decl.name);
  }
  // Guards the fixed indices below, which would otherwise read past the end of a short list.
  ASSERT_GE(builtins.size(), 10u);
  EXPECT_EQ(builtins[0], "foreign");
  EXPECT_EQ(builtins[6], "Secret");
  EXPECT_NE(std::find(builtins.begin(), builtins.end(), "MDL001"), builtins.end());
  EXPECT_NE(std::find(builtins.begin(), builtins.end(), "fs.read"), builtins.end());
  bool edge = false;
  // The edge may leave from whichever scope, so every scope is searched for the label.
  for (std::uint32_t s = 0; s < scopes.scope_count(); ++s) {
    for (const auto& e : scopes.scope(tolv::ir::ScopeId{s}).edges) {
      edge = edge || e.label.text() == "builtin";
    }
  }
  EXPECT_TRUE(edge);
}

// A model whose entity clauses, list values, atoms, strings and selector operands are
// shuffled by `rng`.
std::string shuffled_model(std::mt19937& rng) {
  // Takes its parts by value so the shuffle works on a copy. The generator is captured by
  // reference, so nested calls keep drawing from one sequence and a seed fixes the whole text.
  const auto shuffle = [&](std::vector<std::string> parts, const std::string& sep) {
    std::shuffle(parts.begin(), parts.end(), rng);
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? sep : "") + parts[i];
    return out;
  };
  std::string text = kHeader + "module m;\n";
  // Only the inside of each node is shuffled. The nodes themselves stay in the order n0 to n3.
  for (int e = 0; e < 4; ++e) {
    // Every text has the same parts whatever the seed, which is what makes the digests comparable.
    // The `kind service` clause is listed twice so that dropping a repeat is exercised in varying
    // positions.
    std::vector<std::string> clauses = {
        "kind service",
        "alias x" + std::to_string(e),
        "owns " + shuffle({"\"src/a/**\"", "lang(rust)", "(" + shuffle({"\"b\"", "kind(fn, ty)"}, " | ") + ")"}, " & "),
        "may net.connect(" + shuffle({"\"db\"", "\"cache\"", "\"q\""}, ", ") + ")",
        "attr tier = [" + shuffle({"1", "2", "\"gold\""}, ", ") + "]",
        "transport " + shuffle({"net.http", "p::net.grpc"}, ", "),
        "accept SYS004 because=\"why\"",
        "rate 10 req/s",
        "kind service",
    };
    text += "node n" + std::to_string(e) + " {\n  " + shuffle(clauses, ";\n  ") + ";\n}\n";
  }
  return text;
}

// Joins the printed tree with every facet digest of every unit node, giving one string that
// differs when either differs.
std::string digests(const FoldedModelFile& folded) {
  std::string out = tolv::ir::print_subtree(folded.term, folded.term.root());
  for (std::uint32_t i = 0; i < folded.term.node_count(); ++i) {
    if (!folded.term.node(NodeId{i}).kind().is_op(tolv::ir::Op::Unit)) continue;
    for (const tolv::ir::Facet facet : tolv::ir::kAllFacets) {
      const auto digest = tolv::ir::facet_digest(folded.term, NodeId{i}, facet);
      // Digest bytes may include zeros, so the length is passed explicitly instead of relying on a
      // terminator.
      out += std::string(reinterpret_cast<const char*>(digest.digest().data()), digest.digest().size());
    }
  }
  return out;
}

TEST(FoldModelFile, OrderOfClausesListsAtomsAndOperandsNeverShows) {
  std::mt19937 rng(7);
  // The reference is one more shuffled text, not a hand-sorted one. The test shows that the orders
  // agree with each other and does not say what the result looks like.
  std::mt19937 first_rng(7);
  const std::string reference = digests(fold(shuffled_model(first_rng)));
  for (int round = 0; round < 20; ++round) {
    std::mt19937 seeded(static_cast<unsigned>(100 + round));
    const std::string text = shuffled_model(seeded);
    // Spans differ with the order, and spans never enter the printed term or a digest.
    EXPECT_EQ(digests(fold(text)), reference) << text;
  }
}

TEST(FoldModelFile, FoldsTheSameOnManyThreads) {
  std::vector<std::string> texts;
  std::mt19937 rng(3);
  for (int i = 0; i < 32; ++i) texts.push_back(shuffled_model(rng));
  std::vector<std::string> alone;
  // The sequential results are computed first and serve as the expected values for the threaded
  // run.
  for (const std::string& text : texts) alone.push_back(digests(fold(text)));
  // Sized up front so that each task writes only its own slot. Growing the vector inside the loop
  // would need a lock.
  std::vector<std::string> threaded(texts.size());
  tbb::task_arena arena(8);
  arena.execute([&] {
    tbb::parallel_for(std::size_t{0}, texts.size(), [&](std::size_t i) {
      // Folds directly instead of through the helper. A failed fold leaves its slot empty, and the
      // comparison after the loop reports it.
      auto folded = fold_model_file(parse_model_file("design/m.qvrl", texts[i]), "");
      if (folded) threaded[i] = digests(*folded);
    });
  });
  EXPECT_EQ(threaded, alone);
}

// Every field of a folded directive but its node, as one line.
std::string directive_line(const FoldedDirective& d) {
  // A missing problem prints as a dash, so a directive that gains or loses one changes the line.
  return d.ns + ":" + d.verb + " [" + d.args + "] " + (d.problem ? debug_text(*d.problem) : "-") + " c" +
         std::to_string(d.comment) + " " + std::to_string(d.span.start) + ".." + std::to_string(d.span.end) + " @" +
         d.attachment;
}

// The directives without the term are those of the whole fold: random files with
// directives on the module line, includes, namespaces, entities, kept, dropped and hole
// clauses, exceptions, unreadable items and the file, under a prefix or none.
TEST(FoldModelDirectives, AttachLikeTheWholeFold) {
  // Pieces are drawn at random, so namespaces may stay open and closing braces may have nothing to
  // close. That brings unreadable items into the mix without writing them by hand.
  const std::vector<std::string> pieces = {
      "include \"a.qvrl\" as p; // quorvel:binds inc\n",
      "include \"b.qvrl\"; /* nerl:tests inc */\n",
      "namespace n { // nerl:pure\n",
      "// nerl:tests ns\nnamespace m {\n",
      "}\n",
      "}}\n",
      "node a {\n  kind k; // nerl:tests c\n  kind k;\n  kind k; // quorvel:binds d\n  alias q; alias q;\n}\n",
      "// nerl:pure\nnode b {\n  // nerl:tests hole\n  3 ;\n  may x(\"s\") at \"[\"; // nerl:pure\n}\n",
      "node c { attr t = [1, 2]; attr t = [2, 1]; // nerl:pure\n  attr t = [1, 2]; owns \"a\" | \"b\"; }\n",
      "accept SYS001; // nerl:pure\n",
      "// nerl:tests e\naccept SYS002 on a because=\"x\";\n",
      "extend node ::a { alias q; // nerl:pure\n}\n",
      "extend node a { // quorvel:binds z\n  alias r; }\n",
      "flow f : a -> b { label pii; // nerl:tests f\n}\n",
      "@@@ // nerl:pure\n",
      "// quorvel:\n",
      "// nerl:ticket hello\n",
      "/// nerl:pure\nnode d { accept SYS003; // nerl:tests x\n}\n",
      "/* nerl:pure\n * quorvel:binds y */\nnode e {}\n",
      "node f { kind k; } // nerl:tests trailing\n",
  };
  std::mt19937 rng(19);
  std::size_t directives = 0;
  std::set<std::string> places;  // where the directives attached
  for (int round = 0; round < 300; ++round) {
    // Rounds 49, 99 and so on up to 299 have no header, so six of the 300 texts also cover refused
    // files.
    std::string text = round % 50 == 49 ? std::string() : kHeader;
    if (rng() % 2) text += "module m; // nerl:tests mod\n";
    for (int i = 0; i < 10; ++i) text += pieces[rng() % pieces.size()];
    // Every third round folds without a prefix, the others under p.q.
    const std::string prefix = round % 3 == 0 ? "" : "p.q";
    const ParsedFile parsed = parse_model_file("design/m.qvrl", text);
    auto folded = fold_model_file(parsed, prefix);
    ASSERT_TRUE(folded.has_value()) << text;
    std::vector<std::string> want;
    for (const FoldedDirective& d : folded->directives) want.push_back(directive_line(d));
    std::vector<std::string> got;
    for (const FoldedDirective& d : fold_model_directives(parsed, prefix)) got.push_back(directive_line(d));
    // The vectors are compared as they stand, so the order of the directives must match too.
    EXPECT_EQ(got, want) << text;
    directives += want.size();
    for (const FoldedDirective& d : folded->directives) {
      const std::string& a = d.attachment;
      // An index in brackets marks a clause, as in node/a/kind[0]. Otherwise the part before the
      // first slash is taken, so file/module and file both count as file.
      places.insert(a.find('[') != std::string::npos ? "clause" : a.substr(0, a.find('/')));
    }
  }
  // Keeps the comparison from passing on nearly empty lists. The seed is fixed and the draws use
  // the generator directly, so the count is the same on every run.
  EXPECT_GT(directives, 1000u);
  EXPECT_EQ(places, (std::set<std::string>{"clause", "exception", "file", "flow", "include", "namespace", "node"}));
}

// ---- bind directives ----------------------------------------------------------------

TEST(CollectModelBinds, TargetsAttachmentsAndTheManualFlag) {
  ModelFiles files;
  // The map keys act as paths: the include in r.qvrl names the second file by its key, and no disk
  // is involved.
  files.files["r.qvrl"] = kHeader +
                          "include \"x/y/z.qvrl\"; // quorvel:binds inc\n"
                          "// quorvel:binds crates/a/src/lib.rs::f via=\"manual\"\n"
                          "node api {\n  // quorvel:binds c x y via=\"manual\" z\n  kind k;\n}\n"
                          "// quorvel:binds x via=manual\nnode b {}\n"
                          "// quorvel:binds x VIA=\"manual\"\nnode c {}\n"
                          "// quorvel:binds via=\"manual\"\nnode d {}\n"
                          "// quorvel:binds\n// nerl:binds x\nnode e {}\n// quorvel:binds top\n";
  files.files["x/y/z.qvrl"] = kHeader + "// quorvel:binds second\nnode z {}\n";
  const auto model = load_model_root(files, "r.qvrl");
  ASSERT_TRUE(model);
  std::vector<std::string> got;
  for (const ModelBind& bind : collect_model_binds(*model)) {
    got.push_back(bind.file + " " + bind.attachment + " " + bind.attachment_key + " " +
                  bind.target + (bind.manual ? " manual" : ""));
  }
  // The target is the first word after the verb, and the manual flag may stand anywhere after it.
  // Only the exact `via="manual"` sets it, so the unquoted and upper-case spellings do not, and
  // when it is the first word it becomes the target itself. A directive without arguments and one
  // in the nerl namespace give no bind. The key keeps at most two slash-separated parts, so
  // node/api/kind[0] becomes node/api.
  EXPECT_EQ(got, (std::vector<std::string>{
                     "r.qvrl include/x/y/z.qvrl include/x inc",
                     "r.qvrl node/api node/api crates/a/src/lib.rs::f manual",
                     "r.qvrl node/api/kind[0] node/api c manual",
                     "r.qvrl node/b node/b x",
                     "r.qvrl node/c node/c x",
                     "r.qvrl node/d node/d via=\"manual\"",
                     "r.qvrl file file top",
                     "x/y/z.qvrl node/z node/z second",
                 }));
  ModelFiles none;
  none.files["r.qvrl"] = kHeader + "node a {}\n";
  EXPECT_TRUE(collect_model_binds(*load_model_root(none, "r.qvrl")).empty());
}

// No parsed file fails to fold, whatever comments stand around mounted includes.
TEST(FoldModelFile, RandomModelsAlwaysFold) {
  const std::vector<std::string> pieces = {
      "include \"a.qvrl\" as p; // c\n", "include \"b.qvrl\"; /* c */\n", "node a { kind k; }\n",
      "namespace n {\n", "}\n", "// quorvel:binds x\n", "/// doc\n", "accept SYS001;\n",
      "node b { 3 ; may x(\"s\") at \"[\"; }\n", "extend node ::a { alias q; }\n", "}}\n", "flow f : a -> b { label pii; }\n"};
  std::mt19937 rng(11);
  for (int round = 0; round < 200; ++round) {
    // The header is always present here, so no round is refused for a missing version and the
    // random pieces really get folded.
    std::string text = kHeader;
    for (int i = 0; i < 12; ++i) text += pieces[rng() % pieces.size()];
    auto folded = fold_model_file(parse_model_file("m.qvrl", text), "p");
    EXPECT_TRUE(folded.has_value()) << text;
  }
}

}  // namespace
}  // namespace quorvel::model
