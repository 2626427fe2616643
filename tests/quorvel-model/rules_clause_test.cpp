/*
 * Checks what the rules report about single clauses: whether a clause fits its entity kind,
 * repeats another, or holds a value of the wrong type. Most cases are a table of small model
 * texts, each run through all the checks and compared with the messages of one rule. Tests that
 * need byte spans or the order in which findings are emitted build a CheckedModel and call
 * check_clauses directly, because the full run sorts its result. The rest cover the helpers for
 * units, list keywords and selectors, and two large inputs guard against quadratic work.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorvel/model/rules.hpp"
#include "rules_support.hpp"

namespace quorvel::model {
namespace {

using testing::messages;
using testing::root_only;
using testing::run;
using testing::summary;

// Prepended to cases whose flow or claim needs two declared endpoints, so that unresolved names do
// not add findings of their own.
const std::string kNodes = "node a : trusted {} node b : trusted {}\n";

// One table row. Only messages of the named rule are compared, so a row says nothing about
// findings of other rules, and an empty expected list means that this rule must stay silent. The
// name becomes part of the test name, so it must be unique and hold only letters, digits or
// underscores.
struct ClauseCase {
  std::string name;
  std::string model;  // after the version header
  std::string rule;
  std::vector<std::string> expected;  // every message of `rule`, in result order
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ClauseCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const ClauseCase& c, std::ostream* os) { *os << c.name; }

// The leading colons matter, since a plain testing here names the nested helper namespace of
// quorvel::model. The parameterised suite runs as Table/ClauseChecks, so the plain TEST entries
// below can share the name without using this fixture.
class ClauseChecks : public ::testing::TestWithParam<ClauseCase> {};

TEST_P(ClauseChecks, ReportExactly) {
  const ClauseCase& c = GetParam();
  // Comparing whole lists makes an extra, missing or reordered message fail.
  EXPECT_EQ(messages(run(root_only(c.model)), c.rule), c.expected) << c.model;
}

// The tail of the node kind message, shared by the rows that expect it. Adding a kind to the
// vocabulary means changing this text.
const std::string kNodeKinds = "(component, store, queue, cache, gateway, external)";

// Several rows come in pairs that run the same or a similar model under two rules, showing that
// one finding does not hide another. With three proofs, MDL008 reports each repeat after the
// first, giving two messages, while MDL009 still rejects L9 in the third. An extend clause is
// likewise reported as scalar and also type-checked. The node kind vocabulary applies only while
// the model declares no pack: the same warehouse kind passes once pack p is present. Of the seven
// pack versions five are reported; 1.2.3 and 01.2.3 pass.
INSTANTIATE_TEST_SUITE_P(
    Table, ClauseChecks,
    ::testing::Values(
        ClauseCase{"BoundaryRefusesLabel",
                   kNodes + "flow f : a -> b { label Public; }\n"
                            "boundary g endorse f : foreign -> trusted { label Public; attr x = 1; }",
                   "MDL000",
                   {"clause `label` is not valid in a boundary"}},
        ClauseCase{"NoflowAndReachShareWhat",
                   kNodes + "claim c { noflow a -> b; reach a -> b; }",
                   "MDL008",
                   {"scalar clause `what` appears twice"}},
        ClauseCase{"ThreeProofs",
                   kNodes + "claim c { reach a -> b; proof L1; proof L2; proof L9; }",
                   "MDL008",
                   {"scalar clause `proof` appears twice", "scalar clause `proof` appears twice"}},
        ClauseCase{"ThirdProofStillTyped",
                   kNodes + "claim c { reach a -> b; proof L1; proof L2; proof L9; }",
                   "MDL009",
                   {"`L9` is not a proof level (L1..L5)"}},
        ClauseCase{"ExtendScalarIsReportedAndTyped",
                   "node n : trusted {}\nextend node n { kind warehouse; owns \"x\"; }",
                   "MDL008",
                   {"`extend` may only add list clauses; `kind` is scalar"}},
        ClauseCase{"ExtendScalarValueCheck",
                   "node n : trusted {}\nextend node n { kind warehouse; }",
                   "MDL009",
                   {"`warehouse` is not a node kind " + kNodeKinds}},
        ClauseCase{"AttrSameValueIsNoConflict", "node n : trusted { attr x = 1; attr x = 1; }",
                   "MDL008", {}},
        ClauseCase{"AttrDifferentValues", "node n : trusted { attr x = 1; attr x = 2; }", "MDL008",
                   {"attribute `x` is set twice with different values"}},
        ClauseCase{"AttrDifferentValuesNoRepeat", "node n : trusted { attr x = 1; attr x = 2; }",
                   "MDL017", {}},
        ClauseCase{"AttrWithAndWithoutValue", "node n : trusted { attr x; attr x = 1; }", "MDL008",
                   {"attribute `x` is set twice with different values"}},
        ClauseCase{"NodeKindOutsideVocabulary", "node n : trusted { kind warehouse; }", "MDL009",
                   {"`warehouse` is not a node kind " + kNodeKinds}},
        ClauseCase{"AnyNodeKindWithAPack",
                   "node n : trusted { kind warehouse; }\npack p { ref \"p\"; version \"1.0.0\"; }",
                   "MDL009", {}},
        ClauseCase{"VmodelKind", "vmodel v { kind plan; level unit; }", "MDL009",
                   {"`plan` is not a vmodel kind (artifact, test, decision)"}},
        ClauseCase{"LabelsAndClearance",
                   kNodes + "node n : trusted { clearance Top; }\nflow f : a -> b { label pii; }",
                   "MDL009",
                   {"`Top` is not a label (Public, Internal, Pii, Secret)",
                    "`pii` is not a label (Public, Internal, Pii, Secret)"}},
        ClauseCase{"FlowMetricsPass",
                   kNodes + "flow f : a -> b { label Public; rate 5 req/s; age 3 d; size 2 MiB; }",
                   "MDL009", {}},
        ClauseCase{"FlowMetricsFail",
                   kNodes + "flow f : a -> b { label Public; rate 5 ms; size 5; age 5 weeks; }",
                   "MDL009",
                   {"rate needs a Rate quantity but `ms` is Time", "size needs a unit, found bare `5`",
                    "`weeks` is not a unit in the closed table"}},
        ClauseCase{"GrowthPerDay", kNodes + "flow f : a -> b { label Public; growth 15 %/d; }",
                   "MDL009", {}},
        ClauseCase{"GrowthNotARatio", kNodes + "flow f : a -> b { label Public; growth 15 B/s; }",
                   "MDL009", {"growth is a ratio per time such as `15 %/d`"}},
        ClauseCase{"GrowthWithoutTime", kNodes + "flow f : a -> b { label Public; growth 15 %; }",
                   "MDL009", {"growth needs a Rate quantity but `%` is Ratio"}},
        ClauseCase{"Condition", kNodes + "flow f : a -> b { label Public; condition maybe; }",
                   "MDL009", {"`maybe` is not a condition (on_ok, on_err)"}},
        ClauseCase{"BoundOnFlowPasses",
                   kNodes + "flow f : a -> b { label Public; }\nclaim c { bound rate f <= 5 req/s; }",
                   "MDL009", {}},
        ClauseCase{"BoundUnknownMetric",
                   kNodes + "flow f : a -> b { label Public; }\n"
                            "claim c { bound throughput f <= 5 ms; }",
                   "MDL009", {"`throughput` is not a metric (age, rate, latency, size, utilization)"}},
        ClauseCase{"BoundWrongDimension",
                   kNodes + "claim c { bound latency a <= 5 MiB; }", "MDL009",
                   {"`bound latency` needs a Time quantity but `MiB` is Size"}},
        ClauseCase{"PackVersions",
                   "pack p1 { ref \"a\"; version \"1.2.3\"; }\npack p2 { ref \"a\"; version \"01.2.3\"; }\n"
                   "pack p3 { ref \"a\"; version \"1.2\"; }\npack p4 { ref \"a\"; version \"1.2.3.4\"; }\n"
                   "pack p5 { ref \"a\"; version \"^1.2.3\"; }\npack p6 { ref \"a\"; version \"1..3\"; }\n"
                   "pack p7 { ref \"a\"; version \"1.2.x\"; }",
                   "MDL009",
                   {"`1.2` is not an exact X.Y.Z version (no ranges)",
                    "`1.2.3.4` is not an exact X.Y.Z version (no ranges)",
                    "`^1.2.3` is not an exact X.Y.Z version (no ranges)",
                    "`1..3` is not an exact X.Y.Z version (no ranges)",
                    "`1.2.x` is not an exact X.Y.Z version (no ranges)"}},
        ClauseCase{"Levels",
                   "vmodel u { kind test; level unit; runnable \"t\"; }\n"
                   "vmodel v { kind test; level acceptance; runnable \"t\"; }\n"
                   "vmodel w { kind test; level integration; runnable \"t\"; }",
                   "MDL009", {"`integration` is not a vmodel level"}},
        ClauseCase{"AssumedNeedsThreeAttributesInOrder", kNodes + "claim c { reach a -> b; assumed; }",
                   "MDL008",
                   // One span for all three, so the result orders them by message.
                   {"`assumed` requires `because=`", "`assumed` requires `owner=`",
                    "`assumed` requires `review=`"}},
        ClauseCase{"AssumedReviewIsADate",
                   kNodes + "claim c { reach a -> b; assumed owner=\"o\" review=\"soon\" because=\"b\"; }",
                   "MDL009", {"`review=` needs a date"}},
        ClauseCase{"DatesAndUnitsInsideValues",
                   "node n : trusted { attr d = 2024-02-30; attr l = [1 s, 2 weeks]; }", "MDL009",
                   {"`2024-02-30` is not a valid calendar date", "`weeks` is not a unit in the closed table"}},
        ClauseCase{"VersioningFields",
                   "contract k { shape \"s\"; versioning scheme=\"semver\" compat=full extra=\"x\" "
                   "compat=sideways current=3; }",
                   "MDL009",
                   {"scheme is one of semver, date, integer, none",
                    "versioning knows scheme, current and compat",
                    "compat is one of backward, forward, full, none", "current is a string"}},
        ClauseCase{"ExcusesNeedsBecause",
                   "node n : trusted { excuses fs.read reason=\"x\"; excuses fs.read because=\"ok\"; }",
                   "MDL008", {"`excuses fs.read` requires `because=\"...\"`"}}),
    [](const auto& info) { return info.param.name; });

TEST(ClauseChecks, ClauseOutsideItsKindGetsOnlyTheKindFinding) {
  ModelFiles files = root_only(kNodes + "flow f : a -> b { label Public; owns \"nowhere/**\"; }");
  // The owns pattern matches nothing in this one walked path, so a check that went on after the
  // kind error would have a second problem to report.
  files.walked_paths = std::vector<std::string>{"src/a.rs"};
  // The summary is not filtered by rule, so this equality also excludes findings from all other
  // rules.
  EXPECT_EQ(summary(run(files)),
            (std::vector<std::string>{"MDL000 Error clause `owns` is not valid in a flow"}));
}

TEST(ClauseChecks, RepeatedListClausesNameTheFirst) {
  // By index the clauses are attr at 0 and 1, and owns at 2, 3 and 4.
  const std::string body = "node n : trusted { attr x = 1; attr x = 1; owns \"a\"; owns \"a\"; owns \"a\"; }";
  testing::CheckedModel checked(root_only(body));
  check_clauses(checked.ctx(), checked.entity("n"), "node/n", false);
  const auto& clauses = checked.entity("n").entity->clauses;
  // Offsets are read from the parsed clauses rather than written as numbers, because the text that
  // root_only puts before the body shifts them.
  const auto at = [&](std::size_t i) {
    return std::to_string(clauses[i].span.start) + ".." + std::to_string(clauses[i].span.end);
  };
  // Both later owns clauses refer to index 2, the first one, and not to their direct predecessor.
  // Three equal clauses therefore give two findings.
  EXPECT_EQ(messages(checked.rows(), "MDL017"),
            (std::vector<std::string>{"`attr x = 1` repeats the clause at bytes " + at(0),
                                      "`owns \"a\"` repeats the clause at bytes " + at(2),
                                      "`owns \"a\"` repeats the clause at bytes " + at(2)}));
  const auto rows = checked.rows();
  // The rows are indexed below, so a wrong count must end the test first. Each finding is placed
  // on the repeat, while its message names the original.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].start, clauses[1].span.start);
  EXPECT_EQ(rows[2].start, clauses[4].span.start);
  EXPECT_EQ(rows[0].severity, "Advisory");
}

TEST(ClauseChecks, AssumedReportsMissingNamesInOrder) {
  testing::CheckedModel checked(root_only(kNodes + "claim c { reach a -> b; assumed; }"));
  check_clauses(checked.ctx(), checked.entity("c"), "claim/c", false);
  // Called directly, the check emits owner, review, because. The table row for the same claim
  // expects alphabetical order, since the full run sorts findings that share one span by message.
  EXPECT_EQ(messages(checked.rows(), "MDL008"),
            (std::vector<std::string>{"`assumed` requires `owner=`", "`assumed` requires `review=`",
                                      "`assumed` requires `because=`"}));
}

TEST(ClauseChecks, ClauseRepeatedAcrossEntityAndExtendIsNotReported) {
  // Repeats count within one body only, so an extend may restate a clause that the entity already
  // has.
  EXPECT_TRUE(messages(run(root_only("node n : trusted { owns \"a\"; }\nextend node n { owns \"a\"; }")),
                       "MDL017")
                  .empty());
}

TEST(UnitDimension, ClosedTable) {
  // An empty dimension means that the unit is not in the table.
  struct Case {
    const char* unit;
    std::optional<UnitDimension> dimension;
  };
  // A rate is one known unit over one time unit. The order matters, so KiB/ms passes and s/KiB
  // does not; a missing side or a second slash also fails. Names are case-sensitive, which is why
  // kib is unknown.
  for (const Case& c : std::vector<Case>{{"KiB/ms", UnitDimension::Rate},
                                         {"%/min", UnitDimension::Rate},
                                         {"req/s", UnitDimension::Rate},
                                         {"s/KiB", std::nullopt},
                                         {"B/", std::nullopt},
                                         {"/s", std::nullopt},
                                         {"KiB/ms/s", std::nullopt},
                                         {"kib", std::nullopt},
                                         {"us", UnitDimension::Time},
                                         {"min", UnitDimension::Time},
                                         {"TiB", UnitDimension::Size},
                                         {"evt", UnitDimension::Count},
                                         {"%", UnitDimension::Ratio},
                                         {"", std::nullopt}}) {
    EXPECT_EQ(unit_dimension(c.unit), c.dimension) << c.unit;
  }
  EXPECT_EQ(display_text(UnitDimension::Count), "Count");
}

TEST(IsListClause, ListAndScalarKeywords) {
  for (const char* word : {"may", "owns", "attr", "accept", "verifies", "blocked_by", "renamed_from"}) {
    EXPECT_TRUE(is_list_clause(word)) << word;
  }
  // Here what is the shared slot that noflow and reach both fill, as the table row with both in
  // one claim shows, so the slot and the keyword are each scalar.
  for (const char* word : {"kind", "label", "rate", "what", "noflow", "version", "level", "ref"}) {
    EXPECT_FALSE(is_list_clause(word)) << word;
  }
}

// Repeats are keyed lookups: one body of 100,000 clauses checks in linear time.
TEST(ClauseChecks, HugeBodyStaysLinear) {
  testing::CheckedModel checked(root_only("node n : trusted {}\n"));
  EntityEntry entry = checked.entity("n");
  // The body is extended in a local copy, leaving the parsed entity untouched. The entry points at
  // this copy during the check, so the copy must outlive the call.
  EntityDecl decl = *entry.entity;
  const auto attr = [](std::string key, std::string value, std::uint64_t at) {
    MdlValue number{MdlValueKind::Number, std::move(value), {}, {}, {at, at + 1}};
    return MdlClause{AttrClause{{std::move(key), {at, at + 1}}, number}, 0, {at, at + 2}};
  };
  // Builds 100,000 distinct clauses, so the loop itself causes no finding. Comparing every pair
  // would take about five billion steps, which would show as a very slow run, as no time limit is
  // asserted. Clause starts rise by one: attribute i starts at 2i and the rename after it at 2i +
  // 1.
  for (std::uint64_t i = 0; i < 50000; ++i) {
    decl.clauses.push_back(attr("a" + std::to_string(i), std::to_string(i), 2 * i));
    decl.clauses.push_back(
        MdlClause{RenamedFromClause{{"r" + std::to_string(i), {}}}, 0, {2 * i + 1, 2 * i + 2}});
  }
  // These two clash with entries from the loop. Attribute a7 held 7 and now gets 8, a conflict and
  // not a repeat. The rename r7 is an exact repeat of the one made at i = 7, whose span is 15..16,
  // as the message below says.
  decl.clauses.push_back(attr("a7", "8", 200000));
  decl.clauses.push_back(MdlClause{RenamedFromClause{{"r7", {}}}, 0, {200001, 200002}});
  entry.entity = &decl;
  check_clauses(checked.ctx(), entry, "node/n", false);
  EXPECT_EQ(summary(checked.rows()),
            (std::vector<std::string>{
                "MDL008 Error attribute `a7` is set twice with different values",
                "MDL017 Advisory `renamed_from r7` repeats the clause at bytes 15..16"}));
}

TEST(SelectorCanMatch, WideAllOfStaysLinear) {
  std::string text;
  std::string kinds_a = "kind(k0";
  std::string kinds_b = "kind(j0";
  for (int i = 0; i < 5000; ++i) {
    text += "\"p" + std::to_string(i) + "\" & ";
    // The loop starts at 0, so k0 and j0 appear twice in their lists; duplicates do not affect the
    // outcome.
    kinds_a += ", k" + std::to_string(i);
    kinds_b += ", j" + std::to_string(i);
  }
  const auto can_match = [](const std::string& selector) {
    const auto parsed = tolv::walk::Selector::parse(selector);
    // A selector that fails to parse also returns false, which would satisfy the EXPECT_FALSE
    // lines below. This check keeps such a failure visible, and the cut to 80 characters keeps the
    // log readable.
    EXPECT_TRUE(parsed) << selector.substr(0, 80);
    return parsed && selector_can_match(*parsed);
  };
  // Different patterns joined by & are not treated as a contradiction, and neither is the negation
  // of a pattern that is not among them.
  EXPECT_TRUE(can_match(text + "!\"q\""));
  // The negated pattern equals the last positive one, so the clash is found only by checking
  // against the whole list.
  EXPECT_FALSE(can_match(text + "!\"p4999\""));
  // The two kind lists share no name, so nothing can satisfy both. Adding k4999 to the second list
  // below gives them one common kind, and the answer turns to true.
  EXPECT_FALSE(can_match(kinds_a + ") & " + kinds_b + ")"));
  EXPECT_TRUE(can_match(kinds_a + ") & " + kinds_b + ", k4999)"));
}

}  // namespace
}  // namespace quorvel::model
