/*
 * Drives the binding rules with hand-built inputs and compares the findings, their order, anchors,
 * severities and subject counts. The helpers build verdicts, rows and folded files directly, so
 * the walking, extraction and ownership steps that would normally fill a run are mostly bypassed;
 * model text alone goes through the real parser. A RuleRun gathers the four inputs, a test fills
 * them, and one evaluation returns the findings with a count of judged subjects per rule. Messages
 * are matched whole, so a change of wording, sorting or grouping in the rules shows up here.
 */
#include "quorvel/bind/rules.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tolv/log/receiver.hpp"
#include "tolv/symbols/pipeline.hpp"
#include "tolv/walk/lang_tag.hpp"

namespace quorvel::bind {
namespace {

using tolv::walk::OwnerCandidate;
using tolv::walk::OwnerResolution;
using tolv::walk::Specificity;

// The two specificities differ in the first component and in the third, so a message shows which
// one a tie was made at.
const Specificity kLow{{1, 1, -1, 0, 0, 0}};
const Specificity kHigh{{2, 1, 0, 0, 0, 0}};

// Builds the binding view of one model file, m.qvrl, which is also the root. The version line is
// put in front of the text, so spans in the resulting model count from that line and not from the
// start of the argument.
BindingModel view_of(const std::string& text) {
  model::ModelFiles files;
  files.files.emplace("m.qvrl", "quorvel = \"2\";\n" + text);
  return model_view_for_binding(std::move(files).with_roots({"m.qvrl"}));
}

// Keeps the order given, which lets a test pass owners unsorted and see whether the rule sorts
// them.
std::vector<EntityName> names(std::initializer_list<const char*> list) {
  std::vector<EntityName> out;
  for (const char* n : list) out.push_back(EntityName{n});
  return out;
}

// A unit of `path` whose selectors tie between `tied` at `s`.
UnitOwnership tied_unit(std::string path, std::initializer_list<const char*> tied, bool must, Specificity s = kLow) {
  // A Must tie leaves the owner Unknown among the tied names, while a tie with a May row gives a
  // May owner. The same names are entered as candidates and as the tie, at one specificity, so the
  // parts of the verdict agree.
  OwnerVerdict verdict;
  verdict.owner = must ? OwnerResolution::unknown(names(tied)) : OwnerResolution::may(names(tied));
  std::vector<TiedOwner> tie;
  for (const char* n : tied) {
    verdict.candidates.push_back(OwnerCandidate{EntityName{n}, s, must ? tolv::walk::kMustCertainty
                                                                     : tolv::walk::kMayCertainty});
    tie.push_back(TiedOwner{EntityName{n}, s});
  }
  verdict.tie = std::move(tie);
  verdict.tie_is_must = must;
  // The verdict is complete before it is moved into a shared const object; nothing can adjust it
  // through the returned ownership afterwards.
  return UnitOwnership{std::make_shared<const OwnerVerdict>(std::move(verdict)), std::move(path), std::nullopt};
}

// A unit of `path` owned as `owner` says, `edit` changing the rest of its verdict.
UnitOwnership owned_unit(std::string path, OwnerResolution owner,
                         const std::function<void(OwnerVerdict&)>& edit = [](OwnerVerdict&) {}) {
  OwnerVerdict verdict;
  // The owner is set before the edit runs, so an edit sees it and could replace it. Without an
  // edit the verdict has no candidates and no tie beyond what a default verdict holds.
  verdict.owner = std::move(owner);
  edit(verdict);
  return UnitOwnership{std::make_shared<const OwnerVerdict>(std::move(verdict)), std::move(path), std::nullopt};
}

BindingRow row(std::string entity, BindingRole role, std::string identity, std::string anchor,
               BindingStatus status = BindingStatus::Must) {
  // Rows from this helper share the kind "fn", carry no reason and have rank 2; a test that needs
  // another rank changes it afterwards.
  return BindingRow{std::move(entity), std::move(identity), "fn", std::move(anchor), std::nullopt, status, 2, role};
}

// Inputs of one evaluation, empty until a test fills them. The order matters for tests that edit
// the last fold or row, but not between the four members.
struct RuleRun {
  BindingModel model;
  CodeFold fold;
  Relation relation;
  Ownership ownership;

  RuleResults evaluate() const {
    // Passes no modeled selectors, "tickets" as the ticket directory and strict off. The last
    // field is left at its default, which keeps SYS005 out of the results; tests that need it
    // build the inputs themselves.
    return evaluate_binding_rules(BindingRuleInputs{model, fold, relation, ownership, {}, "tickets", false});
  }
};

std::vector<std::string> messages_of(const RuleResults& results, std::string_view rule) {
  std::vector<std::string> out;
  // Findings keep the order in which they were produced, so comparing the returned vector also
  // checks the order within one rule.
  for (const BindFinding& f : results.findings) {
    if (f.rule == rule) out.push_back(f.message);
  }
  return out;
}

// With nothing to judge, seven rules still enter the subject map with a zero. A rule that was not
// entered is missing from the map instead, as SYS005 is here.
TEST(BindingRules, TheFrameEntersSevenRulesAndLogsItsFindings) {
  const RuleRun run;
  // Must exist before the evaluation, or the summary event would be emitted with nobody listening.
  tolv::log::LogCapture capture("info");
  const RuleResults results = run.evaluate();
  EXPECT_TRUE(results.findings.empty());
  EXPECT_EQ(results.subjects, (SubjectCounts{{"SYS001", 0}, {"SYS002", 0}, {"SYS003", 0}, {"SYS004", 0},
                                             {"SYS009", 0}, {"SYS010", 0}, {"SYS011", 0}}));
  EXPECT_TRUE(capture.contains("quorvel_bind::rules: binding rules evaluated findings=0")) << capture.text();
}

// Ties in one file between the same owners collapse into one finding that counts the identities
// and names the first. The three units of src/a.rs give "3 identity(ies)", while the two ties of
// src/c.rs stay apart.
TEST(BindingRules, Sys002GroupsTiesPerFileAndOwnersWithTheirClauses) {
  RuleRun run;
  for (const char* id : {"src/a.rs::x", "src/a.rs::y", "src/a.rs::z"}) {
    // The owners are passed as b then a, yet the message and the anchor name a first: the rule
    // sorts them.
    run.ownership.units[id] = tied_unit("src/a.rs", {"node/b", "node/a"}, true);
    // The same three clauses are added for x, y and z, nine rows in total, but the message lists
    // each clause once. The later ties have no rows, so their clause list is empty.
    run.relation.rows.push_back(row("node/a", BindingRole::Owns, id, "node/a/owns[0]"));
    run.relation.rows.push_back(row("node/b", BindingRole::Owns, id, "node/b/owns[0]"));
    run.relation.rows.push_back(row("node/b", BindingRole::Owns, id, "node/b/owns[1]"));
  }
  run.ownership.units["src/b.rs"] = tied_unit("src/b.rs", {"node/a", "node/b"}, true);
  // A May tie is reported as Unresolved instead of Error, and its message says that the tie may
  // not be real.
  run.ownership.units["src/c.rs::m"] = tied_unit("src/c.rs", {"node/a", "node/b"}, false);
  run.ownership.units["src/c.rs::n"] = tied_unit("src/c.rs", {"node/a", "node/c"}, true, kHigh);
  run.ownership.units["src/d.rs"] = owned_unit("src/d.rs", OwnerResolution::must(EntityName{"node/a"}));
  // A candidate without a tie: it yields no finding but is still counted. The subjects are three
  // in src/a.rs, one in src/b.rs, two in src/c.rs and this one, seven in total; src/d.rs has no
  // candidate and adds nothing.
  run.ownership.units["src/e.rs"] = owned_unit("src/e.rs", OwnerResolution::foreign(), [](OwnerVerdict& verdict) {
    verdict.candidates = {OwnerCandidate{EntityName{"node/a"}, kLow, 0}};
  });

  const RuleResults results = run.evaluate();
  EXPECT_EQ(messages_of(results, "SYS002"),
            (std::vector<std::string>{
                "3 identity(ies) in `src/a.rs` are owned equally by node/a and node/b (specificity "
                "Some([1, 1, -1, 0, 0, 0]); clauses node/a/owns[0], node/b/owns[0], node/b/owns[1]); first: "
                "src/a.rs::x",
                "1 identity(ies) in `src/b.rs` are owned equally by node/a and node/b (specificity "
                "Some([1, 1, -1, 0, 0, 0]); clauses ); first: src/b.rs",
                "[sys-unresolved/may-only-owner] 1 identity(ies) in `src/c.rs` are owned equally by node/a and "
                "node/b (specificity Some([1, 1, -1, 0, 0, 0]); clauses ); first: src/c.rs::m; a May row is in the "
                "tie, so it may not be one",
                "1 identity(ies) in `src/c.rs` are owned equally by node/a and node/c (specificity "
                "Some([2, 1, 0, 0, 0, 0]); clauses ); first: src/c.rs::n",
            }));
  // Fatal, because fixed positions are read below.
  ASSERT_EQ(results.findings.size(), 4u);
  // The anchor is the file and the sorted owners joined by bars. It leaves out the count and the
  // first identity, so it stays the same when more units of the file join the tie.
  EXPECT_EQ(results.findings[0].anchor, "src/a.rs|node/a|node/b");
  EXPECT_EQ(results.findings[0].severity, Severity::Error);
  EXPECT_FALSE(results.findings[0].file.has_value());
  EXPECT_EQ(results.findings[2].severity, Severity::Unresolved);
  // Every identity with a candidate is a subject, tied or not.
  EXPECT_EQ(results.subjects.at("SYS002"), 7u);
}

// Findings arrive in a fixed sequence: those carried by the relation, directives against
// directives, directives against selectors, singletons with several matches, then flow ends owned
// by the wrong node.
TEST(BindingRules, Sys003InItsOrderWithSubjects) {
  RuleRun run;
  // Flow g starts at an external node, so the owner of its producer is not held against it. The
  // other clauses each serve one of the cases below.
  run.model = view_of(
      "node a { }\nnode b { }\nnode ext { kind external; }\n"
      "contract k { shape \"k/**\"; }\nvmodel v { ref \"docs/x.md\"; runnable \"bin/*\"; }\n"
      "flow f : a -> b { producer \"p/**\"; consumer \"c/**\"; }\nflow g : ext -> a { producer \"q/**\"; }\n");
  // Operands are counted by the relation and enter the SYS003 subjects as a number, not as rows.
  run.relation.operands = 2;
  run.relation.findings.push_back(BindFinding{"SYS003", "src/x.rs@4", "dangling-operand: `design:node/zz` names nothing",
                                              BindLocation{"src/x.rs", 4, 30}, Severity::Error, std::nullopt});
  // The shape clause matches b, a and a again, and the message names a and b once each in sorted
  // order. The runnable clause has one Must and one May row; the May row does not make it
  // ambiguous.
  run.relation.rows = {
      row("contract/k", BindingRole::Shape, "k/b.proto", "contract/k/shape[0]"),
      row("contract/k", BindingRole::Shape, "k/a.proto", "contract/k/shape[0]"),
      row("contract/k", BindingRole::Shape, "k/a.proto", "contract/k/shape[0]"),
      row("vmodel/v", BindingRole::Runnable, "bin/one", "vmodel/v/runnable[0]"),
      row("vmodel/v", BindingRole::Runnable, "bin/two", "vmodel/v/runnable[0]", BindingStatus::May),
      row("flow/f", BindingRole::Producer, "p/own.rs::f", "flow/f/producer[0]"),
      row("flow/f", BindingRole::Producer, "p/other.rs::f", "flow/f/producer[0]"),
      row("flow/f", BindingRole::Consumer, "c/may.rs::g", "flow/f/consumer[0]"),
      row("flow/f", BindingRole::Consumer, "c/maybe.rs::g", "flow/f/consumer[0]"),
      row("flow/f", BindingRole::Consumer, "c/none.rs::g", "flow/f/consumer[0]"),
      row("flow/g", BindingRole::Producer, "q/x.rs::h", "flow/g/producer[0]"),
  };
  // Flow f runs from node/a to node/b. Its producer p/own.rs::f has the right owner and is silent,
  // while p/other.rs::f belongs to node/b and is an error. On the consumer side a May owner of
  // just node/b is silent, but May between a and b is unresolved. The row for c/none.rs::g has no
  // ownership entry and yields nothing.
  run.ownership.units["p/own.rs::f"] = owned_unit("p/own.rs", OwnerResolution::must(EntityName{"node/a"}));
  run.ownership.units["p/other.rs::f"] = owned_unit("p/other.rs", OwnerResolution::must(EntityName{"node/b"}));
  run.ownership.units["c/may.rs::g"] = owned_unit("c/may.rs", OwnerResolution::may(names({"node/b"})));
  run.ownership.units["c/maybe.rs::g"] = owned_unit("c/maybe.rs", OwnerResolution::may(names({"node/a", "node/b"})));
  run.ownership.units["q/x.rs::h"] = owned_unit("q/x.rs", OwnerResolution::must(EntityName{"node/a"}));
  run.ownership.units["src/d.rs::f"] =
      owned_unit("src/d.rs", OwnerResolution::unknown(names({"node/a", "node/b"})), [](OwnerVerdict& verdict) {
        verdict.directive_directive = std::set<EntityName>{EntityName{"node/a"}, EntityName{"node/b"}};
      });
  // The directives are listed b before a, while the message sorts the names. The finding points at
  // 9 to 40, the directive that is first both in this list and by offset.
  run.relation.directive_owners["src/d.rs::f"] = {DirectiveOwner{"node/b", "src/d.rs@9", "src/d.rs", 9, 40},
                                                  DirectiveOwner{"node/a", "src/d.rs@50", "src/d.rs", 50, 80}};
  run.ownership.units["src/e.rs::f"] =
      owned_unit("src/e.rs", OwnerResolution::must(EntityName{"node/a"}), [](OwnerVerdict& verdict) {
        // The directive wins over the selectors: the owner remains a Must of node/a, and the
        // conflict is reported beside it.
        verdict.directive_selector =
            DirectiveSelectorConflict{EntityName{"node/a"}, {TiedOwner{EntityName{"node/b"}, kLow}}};
      });

  const RuleResults results = run.evaluate();
  EXPECT_EQ(messages_of(results, "SYS003"),
            (std::vector<std::string>{
                "dangling-operand: `design:node/zz` names nothing",
                "directive-directive: directives give `src/d.rs::f` several owners: node/a, node/b; its owner is "
                "Unknown",
                "directive-selector: a directive makes `node/a` own `src/e.rs::f` but the most specific selectors "
                "name node/b [1, 1, -1, 0, 0, 0]; the owner stays `node/a`",
                "ambiguous-singleton: contract/k `shape` must name exactly one identity but names k/a.proto, "
                "k/b.proto",
                "end-owner: the producer of flow/f is `p/other.rs::f`, owned by `node/b`, not by `node/a`",
                "[sys-unresolved/may-only-owner] end-owner: the owner of `c/maybe.rs::g` (the consumer of flow/f) is "
                "not known to be `node/b`",
            }));
  ASSERT_EQ(results.findings.size(), 6u);
  EXPECT_EQ(results.findings[1].file, (BindLocation{"src/d.rs", 9, 40}));
  EXPECT_EQ(results.findings[1].anchor, "src/d.rs::f");
  EXPECT_FALSE(results.findings[2].file.has_value());
  EXPECT_EQ(results.findings[3].anchor, "contract/k/shape");
  // The expected span is read from the parsed clause, so it follows the text and the version line
  // that view_of puts in front.
  const BindingClause& shape = run.model.entities.at("contract/k").clauses.at(0);
  EXPECT_EQ(results.findings[3].file, (BindLocation{"m.qvrl", shape.span.start, shape.span.end}));
  EXPECT_EQ(results.findings[4].anchor, "flow/f/producer|p/other.rs::f");
  EXPECT_EQ(results.findings[4].file->path, "m.qvrl");
  // Two operands, k's shape, v's ref and runnable, f's producer and consumer; g's external
  // producer is no subject.
  EXPECT_EQ(results.subjects.at("SYS003"), 7u);
}

// The result keeps row order and duplicates, giving b, a, b. Callers that want distinct names, as
// the singleton message does, have to reduce it themselves.
TEST(BindingRules, MustIdentitiesInRoleSkipPlaceholdersAndOtherStatuses) {
  std::vector<BindingRow> rows = {
      row("contract/k", BindingRole::Shape, "b", "x"),
      row("contract/k", BindingRole::Shape, "a", "x"),
      row("contract/k", BindingRole::Shape, "c", "x", BindingStatus::May),
      row("contract/k", BindingRole::Ref, "d", "x"),
      row("contract/j", BindingRole::Shape, "e", "x"),
      BindingRow{"contract/k", std::nullopt, std::nullopt, "x", "fidelity", BindingStatus::Must, 4, BindingRole::Shape},
      row("contract/k", BindingRole::Shape, "b", "y"),
  };
  // A different rank and anchor do not exclude a row; entity, role, Must status and a present
  // identity decide.
  rows.back().rank = 1;
  EXPECT_EQ(must_identities_in_role(rows, "contract/k", BindingRole::Shape), (std::vector<std::string>{"b", "a", "b"}));
}

}  // namespace
}  // namespace quorvel::bind

namespace quorvel::bind {
namespace {

FoldedFile plain_file(const std::string& path, std::string adapter = "rust") {
  FoldedFile file;
  // The language tag is derived from the path while the adapter is given separately, so a file can
  // carry an adapter that does not follow from its name.
  file.path = path;
  file.adapter = std::move(adapter);
  file.lang = tolv::walk::lang_tag_of_path(path);
  file.fidelity = 3;
  return file;
}

// Adds a folded file whose one unit (the file itself) has `owner`, or none when
// `examined` is false.
void add_file(RuleRun& run, FoldedFile file, std::optional<OwnerResolution> owner) {
  FileOwnership entry;
  // Without an owner the entry stays unexamined, with no identities and no unit. This differs from
  // an examined file whose owner is foreign or unknown.
  if (owner) {
    entry.examined = true;
    entry.identities.push_back(file.path);
    run.ownership.units[file.path] = owned_unit(file.path, *owner);
  }
  run.ownership.files[file.path] = entry;
  run.fold.files.push_back(tolv::walk::WalkedFile{file.path, file.lang, 0, {}});
  // The index is the size before the push, which is the position the fold is about to take. The
  // fold is moved last because the path and language are read from it until then.
  run.fold.by_path[file.path] = run.fold.folds.size();
  run.fold.folds.push_back(std::move(file));
}

// Files of every kind SYS001 tells apart.
void add_sys001_files(RuleRun& run) {
  // A file at the root is reported under the directory name ".".
  add_file(run, plain_file("README.md", "markdown"), std::nullopt);
  add_file(run, plain_file("bad/u.rs"), OwnerResolution::unknown({}));
  // Changes the fold added just before, so it must directly follow its add_file call.
  run.fold.folds.back().unseen = true;
  add_file(run, plain_file("changelog.d/1.md", "markdown"), std::nullopt);
  add_file(run, plain_file("d/may.rs"), OwnerResolution::may(names({"node/a"})));
  add_file(run, plain_file("d/unk.cfg", "opaque"), OwnerResolution::unknown({}));
  // Folded without an adapter: its units cannot be judged at this fidelity.
  run.fold.folds.back().extraction = *tolv::symbols::extract_file(run.fold.files.back(), "x = 1\n");
  // Foreign means that the file is known to have no owning node, so it is reported outright and
  // not as unresolved.
  add_file(run, plain_file("d/x.rs"), OwnerResolution::foreign());
  // Lies under the modeled selector that the first test passes. It is counted there as a subject
  // but appears in no SYS001 message.
  add_file(run, plain_file("m/a.rs"), std::nullopt);
  add_file(run, plain_file("nerl.lock", "opaque"), std::nullopt);
  // Seven files in one directory overrun the list cap of five, so the message ends with "(+2
  // more)".
  for (char c = 'a'; c <= 'g'; ++c) add_file(run, plain_file(std::string("notes/") + c + ".txt", "opaque"), std::nullopt);
  add_file(run, plain_file("src/a.rs"), OwnerResolution::must(EntityName{"node/a"}));
  // Unknown between two named nodes is a tie and not a missing owner, so SYS001 stays silent about
  // it.
  add_file(run, plain_file("src/tie.rs"), OwnerResolution::unknown(names({"node/a", "node/b"})));
  add_file(run, plain_file("tickets/T-1.md", "markdown"), std::nullopt);
}

// Definite findings come first, by directory, and the unresolved ones follow, grouped by reason
// and directory. The directory d therefore appears three times, once per outcome.
TEST(BindingRules, Sys001ReportsUnownedFilesPerDirectoryFiredFirst) {
  RuleRun run;
  run.model = view_of("node a { owns \"src/**\"; }\n");
  add_sys001_files(run);
  std::vector<tolv::walk::Selector> modeled;
  modeled.push_back(*tolv::walk::Selector::parse("\"m/**\""));

  // Strict turns the definite findings from Warn into Error; the messages, the unresolved severity
  // and the subject count stay as they are.
  for (const bool strict : {false, true}) {
    SCOPED_TRACE(strict);
    const RuleResults results = evaluate_binding_rules(
        BindingRuleInputs{run.model, run.fold, run.relation, run.ownership, modeled, "tickets", strict, 1});
    EXPECT_EQ(messages_of(results, "SYS001"),
              (std::vector<std::string>{
                  "1 unowned file(s) in `.`: README.md",
                  "1 unowned file(s) in `d`: d/x.rs",
                  "7 unowned file(s) in `notes`: notes/a.txt, notes/b.txt, notes/c.txt, notes/d.txt, notes/e.txt "
                  "(+2 more)",
                  "[sys-unresolved/unseen-remainder] 1 file(s) in `bad` may be unowned: bad/u.rs",
                  "[sys-unresolved/fidelity] 1 file(s) in `d` may be unowned: d/unk.cfg",
                  "[sys-unresolved/may-only-owner] 1 file(s) in `d` may be unowned: d/may.rs",
              }));
    // A lower bound, since the vector holds the findings of other rules as well; the positions
    // read below rely on those of SYS001 coming first.
    ASSERT_GE(results.findings.size(), 6u);
    EXPECT_EQ(results.findings[0].anchor, ".");
    EXPECT_EQ(results.findings[0].severity, strict ? Severity::Error : Severity::Warn);
    EXPECT_EQ(results.findings[5].severity, Severity::Unresolved);
    // Every walked file but the sibling's three.
    EXPECT_EQ(results.subjects.at("SYS001"), 15u);
  }

  // A model without a node mutes the rule even though the same files are walked: no message and a
  // subject count of zero, with the rule still present in the map.
  RuleRun without_node;
  without_node.model = view_of("contract k { }\n");
  add_sys001_files(without_node);
  const RuleResults silent = without_node.evaluate();
  EXPECT_TRUE(messages_of(silent, "SYS001").empty());
  EXPECT_EQ(silent.subjects.at("SYS001"), 0u);
}

// Three states are told apart: no texts configured, texts configured of which none became a
// selector, and selectors that select a file.
TEST(BindingRules, Sys005IsEnteredOnlyWhenModeledTextsAreConfigured) {
  RuleRun run;
  run.model = view_of("node a { }\n");
  add_file(run, plain_file("lib/a.rs"), std::nullopt);
  run.fold.folds.back().unseen = true;

  EXPECT_FALSE(run.evaluate().subjects.contains("SYS005"));
  // The final 2 is the number of configured texts. With no selector beside it the rule is entered
  // and finds nothing, which a zero in the map records.
  const RuleResults none_parsed =
      evaluate_binding_rules(BindingRuleInputs{run.model, run.fold, run.relation, run.ownership, {}, "", false, 2});
  EXPECT_EQ(none_parsed.subjects.at("SYS005"), 0u);
  EXPECT_TRUE(messages_of(none_parsed, "SYS005").empty());

  // A file without a term counts once per selector that selects it.
  std::vector<tolv::walk::Selector> modeled;
  modeled.push_back(*tolv::walk::Selector::parse("\"lib/**\""));
  modeled.push_back(*tolv::walk::Selector::parse("lang(rust)"));
  // Both selectors pick lib/a.rs, one by path and one by language, so the message counts 2 units
  // for one file. Units of unknown visibility are not subjects, hence the zero below.
  const RuleResults twice =
      evaluate_binding_rules(BindingRuleInputs{run.model, run.fold, run.relation, run.ownership, modeled, "", false, 2});
  EXPECT_EQ(messages_of(twice, "SYS005"),
            (std::vector<std::string>{
                "[sys-unresolved/fidelity] 2 unit(s) of `lib/a.rs` have no known visibility at this fidelity"}));
  EXPECT_EQ(twice.subjects.at("SYS005"), 0u);
}

}  // namespace
}  // namespace quorvel::bind
