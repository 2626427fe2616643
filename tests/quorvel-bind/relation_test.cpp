/*
 * Checks how operand texts resolve against folded source files, and how design clauses, code
 * directives and model-file binds become rows, clause tallies, findings and edges. Helpers build
 * small folds, entities and directives by hand. The code under test runs on them, and the two
 * describe overloads flatten most results into text that is compared with literal expected lines,
 * so wording and order are checked along with content. Several tests share the paths set up by
 * Fixture; the others build a fold of their own. The last tests cover log output, thread counts,
 * clauses of many files and section anchors.
 */
#include "quorvel/bind/relation.hpp"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "tolv/ir/scope.hpp"
#include "tolv/ir/term.hpp"
#include "tolv/log/receiver.hpp"
#include "tolv/walk/lang_tag.hpp"

namespace quorvel::bind {
namespace {

using tolv::ir::NodeId;
using tolv::ir::NodeKind;
using tolv::ir::NodeSpec;

constexpr std::uint64_t kCap = 1 << 20;

tolv::walk::WalkedFile walked(std::string path) {
  // The tag is taken before path is moved into the result. Braced initializers run left to right,
  // so computing it inside the braces would read a moved-from string.
  tolv::walk::LangTag lang = tolv::walk::lang_tag_of_path(path);
  return tolv::walk::WalkedFile{std::move(path), std::move(lang), 0, {}};
}

NodeSpec named(std::string name, std::string kind = "fn") {
  return NodeSpec(NodeKind::unit(std::move(kind), "declaration")).with_declared_name(std::move(name));
}

// A hand-built fold of `path`: a file unit over `children` (name and kind), and a hole
// when asked; modules "a" and "c" each hold a unit "b" when `modules` is set.
FoldedFile hand_built(const std::string& path, const std::vector<std::pair<std::string, std::string>>& children,
                      bool modules = false, bool hole = false, std::uint8_t fidelity = 3) {
  // The language is "rust" whatever the path ends in, so a hand-built "d.md" is still a Rust fold.
  tolv::ir::TermBuilder builder(path, "rust");
  std::vector<NodeId> top;
  for (const auto& [name, kind] : children) top.push_back(*builder.add_node(named(name, kind), {}));
  // Both modules hold a unit of the same name, giving the identities a.b and c.b. That is what
  // lets one selector or operand name two units.
  if (modules) {
    for (const char* m : {"a", "c"}) {
      const NodeId b = *builder.add_node(named("b"), {});
      top.push_back(*builder.add_node(named(m, "module"), {b}));
    }
  }
  // With a hole in the term, a name that is not found comes back with the reason unseen-remainder
  // and not as plainly absent, as src/h.rs::y shows.
  if (hole) top.push_back(*builder.add_node(NodeSpec(NodeKind::hole("parse-error")), {}));
  // Parents take the ids of their children, so the root is added after the rest. Its kind "file"
  // is what the expected rows print as kind=file for a bare path.
  const NodeId root = *builder.add_node(NodeSpec(NodeKind::unit("file", "module")), top);
  auto term = tolv::ir::seal_term(std::move(builder), root);
  // The function returns a value, so the fatal ASSERT form, which returns void, cannot be used
  // here. The error text is streamed only when the check fails.
  EXPECT_TRUE(term) << term.error().message();
  FoldedFile out;
  out.path = path;
  out.adapter = "rust";
  out.lang = tolv::walk::LangTag::rust();
  out.fidelity = fidelity;
  // The scope graph is derived from the term while the term is still in place; the next line moves
  // the term away.
  tolv::ir::ScopeGraph graph = tolv::ir::derive_scope_graph(*term);
  out.extraction = tolv::symbols::FileExtraction{std::move(*term), std::move(graph), {}};
  return out;
}

// Adds a hand-built file to a fold, keeping both lists in path order.
void add_file(CodeFold& fold, FoldedFile file) {
  // The walked entry copies path and lang out of the file, so it has to come before the move on
  // the next line.
  fold.files.push_back(tolv::walk::WalkedFile{file.path, file.lang, 0, {}});
  fold.folds.push_back(std::move(file));
  std::sort(fold.files.begin(), fold.files.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  std::sort(fold.folds.begin(), fold.folds.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  // by_path stores positions in folds, and sorting shifts them. Adding the path that starts with a
  // quote puts it ahead of "ci/a.yaml" and moves the later entries up by one, so the whole map is
  // rebuilt and not just extended.
  fold.by_path.clear();
  for (std::size_t i = 0; i < fold.folds.size(); ++i) fold.by_path.emplace(fold.folds[i].path, i);
}

// Markdown, YAML, an unreadable file and a file no adapter serves, folded from disk, plus
// hand-built Rust folds: src/a.rs declares run, Cart, run (apart) and Cart.add... as units.
struct Fixture {
  // Declared before the fold, so the directory is created first and destroyed last.
  tolv::testing::TempDir dir;
  CodeFold fold;

  Fixture() {
    // The two headings become the section units docs/guide.md::setup and docs/guide.md::usage that
    // the expected lines name. Both files must be on disk before the fold below reads them.
    dir.write("docs/guide.md", "# Setup\n\nRun it.\n\n# Usage\n\nMore.\n");
    dir.write("ci/a.yaml", "build: 1\ntest: 2\n");
    // src/gone.md and tools/blob.bin are listed as walked but never written. Operands in them
    // therefore count as known files whose units cannot be seen, unlike src/z.rs, which is not in
    // the walk at all.
    const std::vector<tolv::walk::WalkedFile> files = {walked("docs/guide.md"), walked("ci/a.yaml"),
                                                       walked("src/gone.md"), walked("tools/blob.bin")};
    // This assignment replaces the whole fold, so the hand-built files can only be added after it.
    fold = fold_code_for_binding(dir.path(), files, kCap);
    // The two run units share one identity with Cart between them, so resolving src/a.rs::run must
    // give a single hit even when the duplicates are not adjacent. src/b.rs covers the adjacent
    // case.
    add_file(fold, hand_built("src/a.rs", {{"run", "fn"}, {"Cart", "struct"}, {"run", "fn"}}));
    add_file(fold, hand_built("src/b.rs", {{"render", "fn"}, {"render", "fn"}}));
    add_file(fold, hand_built("src/h.rs", {{"x", "fn"}}, false, true));
    // A path that is also a selector reaches the selector fallback.
    add_file(fold, hand_built("\"**", {}, true));
    add_file(fold, hand_built("src/m.rs", {}, true));
  }
};

// Flattens a resolution into one line. Hits are appended whatever the kind is, so a One with two
// hits, or a NoMatch with a stray hit, would show up as a mismatch.
std::string describe(const OperandResolution& r) {
  std::string out;
  switch (r.kind) {
    case OperandResolution::Kind::One: out = "One"; break;
    case OperandResolution::Kind::Many: out = "Many"; break;
    case OperandResolution::Kind::NoMatch:
      // A missing reason prints as "-", which keeps two outcomes apart: src/a.rs::nothing is known
      // to be absent (reason=-), while ci/a.yaml::nothing might exist unseen (reason=fidelity).
      out = std::string("NoMatch known=") + (r.file_known ? "1" : "0") + " reason=" +
            (r.reason ? std::string(reason_word(*r.reason)) : "-");
      break;
  }
  for (const OperandHit& hit : r.hits) {
    out += " [" + hit.identity + " " + hit.kind + " " + std::string(status_word(hit.status)) + "]";
  }
  return out;
}

// Paths are matched exactly, with no cleaning of "./" and no case folding, so "./ci/a.yaml" and
// "CI/A.YAML" come out as known=0 although ci/a.yaml is in the walk.
TEST(ResolveOperand, EdgeCases) {
  const Fixture fx;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"src/a.rs::Cart", "One [src/a.rs::Cart struct must]"},
      // Of the units with the operand's text only the first in pre-order stays.
      {"src/b.rs::render", "One [src/b.rs::render fn must]"},
      {"src/a.rs::run", "One [src/a.rs::run fn must]"},
      {"docs/guide.md#setup", "One [docs/guide.md::setup section must]"},
      {"docs/guide.md::usage", "One [docs/guide.md::usage section must]"},
      // Only the first "#" is replaced.
      {"docs/guide.md#setup#x", "NoMatch known=1 reason=-"},
      {"ci/a.yaml::test", "One [ci/a.yaml::test key must]"},
      {"ci/a.yaml", "One [ci/a.yaml file must]"},
      {"ci/a.yaml::nothing", "NoMatch known=1 reason=fidelity"},
      {"src/a.rs::nothing", "NoMatch known=1 reason=-"},
      // Outside the walk nothing is tried, even an operand that parses as a selector.
      {"src/z.rs::run", "NoMatch known=0 reason=-"},
      {"\"src/**\"", "NoMatch known=0 reason=-"},
      {"./ci/a.yaml", "NoMatch known=0 reason=-"},
      {"CI/A.YAML", "NoMatch known=0 reason=-"},
      {"src/gone.md::x", "NoMatch known=1 reason=unseen-remainder"},
      {"tools/blob.bin::x", "NoMatch known=1 reason=fidelity"},
      {"src/h.rs::y", "NoMatch known=1 reason=unseen-remainder"},
      // The selector fallback, reached only by a file whose path is also a selector's start.
      {"\"**::*.b\"", "Many [\"**::a.b fn must] [\"**::c.b fn must]"},
      {"\"**::a.b\"", "One [\"**::a.b fn must]"},
      {"\"**::nothing\"", "NoMatch known=1 reason=-"},
  };
  // One resolver serves the whole table, so an answer that depended on earlier operands would
  // differ from the one-shot call beside it.
  OperandResolver resolver(fx.fold);
  for (const auto& [operand, want] : cases) {
    EXPECT_EQ(describe(resolve_operand(fx.fold, operand)), want) << operand;
    // The resolver's index gives the same answers, asked twice.
    EXPECT_EQ(describe(resolver.resolve(operand)), want) << operand;
    EXPECT_EQ(describe(resolver.resolve(operand)), want) << operand;
  }
}

TEST(ResolveOperand, ExactNamesAlternateBetweenBothFormsOfAHash) {
  CodeFold fold;
  // The fold is tagged as Rust despite its .md path, so the "#" form is found here without the
  // fold being tagged as Markdown.
  add_file(fold, hand_built("d.md", {{"s", "section"}, {"x", "fn"}}));
  // "d.md#s" is no locator text here, so only "d.md::s" is found.
  EXPECT_EQ(describe(resolve_operand(fold, "d.md#s")), "One [d.md::s section must]");
}

TEST(BindingRoleParse, IsExact) {
  // The rejected texts each rule out one kind of leniency: other case, a longer word, a cut-off
  // word, the empty string, and a space before or after.
  const std::vector<std::pair<std::string, std::optional<BindingRole>>> cases = {
      {"owns", BindingRole::Owns},         {"producer", BindingRole::Producer}, {"consumer", BindingRole::Consumer},
      {"shape", BindingRole::Shape},       {"runnable", BindingRole::Runnable}, {"ref", BindingRole::Ref},
      {"evidence", BindingRole::Evidence}, {"Evidence", std::nullopt},          {"evidences", std::nullopt},
      {"", std::nullopt},                  {" owns", std::nullopt},             {"own", std::nullopt},
      {"Owns", std::nullopt},              {"owns ", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_binding_role(text), want) << text;
}

// ---- the relation ---------------------------------------------------------------------

BindingEntity entity(std::string key, EntityKind kind) {
  BindingEntity out;
  out.key = std::move(key);
  // This path is where findings about text clauses are reported, as in design/m.qvrl:20..25.
  out.file = "design/m.qvrl";
  out.kind = kind;
  return out;
}

// Appends a selector clause to the entity. Its span runs from at to at + 5, and its id is built
// the way the expected lines spell it, such as node/shop/owns[0].
void add_selector(BindingEntity& e, BindingRole role, std::string_view text, std::uint64_t at = 10) {
  BindingClause clause;
  clause.role = role;
  clause.file = e.file;
  clause.span = {at, at + 5};
  std::size_t n = 0;
  // The index counts earlier clauses of the same role only, so owns, ref, owns gives owns[0],
  // ref[0], owns[1]. It must be taken before the new clause is pushed, or the numbering would
  // start at 1.
  for (const BindingClause& c : e.clauses) n += c.role == role ? 1 : 0;
  clause.id = e.key + "/" + std::string(role_word(role)) + "[" + std::to_string(n) + "]";
  auto selector = tolv::walk::Selector::parse(text);
  EXPECT_TRUE(selector) << text;
  clause.selector = std::move(*selector);
  e.clauses.push_back(std::move(clause));
}

void add_text(BindingEntity& e, BindingRole role, std::string text, std::uint64_t at = 20) {
  // Borrows add_selector for the role, id and span, with a throwaway selector. The next lines swap
  // that selector for the text, leaving a clause that has a text and no selector.
  add_selector(e, role, "\"x\"", at);
  e.clauses.back().selector.reset();
  e.clauses.back().text = std::move(text);
}

// The start offset does double duty: the span is start to start + 30, and results name the
// directive by it, as in src/a.rs@8 with src/a.rs:8..38. Directives of one file in a case need
// different starts to be told apart.
BindsDirective code_directive(std::string file, std::string attached_to, std::string operand,
                              std::optional<std::string> role = {}, std::optional<std::string> via = {},
                              std::uint64_t start = 7) {
  return BindsDirective{std::move(file), std::move(attached_to), std::move(operand), std::move(role), std::move(via),
                        start, start + 30};
}

model::ModelBind model_bind(std::string attachment, std::string target, std::uint64_t start = 40) {
  model::ModelBind out;
  // Copied and not moved, because the key below is cut from the same string.
  out.attachment = attachment;
  const std::size_t first = attachment.find('/');
  // The key is the text before the second slash. For "flow/checkout/producer[0]" the slashes are
  // at 4 and 13, giving "flow/checkout"; for plain "flow/checkout" there is no second slash, find
  // returns npos and substr keeps the whole text.
  out.attachment_key = attachment.substr(0, attachment.find('/', first + 1));
  out.target = std::move(target);
  out.file = "design/m.qvrl";
  out.span = {start, start + 25};
  return out;
}

// Prints the relation section by section: rows, clauses, findings, edges, directive owners and the
// operand count. Inside a section the relation's own order is kept, so a reordering fails a
// comparison. The operands line is printed even for an empty relation.
std::vector<std::string> describe(const Relation& r) {
  std::vector<std::string> out;
  const auto opt = [](const auto& s) { return s ? std::string(*s) : std::string("-"); };
  for (const BindingRow& row : r.rows) {
    // The r number is the row's rank. In the expected lines r1 marks rows from directives and
    // binds, r2 rows from clauses, and r4 the unknown row that stands for units a file hides.
    out.push_back("row " + row.entity.str() + " " + opt(row.identity) + " kind=" + opt(row.kind) + " " + opt(row.anchor) +
                  " " + opt(row.reason) + " " + std::string(status_word(row.status)) + " r" +
                  std::to_string(row.rank) + " " + std::string(role_word(row.role)));
  }
  for (const ClauseBinding& c : r.clauses) {
    std::string line = "clause " + c.id + " files=" + std::to_string(c.files);
    // Zero counts are left out, so a clause that selected files but bound nothing prints only
    // files= and perhaps its reasons.
    if (c.targets > 0) line += " targets=" + std::to_string(c.targets) + " must=" + std::to_string(c.must_targets);
    if (c.must_test_targets > 0) line += " tests=" + std::to_string(c.must_test_targets);
    for (const UnresolvedReason reason : c.reasons) line += " " + std::string(reason_word(reason));
    out.push_back(line);
  }
  for (const BindFinding& f : r.findings) {
    // Rule and severity are the same for each finding here, so they are checked on the way through
    // and kept out of the text.
    EXPECT_EQ(f.rule, "SYS003");
    EXPECT_EQ(f.severity, Severity::Error);
    std::string line = "finding " + f.anchor + " | " + f.message;
    if (f.file) line += " | " + f.file->path + ":" + std::to_string(f.file->start) + ".." + std::to_string(f.file->end);
    out.push_back(line);
  }
  for (const RelationEdge& e : r.edges) {
    out.push_back("edge " + e.from + " -> " + e.to + " via=" + e.via + " " + std::string(status_word(e.status)));
  }
  for (const auto& [identity, owners] : r.directive_owners) {
    for (const DirectiveOwner& o : owners) {
      out.push_back("owner " + identity + " " + o.entity + " " + o.anchor + " " + o.file + ":" +
                    std::to_string(o.start) + ".." + std::to_string(o.end));
    }
  }
  out.push_back("operands=" + std::to_string(r.operands));
  return out;
}

// One table entry. Entities are keyed by their key when the model is filled, so two with the same
// key in one case would leave only the later one.
struct RelationCase {
  std::string name;
  std::vector<BindingEntity> entities;
  std::vector<BindsDirective> directives;
  std::vector<model::ModelBind> binds;
  std::vector<std::string> want;
};

TEST(BuildRelation, EdgeCases) {
  const Fixture fx;
  const auto node = [](std::string key) { return entity(std::move(key), EntityKind::Node); };
  BindingEntity owns_cart = node("node/shop");
  add_selector(owns_cart, BindingRole::Owns, "\"src/a.rs::Cart\"");
  // Shares its key with owns_cart, which works because the two are used in separate cases. Its
  // file cannot be read, so the clause yields one unknown row with the reason, not an empty
  // result.
  BindingEntity owns_gone = node("node/shop");
  add_selector(owns_gone, BindingRole::Owns, "\"src/gone.md\"");
  BindingEntity flow = entity("flow/checkout", EntityKind::Flow);
  // Matches b in both modules of src/m.rs. The two rows are may and the clause counts targets=2
  // must=0.
  add_selector(flow, BindingRole::Producer, "\"src/m.rs::b\"");
  BindingEntity nowhere = node("node/none");
  add_selector(nowhere, BindingRole::Owns, "\"lib/**\"");
  BindingEntity hidden = node("node/h");
  // Each half selects a file that hides units for a different reason: the hole gives
  // unseen-remainder, the file without an adapter gives fidelity. The files themselves are still
  // bound as must, and the clause collects both reasons in file order.
  add_selector(hidden, BindingRole::Owns, "\"src/h.rs\" | \"tools/*\"");
  BindingEntity ambiguous = node("node/amb");
  // An ambiguous text clause gives may rows for both units and also a finding placed at the
  // clause's span.
  add_text(ambiguous, BindingRole::Owns, "\"**::*.b\"");
  BindingEntity section = entity("vmodel/v", EntityKind::Vmodel);
  add_text(section, BindingRole::Ref, "docs/guide.md#setup");
  BindingEntity outside = entity("vmodel/out", EntityKind::Vmodel);
  // A text clause that points outside the walk leaves only files=0, with no row and no finding.
  // The same path as a code directive's operand is reported as dangling.
  add_text(outside, BindingRole::Ref, "src/z.rs::f");
  BindingEntity unseen_text = entity("vmodel/u", EntityKind::Vmodel);
  // A hidden target gives a text clause an unknown row, while a code directive with an operand in
  // the same file gives neither an edge nor a finding.
  add_text(unseen_text, BindingRole::Ref, "src/gone.md#x");
  BindingEntity shop_api = node("node/shop.api");
  // The clause and a design: directive both bind docs/guide.md::usage, giving an r2 row and an r1
  // row. The directive says "ref", yet its row is owns because the entity is a node, and so it is
  // also listed as an owner.
  add_selector(shop_api, BindingRole::Owns, "\"docs/guide.md::usage\"");
  // Has no clauses, so its rows come from directives and binds alone. A flow needs producer or
  // consumer: a directive with no role or with owns becomes a finding, and so does a bind attached
  // to the bare flow.
  BindingEntity checkout = entity("flow/checkout", EntityKind::Flow);
  // Refused as a target of design: in a code directive, but accepted when a model-file bind
  // attaches to pack/core/owns[0], which yields an owns row and an owner.
  BindingEntity pack = entity("pack/core", EntityKind::Pack);
  // Gets the role shape even from the unknown role text "bogus". The attached unit src/a.rs::zz
  // does not exist, and the row is still must but without a kind.
  BindingEntity contract = entity("contract/k", EntityKind::Contract);
  // A directive must say runnable or ref, so producer is a finding. A model-file bind attached to
  // the bare vmodel falls back to ref.
  BindingEntity vmodel = entity("vmodel/v", EntityKind::Vmodel);

  // Clause rows follow the entities' key order, not the order listed: vmodel/v, vmodel/out,
  // vmodel/u come out as out, u, v. Directive rows follow the order of the directives. The operand
  // count takes in text clauses, directives and binds, including those that end in a finding or in
  // nothing, such as the bind to the missing node/gone; selector clauses are not counted.
  const std::vector<RelationCase> cases = {
      {"an owns selector fully selecting a unit",
       {owns_cart},
       {},
       {},
       {"row node/shop src/a.rs::Cart kind=struct node/shop/owns[0] - must r2 owns",
        "clause node/shop/owns[0] files=1 targets=1 must=1", "operands=0"}},
      {"the same selector on an unreadable file",
       {owns_gone},
       {},
       {},
       {"row node/shop - kind=- node/shop/owns[0] unseen-remainder unknown r4 owns",
        "clause node/shop/owns[0] files=1 unseen-remainder", "operands=0"}},
      {"a producer selecting units partially",
       {flow},
       {},
       {},
       {"row flow/checkout src/m.rs::a.b kind=fn flow/checkout/producer[0] - may r2 producer",
        "row flow/checkout src/m.rs::c.b kind=fn flow/checkout/producer[0] - may r2 producer",
        "clause flow/checkout/producer[0] files=1 targets=2 must=0",
        "operands=0"}},
      {"a selector matching no walked file", {nowhere}, {}, {}, {"clause node/none/owns[0] files=0", "operands=0"}},
      {"hidden units: a hole, and a file no adapter serves",
       {hidden},
       {},
       {},
       {"row node/h src/h.rs kind=file node/h/owns[0] - must r2 owns",
        "row node/h src/h.rs::x kind=fn node/h/owns[0] - must r2 owns",
        "row node/h - kind=- node/h/owns[0] unseen-remainder unknown r4 owns",
        "row node/h tools/blob.bin kind=file node/h/owns[0] - must r2 owns",
        "row node/h - kind=- node/h/owns[0] fidelity unknown r4 owns",
        "clause node/h/owns[0] files=2 targets=3 must=3 unseen-remainder fidelity",
        "operands=0"}},
      {"a text clause naming two units",
       {ambiguous},
       {},
       {},
       {"row node/amb \"**::a.b kind=fn node/amb/owns[0] - may r2 owns",
        "row node/amb \"**::c.b kind=fn node/amb/owns[0] - may r2 owns",
        "clause node/amb/owns[0] files=1 targets=2 must=0",
        "finding node/amb/owns[0] | ambiguous-operand: `\"**::*.b\"` in node/amb/owns[0] names several "
        "identities: \"**::a.b, \"**::c.b | design/m.qvrl:20..25",
        "operands=1"}},
      {"text clauses: a section, a path outside the walk, an unseen file",
       {section, outside, unseen_text},
       {},
       {},
       {"row vmodel/u - kind=- vmodel/u/ref[0] unseen-remainder unknown r4 ref",
        "row vmodel/v docs/guide.md::setup kind=section vmodel/v/ref[0] - must r2 ref",
        "clause vmodel/out/ref[0] files=0", "clause vmodel/u/ref[0] files=1 unseen-remainder",
        "clause vmodel/v/ref[0] files=1 targets=1 must=1", "operands=3"}},
      {"code-file operands naming one unit, several, nothing, and hidden units",
       {},
       {code_directive("src/a.rs", "src/a.rs::run", "src/a.rs::Cart"),
        code_directive("src/a.rs", "src/a.rs::run", "src/b.rs::render", std::nullopt, "http", 9),
        code_directive("docs/guide.md", "docs/guide.md#setup", "\"**::*.b\"", std::nullopt, std::nullopt, 50),
        code_directive("src/a.rs", "src/a.rs", "src/a.rs::nothing", std::nullopt, std::nullopt, 70),
        code_directive("src/a.rs", "src/a.rs", "ci/a.yaml::nothing", std::nullopt, std::nullopt, 80),
        code_directive("src/a.rs", "src/a.rs", "src/gone.md::x", std::nullopt, std::nullopt, 90),
        code_directive("src/a.rs", "src/a.rs", "src/z.rs::f", std::nullopt, std::nullopt, 110)},
       {},
       {"finding docs/guide.md@50 | ambiguous-operand: `\"**::*.b\"` names several identities: \"**::a.b, "
        "\"**::c.b | docs/guide.md:50..80",
        "finding src/a.rs@70 | dangling-operand: `src/a.rs::nothing` resolves to nothing | src/a.rs:70..100",
        "finding src/a.rs@110 | dangling-operand: `src/z.rs::f` resolves to nothing | src/a.rs:110..140",
        "edge src/a.rs::run -> src/a.rs::Cart via=manual must", "edge src/a.rs::run -> src/b.rs::render via=http must",
        "edge docs/guide.md::setup -> \"**::a.b via=manual may",
        "edge docs/guide.md::setup -> \"**::c.b via=manual may", "operands=7"}},
      {"design: operands",
       {shop_api, checkout, pack, contract, vmodel},
       {code_directive("docs/guide.md", "docs/guide.md#usage", "design:node/shop.api", "ref"),
        code_directive("src/a.rs", "src/a.rs::run", "design:flow/checkout", std::nullopt, std::nullopt, 8),
        code_directive("src/a.rs", "src/a.rs::Cart", "design:flow/checkout", "producer", std::nullopt, 9),
        code_directive("src/a.rs", "src/a.rs::run", "design:flow/checkout", "owns", std::nullopt, 10),
        code_directive("src/a.rs", "src/a.rs", "design:pack/core", std::nullopt, std::nullopt, 11),
        code_directive("src/a.rs", "src/a.rs", "design:node/missing", std::nullopt, std::nullopt, 12),
        code_directive("src/a.rs", "src/a.rs::zz", "design:contract/k", "bogus", std::nullopt, 13),
        code_directive("src/a.rs", "src/a.rs", "design:vmodel/v", "ref", std::nullopt, 14),
        code_directive("src/a.rs", "src/a.rs", "design:vmodel/v", "producer", std::nullopt, 15),
        code_directive("src/a.rs", "src/a.rs", "design", std::nullopt, std::nullopt, 16)},
       {},
       {"row node/shop.api docs/guide.md::usage kind=section node/shop.api/owns[0] - must r2 owns",
        "row node/shop.api docs/guide.md::usage kind=section docs/guide.md@7 - must r1 owns",
        "row flow/checkout src/a.rs::Cart kind=struct src/a.rs@9 - must r1 producer",
        "row contract/k src/a.rs::zz kind=- src/a.rs@13 - must r1 shape",
        "row vmodel/v src/a.rs kind=file src/a.rs@14 - must r1 ref",
        "clause node/shop.api/owns[0] files=1 targets=1 must=1",
        "finding src/a.rs@8 | dangling-operand: `design:flow/checkout`: a flow binding needs `role=producer` or "
        "`role=consumer` | src/a.rs:8..38",
        "finding src/a.rs@10 | dangling-operand: `design:flow/checkout`: a flow binding needs `role=producer` or "
        "`role=consumer` | src/a.rs:10..40",
        "finding src/a.rs@11 | dangling-operand: `design:pack/core`: a boundary or pack has no code binding | "
        "src/a.rs:11..41",
        "finding src/a.rs@12 | dangling-operand: `design:node/missing` names no entity of the model | "
        "src/a.rs:12..42",
        "finding src/a.rs@15 | dangling-operand: `design:vmodel/v`: a vmodel binding needs `role=runnable` or "
        "`role=ref` | src/a.rs:15..45",
        "finding src/a.rs@16 | dangling-operand: `design` resolves to nothing | src/a.rs:16..46",
        "owner docs/guide.md::usage node/shop.api docs/guide.md@7 docs/guide.md:7..37", "operands=10"}},
      {"model-file directives",
       {checkout, vmodel, node("node/n"), pack},
       {},
       {model_bind("flow/checkout/producer[0]", "src/a.rs::Cart"), model_bind("flow/checkout", "src/a.rs::Cart", 41),
        model_bind("vmodel/v", "docs/guide.md#usage", 42), model_bind("node/n", "\"**::*.b\"", 43),
        model_bind("node/n/consumer[1]", "src/a.rs::nothing", 44), model_bind("node/n", "ci/a.yaml::x", 48), model_bind("node/n", "src/gone.md", 45),
        model_bind("node/gone", "src/a.rs::Cart", 46), model_bind("pack/core/owns[0]", "src/b.rs::render", 47)},
       {"row flow/checkout src/a.rs::Cart kind=struct design/m.qvrl@40 - must r1 producer",
        "row vmodel/v docs/guide.md::usage kind=section design/m.qvrl@42 - must r1 ref",
        "row node/n \"**::a.b kind=fn design/m.qvrl@43 - may r1 owns",
        "row node/n \"**::c.b kind=fn design/m.qvrl@43 - may r1 owns",
        "row pack/core src/b.rs::render kind=fn design/m.qvrl@47 - must r1 owns",
        "finding design/m.qvrl@41 | dangling-operand: `src/a.rs::Cart` binds a flow without naming its end | "
        "design/m.qvrl:41..66",
        "finding design/m.qvrl@43 | ambiguous-operand: `\"**::*.b\"` names several identities: \"**::a.b, "
        "\"**::c.b | design/m.qvrl:43..68",
        "finding design/m.qvrl@44 | dangling-operand: `src/a.rs::nothing` resolves to nothing | "
        "design/m.qvrl:44..69",
        "owner \"**::a.b node/n design/m.qvrl@43 design/m.qvrl:43..68",
        "owner \"**::c.b node/n design/m.qvrl@43 design/m.qvrl:43..68",
        "owner src/b.rs::render pack/core design/m.qvrl@47 design/m.qvrl:47..72", "operands=9"}},
  };
  for (const RelationCase& c : cases) {
    SCOPED_TRACE(c.name);
    BindingModel model;
    for (const BindingEntity& e : c.entities) model.entities.insert_or_assign(e.key, e);
    model.binds = c.binds;
    // The complete list is compared, so an extra row or finding fails a case just as a missing one
    // does.
    EXPECT_EQ(describe(build_relation(model, fx.fold, c.directives)), c.want);
  }
}

TEST(BuildRelation, RowsAreNeverMergedAndTheRunIsLogged) {
  const Fixture fx;
  BindingModel model;
  BindingEntity shop = entity("node/shop", EntityKind::Node);
  add_selector(shop, BindingRole::Owns, "\"src/a.rs::Cart\"");
  shop.infer = true;
  // Has no clauses and exists only to ask for inference, so the warning has to report entities=2
  // in one message while the summary still says clauses=1.
  BindingEntity other = entity("node/other", EntityKind::Node);
  other.infer = true;
  model.entities.emplace(shop.key, shop);
  model.entities.emplace(other.key, other);
  // The capture has to exist before build_relation runs, since the messages are written during
  // that call.
  tolv::log::LogCapture capture("info");
  const Relation relation =
      build_relation(model, fx.fold, {code_directive("src/a.rs", "src/a.rs::Cart", "design:node/shop")});
  // Fatal, because the checks below index both rows. The clause's row (rank 2) and the directive's
  // row (rank 1) name the same identity and must both stay.
  ASSERT_EQ(relation.rows.size(), 2u);
  EXPECT_EQ(relation.rows[0].rank, 2);
  EXPECT_EQ(relation.rows[1].rank, 1);
  EXPECT_EQ(relation.rows[0].identity, relation.rows[1].identity);
  EXPECT_EQ(relation.directive_owners.size(), 1u);
  EXPECT_TRUE(capture.contains(
      "WARN quorvel_bind::relation: pack inference requested but packs are not loaded entities=2"))
      << capture.text();
  EXPECT_TRUE(capture.contains("quorvel_bind::relation: relation built rows=2 clauses=1 edges=0 findings=0"))
      << capture.text();
}

TEST(BuildRelation, AnOperandInHiddenCodeIsOnlyLogged) {
  const Fixture fx;
  // The expected message is looked for with this module opened at debug, unlike the test above,
  // which captures at info.
  tolv::log::LogCapture capture("quorvel_bind::relation=debug");
  const Relation relation = build_relation(BindingModel{}, fx.fold, {code_directive("a.rs", "a.rs", "src/gone.md::x")});
  EXPECT_TRUE(relation.findings.empty());
  EXPECT_TRUE(relation.edges.empty());
  // The operand is counted even though it leaves no edge and no finding, so the log line is the
  // only other trace of it.
  EXPECT_EQ(relation.operands, 1u);
  EXPECT_TRUE(capture.contains("operand target hides units; unresolved, no finding operand=\"src/gone.md::x\""))
      << capture.text();
  // No entity asks for inference in an empty model, so the warning must stay away.
  EXPECT_FALSE(capture.contains("pack inference")) << capture.text();
}

TEST(BuildRelation, SelectorClausesKeepTheBuildingOrderAtOneAndManyThreads) {
  const Fixture fx;
  // Selector and text clauses interleave, so the pool's results must land between the
  // text clauses' rows in building order.
  BindingModel model;
  const char* selectors[] = {"\"src/a.rs::Cart\"", "\"src/**\"", "\"docs/**\"", "\"src/gone.md\"", "\"src/h.rs\""};
  for (int i = 0; i < 40; ++i) {
    // Starting at 100 keeps the keys the same length, so their text order n100 to n139 is also the
    // order of the loop.
    BindingEntity e = entity("node/n" + std::to_string(100 + i), EntityKind::Node);
    add_selector(e, BindingRole::Owns, selectors[i % 5]);
    add_text(e, BindingRole::Ref, i % 2 == 0 ? "src/a.rs::run" : "src/b.rs::render");
    // An offset of 2 in a list of 5 gives each entity two different selectors around its text
    // clause.
    add_selector(e, BindingRole::Owns, selectors[(i + 2) % 5]);
    model.entities.emplace(e.key, std::move(e));
  }
  std::vector<std::string> one;
  {
    // The limit lasts as long as this object. TBB applies the smallest active limit, so without
    // the inner block the 1 would still hold when 8 is requested below, and both runs would use
    // one thread.
    tbb::global_control threads(tbb::global_control::max_allowed_parallelism, 1);
    one = describe(build_relation(model, fx.fold, {}));
  }
  tbb::global_control threads(tbb::global_control::max_allowed_parallelism, 8);
  EXPECT_EQ(describe(build_relation(model, fx.fold, {})), one);
  // Each entity's rows run: its first selector's, its text's, its second selector's.
  const auto first = std::find_if(one.begin(), one.end(), [](const std::string& l) { return l.starts_with("clause"); });
  // Fatal, so the end iterator is never dereferenced. The two lines after the first clause can be
  // indexed because each of the 40 entities adds three clause lines.
  ASSERT_NE(first, one.end());
  EXPECT_EQ(*first, "clause node/n100/owns[0] files=1 targets=1 must=1");
  EXPECT_TRUE(first[1].starts_with("clause node/n100/ref[0] files=1")) << first[1];
  EXPECT_TRUE(first[2].starts_with("clause node/n100/owns[1] files=1")) << first[2];
}

// A clause that selects hundreds of files (counted in blocks on the pool) gives the sums
// of what one-file clauses give for each of them, and all their hidden reasons.
TEST(BuildRelation, AClauseOfManyFilesSumsWhatItsFilesGive) {
  CodeFold fold;
  BindingModel each;
  for (int i = 0; i < 700; ++i) {
    char path[32];
    // Zero padding makes path order equal to number order. The node keys below are padded the same
    // way, so the one-file clauses come out in the order in which the wide selector meets the
    // files, which the comparison of reasons relies on.
    std::snprintf(path, sizeof path, "src/f%03d.rs", i);
    // Of the 700 files, 64 are multiples of 11 and stay unread. Another 90 are multiples of 7 but
    // not of 11 and get a hole, so 154 files hide units.
    if (i % 11 == 0) {
      // Not extracted: its units are unseen.
      FoldedFile unread;
      unread.path = path;
      unread.adapter = "rust";
      unread.lang = tolv::walk::LangTag::rust();
      add_file(fold, std::move(unread));
    } else {
      add_file(fold, hand_built(path, {{"a", "fn"}, {"b", "fn"}}, i % 3 == 0, i % 7 == 0));
    }
    char key[32];
    std::snprintf(key, sizeof key, "node/f%03d", i);
    BindingEntity e = entity(key, EntityKind::Node);
    // The added quotes turn the path into selector text that matches this one file.
    add_selector(e, BindingRole::Owns, "\"" + std::string(path) + "\"");
    each.entities.emplace(e.key, std::move(e));
  }
  BindingModel all;
  BindingEntity e = entity("node/all", EntityKind::Node);
  add_selector(e, BindingRole::Owns, "\"src/**\"");
  all.entities.emplace(e.key, std::move(e));

  const Relation whole = build_relation(all, fold, {});
  const Relation parts = build_relation(each, fold, {});
  ASSERT_EQ(whole.clauses.size(), 1u);
  ASSERT_EQ(parts.clauses.size(), 700u);
  ClauseBinding want;
  for (const ClauseBinding& c : parts.clauses) {
    want.files += c.files;
    want.targets += c.targets;
    want.must_targets += c.must_targets;
    // Reasons are joined file by file without removing repeats, and the sequence is compared as a
    // whole, so the wide clause must keep both the repeats and the file order.
    want.reasons.insert(want.reasons.end(), c.reasons.begin(), c.reasons.end());
  }
  const ClauseBinding& got = whole.clauses[0];
  EXPECT_EQ(got.files, want.files);
  EXPECT_EQ(got.targets, want.targets);
  EXPECT_EQ(got.must_targets, want.must_targets);
  EXPECT_EQ(got.reasons, want.reasons);
  EXPECT_EQ(whole.rows.size(), parts.rows.size());
  // Enough of both that block boundaries fall among them.
  EXPECT_GT(std::count(want.reasons.begin(), want.reasons.end(), UnresolvedReason::UnseenRemainder),
            60);
  EXPECT_GT(want.reasons.size(), 150u);
  // The 636 files that were extracted declare at least a and b each, which alone makes 1272
  // targets.
  EXPECT_GT(want.targets, 1200u);
}

TEST(BuildRelation, ARowTakesTheKindOfTheFirstUnitDeclaringItsIdentity) {
  // "x" is declared twice, as a struct and then as a fn: a selector naming only the fn
  // binds the identity, whose kind is the struct's, as its operand's resolution gives it.
  CodeFold fold;
  add_file(fold, hand_built("src/k.rs", {{"x", "struct"}, {"x", "fn"}, {"y", "fn"}}));
  BindingModel model;
  BindingEntity e = entity("node/k", EntityKind::Node);
  // The kind filter also drops the file's own unit, so only x and y are bound and there is no
  // kind=file row.
  add_selector(e, BindingRole::Owns, "\"src/k.rs\" & kind(fn)");
  add_text(e, BindingRole::Ref, "src/k.rs::x");
  model.entities.emplace(e.key, std::move(e));
  const std::vector<std::string> got = describe(build_relation(model, fold, {}));
  EXPECT_EQ(got, (std::vector<std::string>{
                     "row node/k src/k.rs::x kind=struct node/k/owns[0] - must r2 owns",
                     "row node/k src/k.rs::y kind=fn node/k/owns[0] - must r2 owns",
                     "row node/k src/k.rs::x kind=struct node/k/ref[0] - must r2 ref",
                     "clause node/k/owns[0] files=1 targets=2 must=2",
                     "clause node/k/ref[0] files=1 targets=1 must=1",
                     "operands=1",
                 }));
}

// A runnable clause counts, among its Must targets, those that name a test unit, whether
// a selector or an operand names them; rows come out in building order either way.
TEST(BuildRelation, RunnableClausesCountTheirMustTestTargets) {
  CodeFold fold;
  // A unit can count as a test through its own name or through its file: src/k.rs::test does,
  // src/k.rs::x does not. In the expected rows test comes before x although x is declared first.
  add_file(fold, hand_built("src/k.rs", {{"x", "fn"}, {"test", "fn"}}));
  add_file(fold, hand_built("tests/k.rs", {{"t", "fn"}}));
  BindingModel model;
  BindingEntity e = entity("vmodel/v", EntityKind::Vmodel);
  // Binds five targets, of which three count as tests: src/k.rs::test, the file tests/k.rs and its
  // unit t.
  add_selector(e, BindingRole::Runnable, "\"src/k.rs\" | \"tests/k.rs\"");
  add_text(e, BindingRole::Runnable, "src/k.rs::x");
  add_text(e, BindingRole::Runnable, "tests/k.rs::t");
  // Binds the same test file under another role. Its clause line has no tests= part, since the
  // count is kept for runnable clauses only.
  add_selector(e, BindingRole::Ref, "\"tests/k.rs\"");
  model.entities.emplace(e.key, std::move(e));
  const std::vector<std::string> got = describe(build_relation(model, fold, {}));
  EXPECT_EQ(got, (std::vector<std::string>{
                     "row vmodel/v src/k.rs kind=file vmodel/v/runnable[0] - must r2 runnable",
                     "row vmodel/v src/k.rs::test kind=fn vmodel/v/runnable[0] - must r2 runnable",
                     "row vmodel/v src/k.rs::x kind=fn vmodel/v/runnable[0] - must r2 runnable",
                     "row vmodel/v tests/k.rs kind=file vmodel/v/runnable[0] - must r2 runnable",
                     "row vmodel/v tests/k.rs::t kind=fn vmodel/v/runnable[0] - must r2 runnable",
                     "row vmodel/v src/k.rs::x kind=fn vmodel/v/runnable[1] - must r2 runnable",
                     "row vmodel/v tests/k.rs::t kind=fn vmodel/v/runnable[2] - must r2 runnable",
                     "row vmodel/v tests/k.rs kind=file vmodel/v/ref[0] - must r2 ref",
                     "row vmodel/v tests/k.rs::t kind=fn vmodel/v/ref[0] - must r2 ref",
                     "clause vmodel/v/runnable[0] files=2 targets=5 must=5 tests=3",
                     "clause vmodel/v/runnable[1] files=1 targets=1 must=1",
                     "clause vmodel/v/runnable[2] files=1 targets=1 must=1 tests=1",
                     "clause vmodel/v/ref[0] files=1 targets=2 must=2",
                     "operands=2",
                 }));
}

// The "#" becomes "::" only when it directly follows the directive's own file path. A "#" later in
// the name, or after another file's path, stays as it is, and an empty anchor still turns into a
// trailing "::". The operand "x" plays no part.
TEST(DirectiveIdentity, ASectionAnchorNamesItsSectionUnit) {
  const std::vector<std::pair<BindsDirective, std::string>> cases = {
      {code_directive("docs/g.md", "docs/g.md#setup", "x"), "docs/g.md::setup"},
      {code_directive("docs/g.md", "docs/g.md", "x"), "docs/g.md"},
      {code_directive("src/a.rs", "src/a.rs::a#b", "x"), "src/a.rs::a#b"},
      {code_directive("docs/g.md", "docs/g.md#", "x"), "docs/g.md::"},
      {code_directive("docs/g.md", "docs/other.md#s", "x"), "docs/other.md#s"},
  };
  for (const auto& [directive, want] : cases) EXPECT_EQ(directive_identity(directive), want) << directive.attached_to;
}

}  // namespace
}  // namespace quorvel::bind
