// The entity rules SYS004, SYS009, SYS010 and SYS011 over hand-built relations.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "quorvel/bind/rules.hpp"
#include "tolv/log/receiver.hpp"

namespace quorvel::bind {
namespace {

using Kind = RoleBindingState::Kind;

// Parses `text` as the single root file m.qvrl. The header line shifts every byte offset, so tests
// read expected spans from the returned view instead of counting them in their literals.
BindingModel view_of(const std::string& text) {
  model::ModelFiles files;
  files.files.emplace("m.qvrl", "quorvel = \"2\";\n" + text);
  return model_view_for_binding(std::move(files).with_roots({"m.qvrl"}));
}

// A row with defaults for the plain case: a Must row at rank 2. Tests pass rank 4 for units hidden
// by their file, and no identity where the hidden unit cannot be named. The anchor, when given, is
// the id of the clause the row came from.
BindingRow row(std::string entity, BindingRole role, std::optional<std::string> identity,
               BindingStatus status = BindingStatus::Must, std::uint8_t rank = 2,
               std::optional<std::string> anchor = std::nullopt) {
  return BindingRow{std::move(entity), std::move(identity), "fn", std::move(anchor), std::nullopt, status, rank, role};
}

// A unit a clause names.
struct Target {
  std::string identity;
  BindingStatus status = BindingStatus::Must;
};

// The binding of clause `id`, its targets counted as the relation counts them.
ClauseBinding binding(std::string id, BindingRole role, std::uint64_t files, std::vector<Target> targets = {},
                      std::vector<UnresolvedReason> reasons = {}) {
  ClauseBinding out;
  // The entity is the id up to its last slash, so "flow/c/producer[0]" gives "flow/c". It must be
  // read before the next line moves the id away.
  out.entity = id.substr(0, id.rfind('/'));
  out.id = std::move(id);
  out.role = role;
  out.files = files;
  for (const Target& t : targets) {
    // A May target raises only the total. With src/c.rs::f at May and src/c.rs::g at Must, an owns
    // clause ends with targets 2, must_targets 1 and must_test_targets 0.
    const bool must = t.status == BindingStatus::Must;
    ++out.targets;
    out.must_targets += must ? 1 : 0;
    // Test units are counted for Runnable clauses only: a Must target tests/a.rs::t adds one under
    // a runnable and nothing under an evidence clause. Evidence tests below therefore supply rows,
    // not targets.
    out.must_test_targets += role == BindingRole::Runnable && must && is_test_identity(t.identity) ? 1 : 0;
  }
  out.reasons = std::move(reasons);
  return out;
}

Target target(std::string identity, BindingStatus status = BindingStatus::Must) {
  return Target{std::move(identity), status};
}

// The state of one rule run without any extraction. Tests fill in the model and the relation by
// hand; the fold and the ownership stay empty, so findings come from the entities and the bindings
// given. The two parts are not checked against each other: a clause in the model without a
// ClauseBinding in the relation is simply not examined as a clause.
struct EntityRun {
  BindingModel model;
  CodeFold fold;
  Relation relation;
  Ownership ownership;

  // The last three inputs are the same for every run, so results differ only through the members.
  // Being const, it leaves the model intact for the span checks that follow a run.
  RuleResults evaluate() const {
    return evaluate_binding_rules(BindingRuleInputs{model, fold, relation, ownership, {}, "tickets", true});
  }
};

// "SYS004 Warn message" for the findings of `rules`, in order.
std::vector<std::string> texts_of(const RuleResults& results, std::initializer_list<std::string_view> rules) {
  std::vector<std::string> out;
  for (const BindFinding& f : results.findings) {
    // Keeps the order of the results, since several tests check the order as well as the texts.
    if (std::find(rules.begin(), rules.end(), f.rule) == rules.end()) continue;
    out.push_back(std::string(f.rule) + " " + std::string(tolv::rules::severity_name(f.severity)) + " " + f.message);
  }
  return out;
}

// Matching is case-sensitive and goes by whole parts. A directory counts when it is exactly tests,
// a file stem when it starts with test_ or ends with _test, and a name segment when it is exactly
// test or tests. So src/tests.rs::f is no test, as a bare stem does not count, while
// src/lib.rs::tests.f is one through its name. The stem rule also holds without an extension, as
// in src/test_.
TEST(IsTestIdentity, PathsStemsAndNameSegments) {
  struct Case {
    const char* identity;
    bool test;
  } cases[] = {
      {"src/test.rs::run", false},       {"src/_test.rs::run", true},       {"src/test_x.rs::run", true},
      {"src/x_test.py::f", true},        {"tests/a.rs::f", true},          {"a/tests/b.rs", true},
      {"src/lib.rs::tests.f", true},     {"src/lib.rs::m.test", true},     {"src/lib.rs::testing.f", false},
      {"src/lib.rs::Tests.f", false},    {"src/Tests/a.rs::f", false},     {"testsuite/a.rs::f", false},
      {"src/tests.rs::f", false},        {"src/test_", true},             {"docs/tests/g.md#setup", true},
      {"src/lib.rs::a.tests_x", false},  {"xtests/a.rs::f", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_test_identity(c.identity), c.test) << c.identity;
}

TEST(ClauseBindingState, TheFourStates) {
  Relation relation;
  // flow/a has its May row first, so Bound shows that one Must row wins wherever it stands. flow/c
  // and flow/d have equal rows and differ only in the clauses below.
  relation.rows = {row("flow/a", BindingRole::Producer, "x.rs::p", BindingStatus::May),
                   row("flow/a", BindingRole::Producer, "x.rs::q"),
                   row("flow/b", BindingRole::Producer, "x.rs::p", BindingStatus::May),
                   row("flow/c", BindingRole::Producer, std::nullopt, BindingStatus::Unknown, 4),
                   row("flow/d", BindingRole::Producer, std::nullopt, BindingStatus::Unknown, 4)};
  // flow/d has a reason on its consumer clause only, so its producer falls back to
  // UnseenRemainder. Both producer clauses of flow/e match zero files, which makes NoFile; in
  // flow/f the second one matches two files, and that alone makes the role Unbound.
  relation.clauses = {binding("flow/c/producer[0]", BindingRole::Producer, 1, {}, {UnresolvedReason::Fidelity}),
                      binding("flow/d/consumer[0]", BindingRole::Consumer, 1, {}, {UnresolvedReason::Fidelity}),
                      binding("flow/e/producer[0]", BindingRole::Producer, 0),
                      binding("flow/e/producer[1]", BindingRole::Producer, 0),
                      binding("flow/f/producer[0]", BindingRole::Producer, 0),
                      binding("flow/f/producer[1]", BindingRole::Producer, 2)};
  // Built after both lists are complete, because the index refers to the elements of the relation.
  // Adding rows or clauses later could leave it pointing at moved elements.
  const RelationIndex index(relation);
  struct Case {
    const char* entity;
    RoleBindingState state;
  } cases[] = {
      {"flow/a", {Kind::Bound}},
      {"flow/b", {Kind::Uncertain, UnresolvedReason::MayOnlyOwner}},
      {"flow/c", {Kind::Uncertain, UnresolvedReason::Fidelity}},
      // Only the role's own clause bindings give the reason.
      {"flow/d", {Kind::Uncertain, UnresolvedReason::UnseenRemainder}},
      {"flow/e", {Kind::NoFile}},
      {"flow/f", {Kind::Unbound}},
      {"flow/none", {Kind::Unbound}},
  };
  for (const Case& c : cases) {
    // The plain overload filters the whole relation and the next one goes through the index; both
    // have to give the same state and reason. flow/none has neither rows nor clauses and counts as
    // Unbound, not as NoFile, which takes at least one clause.
    EXPECT_EQ(clause_binding_state(relation, c.entity, BindingRole::Producer), c.state) << c.entity;
    EXPECT_EQ(clause_binding_state(index, c.entity, BindingRole::Producer), c.state) << c.entity;
  }
}

// The outcomes exclude each other per clause: no file gives a debug line, a Must target gives
// silence, May targets or reasons give Unresolved, and an empty match gives Warn, or Unresolved
// when inference was asked for.
TEST(EntityRules, Sys004JudgesEachExaminedClauseByTheFirstRowThatApplies) {
  EntityRun run;
  run.model = view_of(
      "node ghost { owns \"src/lib.rs::Nope\"; }\n"
      "node hidden { owns \"src/gen.rs\"; }\n"
      "node infer { owns \"src/lib.rs::Later\"; attr infer; }\n"
      "node nofile { owns \"none/**\"; }\n"
      "node may { owns \"src/a.rs\"; owns \"src/b.rs\"; owns \"src/c.rs\"; }\n"
      "contract k { shape \"src/k.rs::K\"; }\n"
      "claim low { proof L1; evidence tests \"t/**\"; }\n"
      "claim high { proof L2; evidence tests \"t/**\"; }\n"
      "node unbound { owns \"src/x.rs\"; }\n");
  // Of the three clauses of node/may, the first has no reason of its own and is reported as
  // may-only-owner, the second reports its own reason Fidelity instead, and the third is silent
  // since one of its two targets is Must. Each clause is judged alone, so the Must target of
  // owns[2] does not help its siblings.
  run.relation.clauses = {
      binding("node/ghost/owns[0]", BindingRole::Owns, 1),
      binding("node/hidden/owns[0]", BindingRole::Owns, 1, {}, {UnresolvedReason::UnseenRemainder}),
      binding("node/infer/owns[0]", BindingRole::Owns, 1),
      binding("node/nofile/owns[0]", BindingRole::Owns, 0),
      binding("node/may/owns[0]", BindingRole::Owns, 1, {target("src/a.rs::f", BindingStatus::May)}),
      binding("node/may/owns[1]", BindingRole::Owns, 1, {target("src/b.rs::f", BindingStatus::May)},
              {UnresolvedReason::Fidelity}),
      binding("node/may/owns[2]", BindingRole::Owns, 1,
              {target("src/c.rs::f", BindingStatus::May), target("src/c.rs::g")}),
      binding("contract/k/shape[0]", BindingRole::Shape, 1),
      binding("claim/low/evidence[0]", BindingRole::Evidence, 1),
      binding("claim/high/evidence[0]", BindingRole::Evidence, 1),
  };
  tolv::log::LogCapture capture("debug");
  const RuleResults results = run.evaluate();
  // Findings follow the entity order claim, contract, node, whatever the order of the text or of
  // the relation.
  EXPECT_EQ(texts_of(results, {"SYS004"}),
            (std::vector<std::string>{
                "SYS004 Warn claim/low/evidence[0] matches no unit and hides none",
                "SYS004 Warn contract/k/shape[0] matches no unit and hides none",
                "SYS004 Warn node/ghost/owns[0] matches no unit and hides none",
                "SYS004 Unresolved [sys-unresolved/unseen-remainder] node/hidden/owns[0] matches only May rows or "
                "hidden units",
                "SYS004 Unresolved [sys-unresolved/inference-unavailable] node/infer/owns[0] matches no code and asked "
                "for pack inference, which cannot run yet",
                "SYS004 Unresolved [sys-unresolved/may-only-owner] node/may/owns[0] matches only May rows or hidden "
                "units",
                "SYS004 Unresolved [sys-unresolved/fidelity] node/may/owns[1] matches only May rows or hidden units"}));
  // Nine clause bindings examined (the L2 claim's is SYS010's; node/unbound has none).
  EXPECT_EQ(results.subjects.at("SYS004"), 9u);
  // The clause matched zero files and has no SYS004 finding, so the log is where its handling
  // shows.
  EXPECT_TRUE(capture.contains("selector path matches no file; MDL005 owns this clause=\"node/nofile/owns[0]\""))
      << capture.text();
  // Index 2 holds because claim/low and contract/k come first and the SYS010 finding for
  // claim/high comes after the SYS004 ones. An entity added to the model with a finding sorted
  // before node/ghost would shift it.
  const BindFinding& ghost = results.findings[2];
  EXPECT_EQ(ghost.anchor, "node/ghost/owns[0]");
  // The location is the span of the clause, not of the whole node, so a finding leads to the
  // selector at fault.
  const BindingClause& clause = run.model.entities.at("node/ghost").clauses[0];
  EXPECT_EQ(ghost.file, (BindLocation{"m.qvrl", clause.span.start, clause.span.end}));
}

// A flow with both ends unbound gets one SYS004 finding and no SYS009. Once either end has any
// row, even at May, each end is judged alone under SYS009, so one flow can give two findings
// there.
TEST(EntityRules, FlowsAreJudgedWholeWhenNeitherEndBindsElseEndByEnd) {
  const std::string nodes =
      "node a { owns \"src/a/**\"; }\nnode b { owns \"src/b/**\"; }\nnode x { kind external; owns \"x/**\"; }\n"
      "node bare { }\n";
  struct Case {
    const char* name;
    std::string flow;
    std::vector<BindingRow> rows;
    std::vector<ClauseBinding> clauses;
    std::vector<std::string> findings;
    // The number of ends that SYS009 examines. An end on an external node or on a node that owns
    // nothing is left out, so x -> b gives 1 and bare -> bare gives 0.
    std::uint64_t sys009_subjects;
  } cases[] = {
      {"both ends unbound",
       "flow f : a -> b { }\n",
       {},
       {},
       {"SYS004 Warn flow/f is a flow without code: neither end binds anything"},
       2},
      {"both ends unbound, pack inference asked",
       "flow f : a -> b { attr infer; }\n",
       {},
       {},
       {"SYS004 Unresolved [sys-unresolved/inference-unavailable] flow/f has no code at either end and asked for "
        "pack inference, which cannot run yet"},
       2},
      {"both ends on files outside the walk",
       "flow f : a -> b { }\n",
       {},
       {binding("flow/f/producer[0]", BindingRole::Producer, 0), binding("flow/f/consumer[0]", BindingRole::Consumer, 0)},
       {},
       2},
      {"the producer unbound, the consumer bound",
       "flow f : a -> b { }\n",
       {row("flow/f", BindingRole::Consumer, "src/b/c.rs::c")},
       {},
       {"SYS009 Warn the producer end of flow/f binds no code while the other end does"},
       2},
      {"the producer unbound and asked for inference, the consumer at May",
       "flow f : a -> b { attr infer; }\n",
       {row("flow/f", BindingRole::Consumer, "src/b/c.rs::c", BindingStatus::May)},
       {},
       {"SYS009 Unresolved [sys-unresolved/inference-unavailable] the producer end of flow/f is unbound and asked for "
        "pack inference, which cannot run yet",
        "SYS009 Unresolved [sys-unresolved/may-only-owner] the consumer end of flow/f binds only May rows or hidden "
        "units"},
       2},
      {"an external producer", "flow f : x -> b { }\n", {row("flow/f", BindingRole::Consumer, "src/b/c.rs::c")}, {}, {},
       1},
      {"endpoints that own nothing", "flow f : bare -> bare { }\n", {}, {}, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EntityRun run;
    // The nodes are in each model, but their owns clauses get no ClauseBinding. This keeps them
    // out of SYS004, and the flow is its only subject in every case.
    run.model = view_of(nodes + c.flow);
    run.relation.rows = c.rows;
    run.relation.clauses = c.clauses;
    const RuleResults results = run.evaluate();
    EXPECT_EQ(texts_of(results, {"SYS004", "SYS009"}), c.findings);
    EXPECT_EQ(results.subjects.at("SYS009"), c.sys009_subjects);
    // This is 1 even for bare -> bare: the flow is counted although neither of its ends can be
    // judged and no finding follows.
    EXPECT_EQ(results.subjects.at("SYS004"), 1u);
    // A finding on one end has an anchor ending in the name of that end, but its location is still
    // the span of the whole flow, since an unbound end may have no clause to point to.
    for (const BindFinding& f : results.findings) {
      const BindingEntity& flow = run.model.entities.at("flow/f");
      EXPECT_EQ(f.file, (BindLocation{"m.qvrl", flow.span.start, flow.span.end}));
      EXPECT_TRUE(f.anchor == "flow/f" || f.anchor == "flow/f/producer" || f.anchor == "flow/f/consumer") << f.anchor;
    }
  }
}

// A Must row for a test unit, or one anchored at an evidence ref, settles the claim. Otherwise a
// test unit at May, or a row hidden by its file, leaves it Unresolved, and with neither it is a
// Warn. The row src/lib.rs::run shows the difference: under an evidence tests clause it counts for
// nothing, while under the ref its anchor claim/c/evidence[0] makes it enough. Rank 4 takes the
// force from a row even when it is Must and names a test unit.
TEST(EntityRules, Sys010WantsMustEvidenceInATestUnitOrNamedByAnEvidenceRef) {
  struct Case {
    const char* name;
    const char* claim;
    std::vector<BindingRow> rows;
    std::vector<ClauseBinding> clauses;
    const char* finding;  // empty for silence
  } cases[] = {
      {"no test evidence",
       "claim c { proof L2; evidence tests \"src/**\"; }\n",
       {row("claim/c", BindingRole::Evidence, "src/lib.rs::run")},
       {},
       "SYS010 Warn claim/c is a claim at proof level L2 with no test evidence"},
      {"no evidence at all", "claim c { proof L3; }\n", {}, {},
       "SYS010 Warn claim/c is a claim at proof level L3 with no test evidence"},
      {"a Must test unit", "claim c { proof L2; evidence tests \"tests/**\"; }\n",
       {row("claim/c", BindingRole::Evidence, "tests/run.rs::works")}, {}, ""},
      {"an evidence ref",
       "claim c { proof L2; evidence ref \"src/lib.rs::run\"; }\n",
       {row("claim/c", BindingRole::Evidence, "src/lib.rs::run", BindingStatus::Must, 2,
            std::string("claim/c/evidence[0]"))},
       {},
       ""},
      {"a test unit at May",
       "claim c { proof L2; evidence tests \"tests/**\"; }\n",
       {row("claim/c", BindingRole::Evidence, "src/lib.rs::run"),
        row("claim/c", BindingRole::Evidence, "tests/run.rs::works", BindingStatus::May)},
       {},
       "SYS010 Unresolved [sys-unresolved/may-only-owner] claim/c has test evidence only at May"},
      {"a hidden unit",
       "claim c { proof L2; evidence tests \"tests/**\"; }\n",
       {row("claim/c", BindingRole::Evidence, std::nullopt, BindingStatus::Unknown, 4)},
       {binding("claim/c/evidence[0]", BindingRole::Evidence, 1, {}, {UnresolvedReason::Fidelity})},
       "SYS010 Unresolved [sys-unresolved/fidelity] claim/c has evidence in files that hide units"},
      {"a test unit hidden by its file is no evidence",
       "claim c { proof L2; evidence tests \"tests/**\"; }\n",
       {row("claim/c", BindingRole::Evidence, "tests/run.rs::works", BindingStatus::Must, 4)},
       {},
       "SYS010 Unresolved [sys-unresolved/unseen-remainder] claim/c has evidence in files that hide units"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EntityRun run;
    run.model = view_of(c.claim);
    run.relation.rows = c.rows;
    run.relation.clauses = c.clauses;
    const RuleResults results = run.evaluate();
    const std::vector<std::string> texts = texts_of(results, {"SYS010"});
    // An empty finding stands for an empty list, not for a list with one empty text.
    EXPECT_EQ(texts, std::string(c.finding).empty() ? std::vector<std::string>{} : std::vector<std::string>{c.finding});
    EXPECT_EQ(results.subjects.at("SYS010"), 1u);
    // Silent cases stop here, because back() below needs at least one finding.
    if (results.findings.empty()) continue;
    const BindingEntity& claim = run.model.entities.at("claim/c");
    // The finding points at the first clause of the claim. A claim without clauses, as in the L3
    // case, has only its own span to offer.
    const ByteSpan span = claim.clauses.empty() ? claim.span : claim.clauses[0].span;
    EXPECT_EQ(results.findings.back().file, (BindLocation{"m.qvrl", span.start, span.end}));
    EXPECT_EQ(results.findings.back().anchor, "claim/c");
  }
  // Assumed, low or unlevelled claims are no subjects.
  EntityRun run;
  // One claim for each way out: a has the level but is assumed, b is below L2, and c states no
  // level.
  run.model = view_of("claim a { proof L2; assumed; }\nclaim b { proof L1; }\nclaim c { }\n");
  EXPECT_EQ(run.evaluate().subjects.at("SYS010"), 0u);
}

// A ref needs a Must target of any kind, a runnable needs one that is a test unit. runnable[0]
// therefore fails although it matches three files and has a Must target, as src/lib.rs::run is no
// test.
TEST(EntityRules, Sys011ResolvesRefsToUnitsAndRunnablesToTestUnits) {
  EntityRun run;
  run.model = view_of(
      "vmodel v { runnable \"src/**\"; ref \"src/lib.rs::gone\"; ref \"elsewhere/a.rs::f\"; ref \"src/lib.rs::two\"; "
      "ref \"src/gen.rs::g\"; runnable \"tests/**\"; ref \"src/lib.rs::maybe\"; }\n");
  // The ids follow the text with one count per keyword: ref[3] is the clause on src/gen.rs and
  // runnable[1] the one on tests. ref[0] and ref[1] both have no target and differ only in the
  // file count: 1 makes an Error, 0 only a debug line. In ref[2] the Must target outweighs the May
  // one.
  run.relation.clauses = {
      binding("vmodel/v/runnable[0]", BindingRole::Runnable, 3, {target("src/lib.rs::run")}),
      binding("vmodel/v/ref[0]", BindingRole::Ref, 1),
      binding("vmodel/v/ref[1]", BindingRole::Ref, 0),
      binding("vmodel/v/ref[2]", BindingRole::Ref, 1,
              {target("src/lib.rs::two"), target("src/lib.rs::two_b", BindingStatus::May)}),
      binding("vmodel/v/ref[3]", BindingRole::Ref, 1, {}, {UnresolvedReason::UnseenRemainder}),
      binding("vmodel/v/runnable[1]", BindingRole::Runnable, 1, {target("tests/a.rs::t")}),
      binding("vmodel/v/ref[4]", BindingRole::Ref, 1, {target("src/lib.rs::maybe", BindingStatus::May)}),
  };
  tolv::log::LogCapture capture("debug");
  const RuleResults results = run.evaluate();
  // Within one entity the findings keep the order of the clauses, so runnable[0] stands before
  // ref[0].
  EXPECT_EQ(texts_of(results, {"SYS011"}),
            (std::vector<std::string>{
                "SYS011 Error vmodel/v/runnable[0] selects no test unit",
                "SYS011 Error vmodel/v/ref[0] resolves to nothing although its file is in the walk",
                "SYS011 Unresolved [sys-unresolved/unseen-remainder] vmodel/v/ref[3] may point into units its file "
                "hides",
                "SYS011 Unresolved [sys-unresolved/may-only-owner] vmodel/v/ref[4] resolves only at May"}));
  // Four findings and the three silent clauses ref[1], ref[2] and runnable[1] make 7.
  EXPECT_EQ(results.subjects.at("SYS011"), 7u);
  EXPECT_TRUE(capture.contains("link target file is not in the walk; no finding clause=\"vmodel/v/ref[1]\""))
      << capture.text();
}

TEST(EntityRules, TheSectionsRunInTheirOrderAfterTheOwnershipRules) {
  EntityRun run;
  // Each entity but the nodes' second one adds exactly one finding: node/a has a clause that
  // matches nothing, node/b has no clause binding and stays silent, the flow has no code at either
  // end, the claim has no evidence, and the ref finds no unit. The two SYS004 entries are thus the
  // owns clause and the flow.
  run.model = view_of(
      "node a { owns \"src/a.rs\"; }\nnode b { owns \"src/b.rs\"; }\nflow f : a -> b { }\n"
      "claim c { proof L2; }\nvmodel v { ref \"src/a.rs::x\"; }\n");
  run.relation.clauses = {binding("node/a/owns[0]", BindingRole::Owns, 1),
                          binding("vmodel/v/ref[0]", BindingRole::Ref, 1)};
  std::vector<std::string> rules;
  // The loop binds to a member of the temporary result, which keeps the whole result alive until
  // the loop ends. The names are copied into strings, as they are compared after that.
  for (const BindFinding& f : run.evaluate().findings) rules.emplace_back(f.rule);
  EXPECT_EQ(rules, (std::vector<std::string>{"SYS004", "SYS004", "SYS010", "SYS011"}));
}

// The index the rules use against the plain filters, on random relations.
TEST(EntityRules, IndexedBindingStatesMatchThePlainLoops) {
  // The fixed seed lets a failing round be repeated with the same build.
  std::mt19937 random(104);
  // Gives a number from 0 to n - 1, so n must not be 0.
  const auto pick = [&](unsigned n) { return random() % n; };
  const BindingRole roles[] = {BindingRole::Producer, BindingRole::Consumer, BindingRole::Evidence};
  const BindingStatus statuses[] = {BindingStatus::Unknown, BindingStatus::May, BindingStatus::Must};
  const UnresolvedReason reasons[] = {UnresolvedReason::UnseenRemainder, UnresolvedReason::Fidelity};
  for (int round = 0; round < 200; ++round) {
    Relation relation;
    for (int i = 0; i < 10; ++i) {
      // Ten rows over four entities and three roles make shared and empty buckets both common.
      // About a third of the rows get rank 4, so hidden rows mix with every status.
      relation.rows.push_back(row("e/" + std::to_string(pick(4)), roles[pick(3)], "x.rs::f", statuses[pick(3)],
                                  pick(3) == 0 ? 4 : 2));
    }
    for (int i = 0; i < 6; ++i) {
      // The counter i makes each id unique within a round even when entity and role repeat, which
      // the lookup by id at the end depends on. A file count of 0 to 2 lets the NoFile state
      // occur.
      ClauseBinding clause = binding("e/" + std::to_string(pick(4)) + "/c" + std::to_string(i), roles[pick(3)], pick(3));
      for (unsigned n = pick(3); n > 0; --n) clause.reasons.push_back(reasons[pick(2)]);
      relation.clauses.push_back(std::move(clause));
    }
    // Has to follow the loops above: push_back may move the elements, and the checks below compare
    // addresses inside the relation.
    const RelationIndex index(relation);
    // Runs to e/4, one past the entities that pick(4) can produce, so a lookup without any row or
    // clause is covered in every round.
    for (int e = 0; e < 5; ++e) {
      const std::string entity = "e/" + std::to_string(e);
      for (const BindingRole role : roles) {
        ASSERT_EQ(clause_binding_state(index, entity, role), clause_binding_state(relation, entity, role)) << round;
        // The bucket must hold pointers to the very rows the plain filter finds, in the same
        // order; equal copies would not pass.
        const std::span<const BindingRow* const> bucket = index.rows().rows_in_role(entity, role);
        ASSERT_EQ(std::vector<const BindingRow*>(bucket.begin(), bucket.end()),
                  rows_in_role(relation.rows, entity, role));
      }
    }
    for (const ClauseBinding& clause : relation.clauses) ASSERT_EQ(index.clause(clause.id), &clause);
  }
}

}  // namespace
}  // namespace quorvel::bind
