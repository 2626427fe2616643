/*
 * Feeds small sets of model texts through the complete rule check and compares the findings that
 * come back. The standalone tests cover the driver's own work: picking roots, reporting missing or
 * orphan files, sorting the result and dropping repeats. The parameterised suite then takes one
 * short input per trigger, completes it with a header, finds the expected byte span by searching
 * the text, and looks for that row in the result. Offsets count from the start of the file with
 * the header included, so changing a shared header constant shifts the offsets written as
 * literals.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorvel/model/print.hpp"
#include "quorvel/model/rules.hpp"
#include "rules_support.hpp"
#include "tolv/log/receiver.hpp"

namespace quorvel::model {
namespace {

using testing::kHeader;
using testing::kPart;
using testing::kVersion;
using testing::kRoot;
using testing::messages;
using testing::model_files;
using testing::Row;
using testing::run;
using testing::summary;

// The count at the front is part of the text, so this constant fits only models that hold exactly
// one .qvrl file.
const std::string kNoRoot =
    "1 .qvrl file(s) found but no model root is declared; list the entry file under `[quorvel] "
    "models` in quorvel.toml (`quorvel init` writes `design/model.qvrl`)";

// Ids follow byte order of the paths, not insertion order. `a.qvrl` comes before `a/b.qvrl`
// because `.` (46) sorts below `/` (47).
TEST(ModelFilesTable, PathOrderGivesTheIds) {
  const ModelFiles files = model_files({{"z.qvrl", ""}, {"a/b.qvrl", ""}, {"a.qvrl", ""}});
  EXPECT_EQ(files.file_table().paths(),
            (std::vector<std::string>{"a.qvrl", "a/b.qvrl", "z.qvrl"}));
}

// With no files there is nothing to check, so even an explicitly empty root list gives no finding.
// The same list with one file present gives MDL021. The summary log line is still written, with
// zero counts.
TEST(CheckModelRules, NoModelFilesNoFinding) {
  tolv::log::LogCapture capture("info");
  EXPECT_TRUE(check_model_rules(ModelFiles{}).empty());
  EXPECT_TRUE(check_model_rules(ModelFiles{}.with_roots({})).empty());
  EXPECT_TRUE(capture.contains("model checked")) << capture.text();
  EXPECT_TRUE(capture.contains("findings=0")) << capture.text();
  EXPECT_TRUE(capture.contains("roots=0")) << capture.text();
}

// A declared but empty root list is not the same as an undeclared one: the file here has a full
// header, yet it is not picked up as a root. The finding concerns the model as a whole, so it
// carries no span and is fingerprinted under the fixed anchor `model-root`.
TEST(CheckModelRules, EmptyRootListGivesOneRequiredNoRoot) {
  tolv::log::LogCapture capture("warn");
  const ModelFiles files = model_files({{kRoot, kHeader}}, {});
  const auto findings = check_model_rules(files);
  ASSERT_EQ(findings.size(), 1u);
  const auto& f = findings[0];
  EXPECT_EQ(f.rule.text(), "MDL021");
  EXPECT_EQ(f.message, kNoRoot);
  EXPECT_FALSE(f.span);
  EXPECT_EQ(f.severity, tolv::rules::Severity::Unresolved);
  // The required reason records that the rule had zero subjects, which keeps an unchecked model
  // distinct from one that was checked and gave no findings.
  EXPECT_EQ(f.required, tolv::rules::RequiredReason::zero_subjects("MDL021"));
  EXPECT_EQ(f.fingerprint, tolv::rules::finding_fingerprint("MDL021", "model-root", kNoRoot));
  EXPECT_TRUE(capture.contains("no usable model root")) << capture.text();
}

TEST(CheckModelRules, UndeclaredRootsFallBackToModuleFiles) {
  ModelFiles files;
  // Inserting into the map directly leaves the roots undeclared, which is what turns the fallback
  // on. This text has a version line but no `module` line, so no file qualifies as root and MDL021
  // is the sole result.
  files.files.emplace(kRoot, kVersion + "node n : trusted {}\n");
  EXPECT_EQ(summary(run(files)), (std::vector<std::string>{"MDL021 Unresolved " + kNoRoot}));
  // A file that declares `module` becomes the root; the rest are orphans.
  files.files.emplace("design/app.qvrl", kHeader + "node m {}\n");
  // The file at the usual root path gets no preference: it lacks `module`, so it ends up as the
  // orphan while `design/app.qvrl` is checked as the root.
  EXPECT_EQ(summary(run(files)),
            (std::vector<std::string>{
                "MDL008 Error node `m` has no trust level (`node m : trusted`); there is no "
                "security default",
                "MDL019 Warn `design/model.qvrl` is reachable from no model root; include it from a "
                "root, list it under `[quorvel] models`, or exclude it in `[check] exclude`"}));
  // Over models loaded beforehand the findings are the same.
  EXPECT_EQ(check_model_rules(files, load_models(files)), check_model_rules(files));
}

// A missing root does not stop the check: each one gets its own MDL021, while the root that does
// exist is still loaded and its node without trust is reported.
TEST(CheckModelRules, MissingDeclaredRootsWhileOthersLoad) {
  tolv::log::LogCapture capture("debug");
  // `node ` takes five bytes, so this is the offset of the name `n` just after the header, and the
  // expected span is one byte long.
  const auto n_at = static_cast<std::uint32_t>(kHeader.size() + 5);
  const ModelFiles files =
      model_files({{kRoot, kHeader + "node n {}\n"}, {"design/stray.qvrl", kPart}},
                  {"design/gone.qvrl", kRoot, "design/also-gone.qvrl"});
  // The unlocated rows come first and are ordered by message, so `also-gone` precedes `gone`
  // although it was declared later. The located rows follow by path, `design/model.qvrl` before
  // `design/stray.qvrl`. An orphan is located at 0..0 of its file, which sets it apart from a row
  // with an empty path.
  EXPECT_EQ(run(files),
            (std::vector<Row>{
                {"MDL021", "Unresolved", "", 0, 0,
                 "declared model root `design/also-gone.qvrl` is not a .qvrl file of the walk; fix "
                 "`[quorvel] models` in quorvel.toml"},
                {"MDL021", "Unresolved", "", 0, 0,
                 "declared model root `design/gone.qvrl` is not a .qvrl file of the walk; fix "
                 "`[quorvel] models` in quorvel.toml"},
                {"MDL008", "Error", kRoot, n_at, n_at + 1,
                 "node `n` has no trust level (`node n : trusted`); there is no security default"},
                {"MDL019", "Warn", "design/stray.qvrl", 0, 0,
                 "`design/stray.qvrl` is reachable from no model root; include it from a root, "
                 "list it under `[quorvel] models`, or exclude it in `[check] exclude`"}}));
  EXPECT_TRUE(capture.contains("orphan model file")) << capture.text();
  // Declaration order before sorting: the first missing root is reported first.
  std::vector<tolv::rules::Finding> unsorted;
  // Called directly, this step only appends, so `b` stays in front of `a`. Alphabetical order
  // comes from the later sort in the full check.
  check_model_roots(unsorted, "b");
  check_model_roots(unsorted, "a");
  EXPECT_EQ(unsorted[0].message, "b");
}

// Later roots are compared with the first root that declared the module, so `c.qvrl` names
// `a.qvrl` and not `b.qvrl`. The root `d.qvrl` has a module of its own and stays silent.
TEST(CheckModelRules, RootsSharingAModule) {
  const ModelFiles files = model_files({{"a.qvrl", kVersion + "module app;\n"},
                                        {"b.qvrl", kVersion + "module app;\n"},
                                        {"c.qvrl", kVersion + "module app;\n"},
                                        {"d.qvrl", kVersion + "module web;\n"}},
                                       {"a.qvrl", "b.qvrl", "c.qvrl", "d.qvrl"});
  const auto findings = check_model_rules(files);
  const auto all = testing::rows(findings, files.file_table());
  // Skips the version line and the seven bytes of `module `, so the three-byte span covers the
  // name `app` alone.
  const std::uint32_t start = static_cast<std::uint32_t>(kVersion.size() + 7);
  EXPECT_EQ(all, (std::vector<Row>{
                     {"MDL011", "Error", "b.qvrl", start, start + 3,
                      "root `b.qvrl` declares module `app` which root `a.qvrl` already declares"},
                     {"MDL011", "Error", "c.qvrl", start, start + 3,
                      "root `c.qvrl` declares module `app` which root `a.qvrl` already declares"}}));
  // The anchor is the literal word `file`, not the path. The two findings still get different
  // fingerprints because their messages name different roots.
  EXPECT_EQ(findings[0].fingerprint, tolv::rules::finding_fingerprint("MDL011", "file", all[0].message));
}

// The roots are listed as b, a, gone so that the expected order cannot come from declaration
// order. The two modules have different names to keep MDL011 out of the list.
TEST(CheckModelRules, OrderUnlocatedThenFileStartEndRuleMessage) {
  const ModelFiles files = model_files(
      {{"b.qvrl", kVersion + "module bb;\nnode n : sure { kind x; }\n"},
       {"a.qvrl", kVersion + "module aa;\nnode n : trusted { owns lang(a) & lang(b); kind k; }\n"}},
      {"b.qvrl", "a.qvrl", "gone.qvrl"});
  std::vector<std::string> order;
  for (const Row& row : run(files)) {
    order.push_back(row.rule + " " + row.path + "@" + std::to_string(row.start));
  }
  // The version line plus `module bb;` and its newline, 11 bytes; the `aa` line is equally long,
  // so one base serves both files. In a.qvrl the selector begins 24 bytes later, after `node n :
  // trusted { owns `, and the kind value at 48. In b.qvrl `sure` is at 9 and `x` at 21. MDL010
  // precedes MDL009 in a.qvrl because position is compared before rule id.
  const std::size_t h = kVersion.size() + 11;
  EXPECT_EQ(order, (std::vector<std::string>{
                       "MDL021 @0",
                       "MDL010 a.qvrl@" + std::to_string(h + 24),
                       "MDL009 a.qvrl@" + std::to_string(h + 48),
                       "MDL009 b.qvrl@" + std::to_string(h + 9),
                       "MDL009 b.qvrl@" + std::to_string(h + 21)}));
}

// Two models share a file and only one of them is degraded: the same unresolved
// reference is an Error in one and Unresolved in the other, and the Error is kept.
TEST(CheckModelRules, RepeatsKeepTheHighestSeverity) {
  const std::string shared = kPart + "node a : trusted {}\nflow f : a -> db { label Public; }\n";
  // Both orders are tried so that the Error has to win by severity and not by being met first or
  // last.
  for (const bool degraded_first : {true, false}) {
    // The `kind` clause without a value is what degrades this model. It sits in the root, outside
    // the shared file, so the text holding the bad reference is identical for both models.
    const std::string broken = kHeader + "include \"shared.qvrl\";\nnode h : trusted { kind ; }\n";
    const std::string clean = kHeader + "include \"shared.qvrl\";\n";
    const ModelFiles files = model_files({{"one.qvrl", degraded_first ? broken : clean},
                                          {"two.qvrl", degraded_first ? clean : broken},
                                          {"shared.qvrl", shared}},
                                         {"one.qvrl", "two.qvrl"});
    const auto all = run(files);
    std::vector<std::string> severities;
    for (const Row& row : all) {
      // Selecting by message is needed because the two roots also share a module name and so raise
      // findings of their own.
      if (row.message == "`db` resolves to no entity") severities.push_back(row.severity);
    }
    EXPECT_EQ(severities, (std::vector<std::string>{"Error"})) << degraded_first;
  }
}

// Repeats are merged only within a run of neighbours, so the list must already be sorted. The
// first run (1 to 4) keeps 2: Error is highest, and 2 comes before the equal 4. In the second run
// Advisory (5) beats Unresolved (6). The last `a` (7) is cut off by the `b` run and survives.
TEST(DedupMdlFindings, KeepsTheFirstOfTheHighestSeverity) {
  using tolv::rules::Severity;
  // The mark is written into the first fingerprint byte to tell otherwise equal findings apart
  // afterwards. Findings with different marks still merge, so the fingerprint takes no part in
  // deciding what is a repeat.
  const auto finding = [](const char* message, Severity severity, std::uint8_t mark) {
    tolv::rules::Finding f{*tolv::rules::parse_rule_id("MDL006")};
    f.message = message;
    f.severity = severity;
    f.fingerprint.bytes[0] = mark;
    return f;
  };
  std::vector<tolv::rules::Finding> findings = {
      finding("a", Severity::Unresolved, 1), finding("a", Severity::Error, 2),
      finding("a", Severity::Warn, 3),       finding("a", Severity::Error, 4),
      finding("b", Severity::Advisory, 5),   finding("b", Severity::Unresolved, 6),
      finding("a", Severity::Unresolved, 7)};
  dedup_mdl_findings(findings);
  std::vector<int> marks;
  for (const auto& f : findings) marks.push_back(f.fingerprint.bytes[0]);
  EXPECT_EQ(marks, (std::vector<int>{2, 5, 7}));
}

// One comment holds 20000 unknown directives and each must be reported. The number in the name
// makes every message different, so dropping repeats cannot lower the count.
TEST(CheckModelRules, HugeBlockCommentOfDirectives) {
  std::string comment = "/*\n";
  for (int i = 0; i < 20000; ++i) comment += " * nerl:x" + std::to_string(i) + " y\n";
  comment += "*/\n";
  const auto all = run(model_files({{kRoot, kHeader + comment}}));
  EXPECT_EQ(messages(all, "DSL001").size(), 20000u);
}

// ---- every trigger end to end -------------------------------------------------------

struct Trigger {
  // Also becomes the test name, so it must be unique and limited to letters and digits. The fields
  // are filled by position, which means a new one belongs at the end, with a default.
  std::string name;
  std::vector<std::pair<std::string, std::string>> files;  // bodies after the header
  std::string rule;
  std::string severity;
  std::string path;
  // The search takes the first match, so the text must be long enough to be unambiguous or be
  // combined with `skip`. Extra context needed just for matching is cut off again by `length`.
  std::string at;  // the text the span covers, found in the file; empty for no span
  std::string message;
  std::vector<std::string> walked = {};
  std::vector<std::string> roots = {kRoot};
  std::size_t skip = 0;                       // occurrences of `at` passed over
  std::size_t length = std::string::npos;     // of the span, when shorter than `at`
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// `Trigger`. Without it a failing case would be shown as raw bytes.
void PrintTo(const Trigger& t, std::ostream* os) { *os << t.name; }

class Triggers : public ::testing::TestWithParam<Trigger> {};

TEST_P(Triggers, ReportRuleSeverityFileRangeAndMessage) {
  const Trigger& t = GetParam();
  std::vector<std::pair<std::string, std::string>> files;
  std::string text_of_path;
  for (const auto& [path, body] : t.files) {
    // Has to agree with the check about which file is the root, since a root needs the `module`
    // header and other files the `part of` one. With no roots listed, the file at the usual root
    // path still gets the root header.
    const bool root = std::find(t.roots.begin(), t.roots.end(), path) != t.roots.end() ||
                      (t.roots.empty() && path == kRoot);
    // A body that begins with its own version line is used unchanged. That lets a case set another
    // language major or replace the `module` line.
    const std::string text = body.starts_with("quorvel") ? body : (root ? kHeader : kPart) + body;
    files.emplace_back(path, text);
    if (path == t.path) text_of_path = text;
  }
  ModelFiles model = model_files(files, t.roots);
  // Overrides the walked paths just for cases that list some; MDL005 needs them, because its
  // selector must fail against a file that was really walked.
  if (!t.walked.empty()) model.walked_paths = t.walked;
  Row expected{t.rule, t.severity, t.path, 0, 0, t.message};
  if (!t.at.empty()) {
    std::size_t at = text_of_path.find(t.at);
    for (std::size_t i = 0; i < t.skip && at != std::string::npos; ++i) {
      // Restarting one byte further on moves to the next occurrence. In Mdl001 one skip passes the
      // first `a :` and lands on the repeated declaration, and a length of 1 trims the span to
      // `a`.
      at = text_of_path.find(t.at, at + 1);
    }
    // Stops the case when the search text is absent; otherwise `npos` would be narrowed to a
    // plausible-looking offset.
    ASSERT_NE(at, std::string::npos) << t.at;
    expected.start = static_cast<std::uint32_t>(at);
    expected.end = static_cast<std::uint32_t>(at + std::min(t.length, t.at.size()));
  }
  const auto all = run(model);
  // Asks for the row to be present, not for an exact list, as one input may raise more. An
  // unreadable major, for example, is reported both as unreadable and as differing from the root.
  EXPECT_NE(std::find(all.begin(), all.end(), expected), all.end())
      << "expected " << ::testing::PrintToString(expected) << "\nin " << ::testing::PrintToString(all);
}

// Gives flows two ends that resolve and have a trust level. After the 27-byte root header the
// first `a` sits at byte 32, which is where the `32..33` in the Mdl001 message comes from.
const std::string kAB = "node a : trusted {}\nnode b : trusted {}\n";

// Literal offsets in the messages include the header. For Mdl017 the first `owns` clause starts at
// 27 + 19 = 46 and is 9 bytes long, hence `46..55`; the trailing ` }` in its search text makes the
// second clause match. Mdl020 supplies the file `x.qvrl` so that the include fails for leaving the
// directory and not for matching nothing. Mdl010 shows that a selector is printed with its
// operands reordered, while the span follows the source.
INSTANTIATE_TEST_SUITE_P(
    Piece, Triggers,
    ::testing::Values(
        Trigger{"Mdl000Syntax", {{kRoot, "node a : trusted { ] }\n"}}, "MDL000", "Error", kRoot,
                "]", "unexpected `]`, expected a clause keyword"},
        Trigger{"Mdl000Clause", {{kRoot, kAB + "flow f : a -> b { label Public; kind x; }\n"}},
                "MDL000", "Error", kRoot, "kind x;", "clause `kind` is not valid in a flow"},
        Trigger{"Mdl001", {{kRoot, kAB + "node a : trusted {}\n"}}, "MDL001", "Error", kRoot,
                "a :", "`a` is already declared at design/model.qvrl:32..33", {}, {kRoot}, 1, 1},
        Trigger{"Mdl002", {{kRoot, "include \"gone.qvrl\";\n"}}, "MDL002", "Error", kRoot,
                "\"gone.qvrl\"", "include `gone.qvrl` matches no file"},
        Trigger{"Mdl003",
                {{kRoot, "include \"b.qvrl\";\n"}, {"design/b.qvrl", "include \"model.qvrl\";\n"}},
                "MDL003", "Error", "design/b.qvrl", "include \"model.qvrl\";",
                "include cycle design/model.qvrl -> design/b.qvrl -> design/model.qvrl; the include "
                "is skipped"},
        Trigger{"Mdl004", {{kRoot, "pack p { ref \"acme\"; version \"1.0.0\"; }\n"}}, "MDL004",
                "Error", kRoot, "p {", "pack `acme` is not enabled or not under `packs/`", {}, {kRoot}, 0, 1},
        Trigger{"Mdl005", {{kRoot, "node a : trusted { owns \"lib/**\"; }\n"}}, "MDL005", "Warn",
                kRoot, "\"lib/**\"", "selector \"lib/**\" matches no file in the walk",
                {"src/a.rs"}},
        Trigger{"Mdl006", {{kRoot, "node a : trusted {}\nflow f : a -> db { label Public; }\n"}},
                "MDL006", "Error", kRoot, "db", "`db` resolves to no entity"},
        Trigger{"Mdl007Mixed",
                {{kRoot, "include \"b.qvrl\";\n"}, {"design/b.qvrl", "quorvel = \"1\";\n"}},
                "MDL007", "Error", "design/b.qvrl", "quorvel = \"1\";",
                "file carries language major `1` but the model's root differs"},
        Trigger{"Mdl008", {{kRoot, "claim c {}\n"}}, "MDL008", "Error", kRoot, "c {",
                "claim `c` is missing required field `what`", {}, {kRoot}, 0, 1},
        Trigger{"Mdl009", {{kRoot, "node a : trusted { clearance Top; }\n"}}, "MDL009", "Error",
                kRoot, "Top", "`Top` is not a label (Public, Internal, Pii, Secret)"},
        Trigger{"Mdl010", {{kRoot, "node a : trusted { owns \"a\" & !\"a\"; }\n"}}, "MDL010",
                "Warn", kRoot, "\"a\" & !\"a\"",
                "selector !\"a\" & \"a\" cannot match anything whatever the repository holds"},
        Trigger{"Mdl011", {{kRoot, "quorvel = \"2\";\npart of app;\n"}}, "MDL011", "Error", kRoot, "part of app;",
                "the root file must declare `module`, not `part of`"},
        Trigger{"Mdl012",
                {{kRoot, "contract k { shape \"s\"; renamed_from old; }\n" + kAB +
                             "flow f : a -> b { label Public; contract old; }\n"}},
                "MDL012", "Warn", kRoot, "old; }", "`old` is a `renamed_from` name; use `k`", {}, {kRoot}, 1,
                3},
        Trigger{"Mdl013", {{kRoot, "accept MDL005 because=\"x\";\n"}}, "MDL013", "Error", kRoot,
                "accept MDL005 because=\"x\";", "a top-level exception needs `on REF`"},
        Trigger{"Mdl014", {{kRoot, "vmodel t { kind test; level unit; }\n"}}, "MDL014", "Error",
                kRoot, "t", "test `t` needs `runnable SELECTOR`"},
        Trigger{"Mdl015",
                {{kRoot, "node db : trusted {}\nnamespace app { node db : trusted {}\n"
                         "node a : trusted {}\nflow f : a -> db { label Public; } }\n"}},
                "MDL015", "Advisory", kRoot, "db { label",
                "`db` resolves to `app.db` which shadows `db`; write `::db` for the outer one", {},
                {kRoot}, 0, 2},
        Trigger{"Mdl016", {{kRoot, "node a : trusted { may fs.delete; }\n"}}, "MDL016", "Error",
                kRoot, "fs.delete", "`fs.delete` is in no registry and no enabled pack"},
        Trigger{"Mdl017", {{kRoot, "node a : trusted { owns \"x\"; owns \"x\"; }\n"}}, "MDL017",
                "Advisory", kRoot, "owns \"x\"; }",
                "`owns \"x\"` repeats the clause at bytes 46..55", {}, {kRoot}, 0, 9},
        Trigger{"Mdl019", {{kRoot, ""}, {"design/stray.qvrl", ""}}, "MDL019", "Warn",
                "design/stray.qvrl", "",
                "`design/stray.qvrl` is reachable from no model root; include it from a root, list "
                "it under `[quorvel] models`, or exclude it in `[check] exclude`"},
        Trigger{"Mdl020", {{kRoot, "include \"../x.qvrl\";\n"}, {"x.qvrl", ""}}, "MDL020", "Error",
                kRoot, "\"../x.qvrl\"", "include `../x.qvrl` leaves the directory of `design/model.qvrl` (design); an include "
                "may only name files at or below it, so write `include \"../x.qvrl\" outside;` if "
                "climbing out is intended"},
        Trigger{"Mdl021", {{kRoot, ""}}, "MDL021", "Unresolved", "", "", kNoRoot, {}, {}},
        Trigger{"Parse001", {{kRoot, "// quorvel:\n"}}, "PARSE001", "Error", kRoot, "quorvel:",
                "`quorvel:` is missing a verb"},
        Trigger{"Dsl001", {{kRoot, "// nerl:frobnicate\n"}}, "DSL001", "Error", kRoot,
                "nerl:frobnicate", "unknown directive `nerl:frobnicate`"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace quorvel::model
