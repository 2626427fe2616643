/*
 * Checks three pieces of the product's rule checking: which rules a selection picks, the model and
 * binding groups built from one stage output, and how exceptions hide findings. The group tests
 * keep a stage output that they fill by hand and then ask a group for its subjects or findings, so
 * no repository is walked. The exception tests wrap hand-made exceptions in a model view and apply
 * them to hand-made findings. They share one state object across calls within a test, so its
 * suppression map shows what the latest call left behind.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "quorvel/check/lib.hpp"
#include "quorvel/check/product.hpp"
#include "quorvel/model/rules.hpp"
#include "support/temp_dir.hpp"
#include "tolv/check/pipeline.hpp"
#include "tolv/log/receiver.hpp"

namespace quorvel::check {
namespace {

namespace fs = std::filesystem;
using tolv::rules::ExceptionKind;
using tolv::rules::ExceptionRange;
using tolv::rules::Finding;
using tolv::rules::Severity;

const tolv::rules::RuleRegistry& registry() { return tolv::rules::RuleRegistry::global(); }

// Keeps the order of the list, so comparing the result with a vector checks the rule order as well
// as membership.
std::vector<std::string> ids_of(const RuleList& rules) {
  std::vector<std::string> ids;
  for (const tolv::rules::RuleDef* rule : rules) ids.emplace_back(rule->id);
  return ids;
}

// The parsed rule id is dereferenced without a test, so `rule` must be a well-formed id such as
// "SYS004". The start and the message matter beyond the finding itself, because both become part
// of the key under which a suppression is stored.
Finding finding_at(std::string_view rule, tolv::text::FileId file, std::uint32_t start, std::uint32_t end,
                   Severity severity = Severity::Error, std::string message = "m") {
  Finding f{*tolv::rules::parse_rule_id(rule), std::move(message)};
  f.span = tolv::text::Span{file, tolv::text::TextRange(start, end)};
  f.severity = severity;
  return f;
}

TEST(ProductRuleSelection, MustMeasureRulesFollowTheSelection) {
  struct Case {
    std::vector<std::string> only;
    std::vector<std::string> expected;
  };
  // An empty selection admits all three rules, a family name admits its members, and a single id
  // admits itself. Selectors that name only model rules leave nothing to measure, which must give
  // an empty list and not fall back to the full one.
  const std::vector<Case> cases = {
      {{}, {"SYS005", "SYS006", "SYS007"}},
      {{"SYS"}, {"SYS005", "SYS006", "SYS007"}},
      {{"SYS006"}, {"SYS006"}},
      {{"MDL005"}, {}},
      {{"MDL"}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ids_of(product_must_measure_rules(registry().rules(), c.only)), c.expected) << c.only.size();
  }
}

TEST(ProductRuleSelection, BindingRulesAreTheProductsElevenIdsNeverTheFamily) {
  EXPECT_EQ(ids_of(product_binding_rules(registry().rules())),
            (std::vector<std::string>{"SYS001", "SYS002", "SYS003", "SYS004", "SYS005", "SYS006", "SYS007", "SYS008",
                                      "SYS009", "SYS010", "SYS011"}));
  // Each definition differs in one respect. The same id under another product is refused, a
  // twelfth id is refused although family and product fit, and an odd family is accepted. So id
  // and product decide, and the family is not consulted.
  const tolv::rules::RuleDef other_product{.id = "SYS001", .family = "SYS", .product = "nerl"};
  const tolv::rules::RuleDef twelfth{.id = "SYS012", .family = "SYS", .product = "quorvel"};
  const tolv::rules::RuleDef odd_family{.id = "SYS003", .family = "XYZ", .product = "quorvel"};
  EXPECT_FALSE(is_binding_rule(other_product));
  EXPECT_FALSE(is_binding_rule(twelfth));
  EXPECT_TRUE(is_binding_rule(odd_family));

  const std::vector<std::string> mdl = ids_of(product_mdl_rules(registry().rules()));
  EXPECT_EQ(mdl.front(), "MDL000");
  EXPECT_EQ(std::count(mdl.begin(), mdl.end(), "MDL018"), 0);
  for (const std::string& id : mdl) EXPECT_EQ(id.substr(0, 3), "MDL");
}

// Two source files are interned first, so the run's table is already occupied when a group adds
// files. A file id copied unchanged from the model's own table would then point at the wrong path.
class ProductGroups : public ::testing::Test {
 protected:
  ProductGroups() {
    run_files.intern_file("src/first.rs");
    run_files.intern_file("src/second.rs");
  }

  // The returned groups read `output` when they are called, not when they are built. A test may
  // therefore change `output` after this call, but `output` has to outlive the groups.
  std::vector<tolv::check::RuleGroup> groups() { return product_repo_groups(output); }

  ProductStageOutput output;
  tolv::check::WalkStageOutput walk;
  tolv::text::FileTable run_files;
};

TEST_F(ProductGroups, ModelGroupHoldsTheModelRulesThenTheRegisteredDirectiveRules) {
  const auto all = groups();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].name, "repo:model");
  EXPECT_EQ(all[1].name, "repo:binding");
  std::vector<std::string> expected = ids_of(product_mdl_rules(registry().rules()));
  // The directive rules follow the model rules in this order, and an id that the registry does not
  // know is left out of the expectation.
  for (const char* id : {"PARSE001", "DSL001", "DSL002"}) {
    if (registry().lookup(id) != nullptr) expected.emplace_back(id);
  }
  EXPECT_EQ(ids_of(all[0].rules), expected);
  EXPECT_EQ(ids_of(all[1].rules), ids_of(product_binding_rules(registry().rules())));

  // Without model files no rule examined anything on record, yet the evaluator runs.
  EXPECT_TRUE(all[0].subjects(walk).empty());
  // One model file with no roots is enough to make the evaluator report something, although the
  // subject count is still zero.
  model::ModelFiles unrooted;
  unrooted.files.emplace("design/model.qvrl", "quorvel = \"2\";\n");
  output.model_files = std::move(unrooted).with_roots({});
  EXPECT_FALSE(all[0].evaluate(walk, run_files).empty());
  // The count is set to 2 while the model holds one file, which shows that subjects come from this
  // field. Every rule of the group then reports 2, in the group's own rule order.
  output.model_file_count = 2;
  const tolv::check::SubjectCounts subjects = all[0].subjects(walk);
  ASSERT_EQ(subjects.size(), expected.size());
  for (std::size_t i = 0; i < subjects.size(); ++i) {
    EXPECT_EQ(subjects[i].first, expected[i]);
    EXPECT_EQ(subjects[i].second, 2u);
  }
}

TEST_F(ProductGroups, ModelFindingsAreReinternedIntoTheRunsTable) {
  model::ModelFiles files;
  files.files.emplace("design/model.qvrl", "quorvel = \"2\";\nnode a { owns 5; }\n");
  files.files.emplace("design/orphan.qvrl", "quorvel = \"2\";\nnode b {}\n");
  output.model_files = std::move(files).with_roots({"design/model.qvrl"});
  // The same rules are run directly on the model to get the reference findings. Their file ids
  // belong to the model's table, so the comparison below goes through paths and not through ids.
  const std::vector<Finding> expected = model::check_model_rules(output.model_files);
  const tolv::text::FileTable model_table = output.model_files.file_table();

  const std::vector<Finding> found = groups()[0].evaluate(walk, run_files);
  ASSERT_EQ(found.size(), expected.size());
  // Counts findings that have a span. Without the final check on it, the loop would also pass if
  // no finding had a location and no path were ever compared.
  std::size_t located = 0;
  for (std::size_t i = 0; i < found.size(); ++i) {
    EXPECT_EQ(found[i].rule, expected[i].rule);
    EXPECT_EQ(found[i].message, expected[i].message);
    ASSERT_EQ(found[i].span.has_value(), expected[i].span.has_value());
    if (!found[i].span) continue;
    ++located;
    EXPECT_EQ(run_files.path(found[i].span->file), model_table.path(expected[i].span->file));
    EXPECT_EQ(found[i].span->range, expected[i].span->range);
  }
  EXPECT_GT(located, 0u);
  // Interning the model's paths must append to the table, because ids handed out earlier have to
  // keep naming the same files.
  EXPECT_EQ(run_files.paths()[0], "src/first.rs");
}

TEST_F(ProductGroups, BindingGroupConvertsTheSummaryInOrderAndDropsAnInvalidRule) {
  // The rule is taken as plain text, so a finding can carry a name that is not a rule id.
  const auto binding = [](std::string_view rule, std::string message, std::optional<bind::BindLocation> file) {
    bind::BindFinding f;
    f.rule = rule;
    f.anchor = "a";
    f.message = std::move(message);
    f.file = std::move(file);
    return f;
  };
  // The invalid entry sits in the middle to show that dropping it neither stops the conversion nor
  // disturbs the order: inputs 0 and 2 become results 0 and 1. The last location uses a file that
  // the run's table does not know yet.
  output.summary.findings = {binding("SYS004", "first", bind::BindLocation{"src/second.rs", 3, 9}),
                             binding("nope", "dropped", std::nullopt),
                             binding("SYS001", "last", bind::BindLocation{"src/new.rs", 0, 0})};
  // SYS006 is written first, yet the group must report SYS001 first. Its zero count has to
  // survive, since a rule that examined nothing still gets an entry.
  output.summary.subjects = {{"SYS006", 0}, {"SYS001", 4}};
  output.input_digest = "digest-of-the-binding-inputs";
  const auto all = groups();
  // The capture has to exist before the group is evaluated, since dropping the invalid rule is
  // expected to log at error level.
  tolv::log::LogCapture capture("error");
  const std::vector<Finding> found = all[1].evaluate(walk, run_files);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].message, "first");
  EXPECT_EQ(found[0].span->file, *run_files.find("src/second.rs"));
  EXPECT_EQ(found[1].message, "last");
  EXPECT_EQ(run_files.path(found[1].span->file), "src/new.rs");
  EXPECT_FALSE(capture.text().empty());
  EXPECT_EQ(all[1].subjects(walk), (tolv::check::SubjectCounts{{"SYS001", 4}, {"SYS006", 0}}));
  // The digest stands for inputs of the binding group beyond the walk. The model group has no such
  // callable, so it must be tested for presence before it is called.
  ASSERT_TRUE(all[1].side_input);
  EXPECT_EQ(all[1].side_input(walk), "digest-of-the-binding-inputs");
  EXPECT_FALSE(all[0].side_input);
}

class ProductExceptions : public ::testing::Test {
 protected:
  ProductExceptions() {
    a = files.intern_file("src/a.rs");
    b = files.intern_file("src/b.rs");
  }

  // The id and rule text are always stored, but the matcher is set only when the rule parses. An
  // exception without a range covers findings anywhere in `path`.
  ViewException exception(std::string id, std::string rule, std::optional<ExceptionRange> range,
                          ExceptionKind kind = ExceptionKind::Defer, std::string path = "src/a.rs") {
    ViewException e;
    e.id = std::move(id);
    e.rule = rule;
    e.file = "design/model.qvrl";
    if (tolv::rules::parse_rule_id(rule)) {
      e.matcher = tolv::rules::RuleException{.rule = rule, .path = std::move(path), .range = range, .kind = kind};
    }
    return e;
  }

  // Each call publishes a fresh view but passes the same `state`, so a later call in a test also
  // shows whether old suppressions were cleared.
  tolv::rules::ExceptionOutcome apply(std::vector<Finding> findings, std::vector<ViewException> exceptions) {
    ModelView view;
    view.exceptions = std::move(exceptions);
    output.model_view = std::make_shared<const ModelView>(std::move(view));
    return apply_product_exceptions(std::move(findings), output, files, state);
  }

  tolv::text::FileTable files;
  tolv::text::FileId a, b;
  ProductStageOutput output;
  StageState state;
};

TEST_F(ProductExceptions, AnAcceptNeverHidesAnUnresolvedFindingWhileADeferDoes) {
  const Finding unresolved = finding_at("SYS007", a, 10, 20, Severity::Unresolved, "changed");
  const Finding other = finding_at("SYS001", b, 0, 1);
  tolv::log::LogCapture capture("info");
  auto accepted = apply({unresolved, other}, {exception("00000000000000a1", "SYS007", std::nullopt, ExceptionKind::Accept)});
  // The kept list is not in input order: the SYS001 finding comes first although it was passed
  // second.
  EXPECT_EQ(accepted.kept, (std::vector<Finding>{other, unresolved}));
  EXPECT_TRUE(accepted.suppressed.empty());
  EXPECT_TRUE(state.suppressions.empty());
  EXPECT_TRUE(capture.contains("quorvel_check::product: quorvel exceptions applied suppressed=0 exceptions=1"))
      << capture.text();

  // An accept still suppresses a decided finding of the same rule.
  const Finding decided = finding_at("SYS007", a, 12, 14, Severity::Warn, "decided");
  auto mixed = apply({unresolved, decided}, {exception("00000000000000a1", "SYS007", std::nullopt, ExceptionKind::Accept)});
  EXPECT_EQ(mixed.kept, (std::vector<Finding>{unresolved}));
  ASSERT_EQ(mixed.suppressed.size(), 1u);
  EXPECT_EQ(mixed.suppressed[0].finding, decided);

  auto deferred = apply({unresolved, other}, {exception("00000000000000d1", "SYS007", std::nullopt)});
  EXPECT_EQ(deferred.kept, (std::vector<Finding>{other}));
  ASSERT_EQ(deferred.suppressed.size(), 1u);
  EXPECT_EQ(deferred.suppressed[0].exception_index, 0u);
  // The key joins rule, path, start and message, here SYS007, src/a.rs, 10 and "changed"; the end
  // of the range is not in it. The entry made by the accept in the previous call is gone.
  EXPECT_EQ(state.suppressions,
            (std::map<std::string, std::string>{{"SYS007|src/a.rs|10|changed", "00000000000000d1"}}));
}

TEST_F(ProductExceptions, TheTighterExceptionIsRecordedAndEqualRangesGoToTheEarlier) {
  // The range 40 to 50 lies in both 0 to 100 and 30 to 60, so the narrower exception must win. The
  // range 5 to 15 fits only the wide one. The other two findings have the wrong file or no
  // location, so a ranged exception cannot reach them.
  const Finding inner = finding_at("SYS004", a, 40, 50, Severity::Error, "inner");
  const Finding outer = finding_at("SYS004", a, 5, 15, Severity::Error, "outer");
  const Finding elsewhere = finding_at("SYS004", b, 40, 50, Severity::Error, "elsewhere");
  const Finding unlocated{*tolv::rules::parse_rule_id("SYS004"), "nowhere"};
  tolv::log::LogCapture capture("info");
  auto out = apply({inner, outer, elsewhere, unlocated},
                   {
                       exception("0000000000000001", "sys004", std::nullopt),  // not a rule id: no matcher
                       exception("0000000000000002", "SYS004", ExceptionRange{0, 100}),
                       exception("0000000000000003", "SYS004", ExceptionRange{30, 60}),
                       exception("0000000000000004", "SYS004", ExceptionRange{30, 60}),
                       exception("0000000000000005", "SYS004", ExceptionRange{0, 100}, ExceptionKind::Hotfix, "src/c.rs"),
                   });
  EXPECT_EQ(out.kept, (std::vector<Finding>{elsewhere, unlocated}));
  ASSERT_EQ(out.suppressed.size(), 2u);
  // Indexes count from the start of the view's list, including the entry without a matcher. Index
  // 2 is thus the first of the two equal ranges, and index 1 is the wide one.
  EXPECT_EQ(out.suppressed[0].exception_index, 2u);
  EXPECT_EQ(out.suppressed[1].exception_index, 1u);
  EXPECT_EQ(state.suppressions, (std::map<std::string, std::string>{{"SYS004|src/a.rs|40|inner", "0000000000000003"},
                                                                    {"SYS004|src/a.rs|5|outer", "0000000000000002"}}));
  // Four of the five exceptions are counted: the one without a matcher is left out, while the one
  // for src/c.rs counts although it matches no finding.
  EXPECT_TRUE(capture.contains("quorvel exceptions applied suppressed=2 exceptions=4")) << capture.text();

  // A later run replaces the map as a whole.
  apply({}, {});
  EXPECT_TRUE(state.suppressions.empty());
}

TEST_F(ProductExceptions, TheSelectionDropsASuppressedRecordButKeepsItsSuppressionEntry) {
  const Finding mdl = finding_at("MDL005", a, 1, 2, Severity::Error, "model");
  const Finding sys = finding_at("SYS002", a, 1, 2, Severity::Error, "binding");
  auto out = apply({mdl, sys}, {exception("00000000000000e1", "MDL005", std::nullopt),
                                exception("00000000000000e2", "SYS002", std::nullopt)});
  ASSERT_EQ(out.suppressed.size(), 2u);
  const std::vector<std::string> only = {"SYS"};
  // Filters the list in place after the exceptions were applied. The state is not passed in, so
  // the suppression entry of the removed MDL005 record stays.
  retain_admitted_suppressed(out.suppressed, only);
  ASSERT_EQ(out.suppressed.size(), 1u);
  EXPECT_EQ(out.suppressed[0].finding, sys);
  EXPECT_EQ(state.suppressions.size(), 2u);
  EXPECT_EQ(state.suppressions.at("MDL005|src/a.rs|1|model"), "00000000000000e1");
  std::vector<tolv::rules::SuppressedFinding> all = out.suppressed;
  // An empty selection admits everything, so the remaining record must survive.
  retain_admitted_suppressed(all, {});
  EXPECT_EQ(all.size(), 1u);
}

}  // namespace
}  // namespace quorvel::check
