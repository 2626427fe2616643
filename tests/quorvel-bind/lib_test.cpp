/*
 * Runs the binding step on small models, walked-file lists and locks, and checks the outcome it
 * returns along with the text it logs. Helpers turn a model snippet and path names into inputs,
 * which a BindInput joins for bind(); other tests call single pieces such as selector parsing,
 * anchored paths or contract lookup directly. A LogCapture must exist before the call whose log it
 * checks. The lock is read from disk under the root, so tests that vary it rewrite or delete
 * quorvel.lock between runs.
 */
#include "quorvel/bind/lib.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "tolv/log/receiver.hpp"

namespace quorvel::bind {
namespace {

using tolv::rules::Severity;

const std::string kHeader = "quorvel = \"2\";\n";

// A lock with exactly one symbol entry. Each digest repeats its own digit 64 times, from 1 for sig
// to 5 for contract, so the five stay distinguishable.
const std::string kOneSymbolLock =
    "version = 2\ndigest_scheme = 2\n\n[[symbol]]\nidentity = \"src/a.rs::f\"\nsymref = \"src/a.rs::f\"\n"
    "sig = \"" + std::string(64, '1') + "\"\nbody = \"" + std::string(64, '2') + "\"\ndoc = \"" +
    std::string(64, '3') + "\"\nattr = \"" + std::string(64, '4') + "\"\ncontract = \"" + std::string(64, '5') +
    "\"\nacked_by = \"Ada <ada@example.com>\"\nacked_at = \"2026-01-05T09:30:00Z\"\n";

// Steps on by one character after a hit, so overlapping matches count: "aa" is found twice in
// "aaa". The needle must not be empty.
std::size_t count_of(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

model::ModelFiles model_of(const std::string& text) {
  model::ModelFiles files;
  files.files.emplace("design/model.qvrl", kHeader + text);
  return std::move(files).with_roots({"design/model.qvrl"});
}

tolv::walk::WalkedFile walked(std::string path) {
  // The tag is taken before the path is moved into the result; afterwards the string could be
  // empty.
  tolv::walk::LangTag lang = tolv::walk::lang_tag_of_path(path);
  return tolv::walk::WalkedFile{std::move(path), std::move(lang), 0, {}};
}

std::vector<std::string> keys_of(const std::map<std::string, std::string>& map) {
  std::vector<std::string> out;
  for (const auto& [key, value] : map) out.push_back(key);
  return out;
}

// The rules that do not apply when there is neither an entity nor a symbol entry in the lock.
// SYS008 must stay at index 4, because a test erases it by position.
const std::vector<std::string> kAllEight = {"SYS001", "SYS002", "SYS003", "SYS004",
                                            "SYS008", "SYS009", "SYS010", "SYS011"};

// Without entities, bind must stop before it reads code or parses the modeled selectors. The
// inputs are set up so that doing either would show in the log.
TEST(Bind, WithoutEntitiesTheOutcomeHoldsOnlyTheRulesThatAreNotApplicable) {
  const tolv::testing::TempDir dir;
  const model::ModelFiles models = model_of("include \"none.qvrl\";\n");
  dir.write("src/gone.rs", "fn f() {}\n");
  const std::vector<tolv::walk::WalkedFile> files = {walked("src/gone.rs")};
  // The walk still lists this file, but reading it would now fail and could put its path in the
  // log.
  std::filesystem::remove(dir.path() / "src/gone.rs");
  const std::vector<std::string> modeled = {"\"[\""};
  const BindInput input{.root = dir.path(), .files = files, .models = models, .modeled = modeled};

  struct Case {
    std::string name;
    std::optional<std::string> lock;
    std::vector<std::string> not_applicable;
  };
  std::vector<std::string> seven = kAllEight;
  // Drops SYS008, the fifth element. It applies once the lock has a symbol entry, and an
  // unreadable lock does not prove that there is none, so both cases expect seven rules.
  seven.erase(seven.begin() + 4);
  const std::vector<Case> cases = {
      {"no lock", std::nullopt, kAllEight},
      {"an unreadable lock", "garbage ]]", seven},
      {"a lock with a symbol entry", kOneSymbolLock, seven},
      {"a lock without a symbol entry", "version = 2\ndigest_scheme = 2\n", kAllEight},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the lock left by the case before. A missing file makes remove return false rather
    // than throw, so the first round works too.
    std::filesystem::remove(dir.path() / "quorvel.lock");
    if (c.lock) dir.write("quorvel.lock", *c.lock);
    tolv::log::LogCapture capture("trace");
    const BindOutcome outcome = bind(input);
    EXPECT_EQ(keys_of(outcome.not_applicable), c.not_applicable);
    // With not_applicable cleared, the rest must equal a default outcome: even an unreadable lock
    // gives no SYS007 finding when there are no entities.
    BindOutcome rest = outcome;
    rest.not_applicable.clear();
    EXPECT_EQ(rest, BindOutcome{});
    EXPECT_EQ(count_of(capture.text(), "quorvel_bind: no model entities; binding skipped"), 1u) << capture.text();
    EXPECT_FALSE(capture.contains("ERROR")) << capture.text();
    EXPECT_FALSE(capture.contains("src/gone.rs")) << capture.text();
    EXPECT_FALSE(capture.contains("modeled selector")) << capture.text();
  }
}

// However the lock is broken, it gives one required finding and one error line. A missing lock is
// a different state and is checked at the end.
TEST(Bind, AnUnreadableLockGivesOneRequiredSys007AndAnError) {
  const tolv::testing::TempDir dir;
  dir.write("src/a.rs", "pub fn a() {}\n");  // bound by the owns clause, so no other rule speaks
  const model::ModelFiles models = model_of("node a { owns \"src/**\"; }\n");
  const std::vector<tolv::walk::WalkedFile> files = {walked("src/a.rs")};
  const BindInput input{.root = dir.path(), .files = files, .models = models};
  const std::string symbol = kOneSymbolLock.substr(kOneSymbolLock.find("[[symbol]]"));
  const std::vector<std::pair<std::string, std::string>> locks = {
      {"garbage", "this is not toml ]]"},
      {"empty", ""},
      {"a text version", "version = \"2\"\n"},
      {"version 0", "version = 0\n"},
      {"a duplicate entry", "version = 2\ndigest_scheme = 2\n\n" + symbol + "\n" + symbol},
      {"version 3", "version = 3\ndigest_scheme = 2\n"},
  };
  for (const auto& [name, text] : locks) {
    SCOPED_TRACE(name);
    dir.write("quorvel.lock", text);
    // Loading the lock directly gives the expected error text, so the finding is compared with the
    // loader's own words. The ASSERT comes first because error() has a meaning only on a failed
    // result.
    const auto loaded = load_binding_lock(dir.path());
    ASSERT_FALSE(loaded.has_value());
    const std::string display = loaded.error().display();

    tolv::log::LogCapture capture("info");
    const BindOutcome outcome = bind(input);
    ASSERT_EQ(outcome.findings.size(), 1u);
    const BindFinding& finding = outcome.findings[0];
    EXPECT_EQ(finding.rule, "SYS007");
    EXPECT_EQ(finding.severity, Severity::Unresolved);
    EXPECT_EQ(finding.anchor, "quorvel.lock");
    EXPECT_EQ(finding.file, (BindLocation{"quorvel.lock", 0, 0}));
    EXPECT_EQ(finding.message, "[sys-unresolved/lock-unreadable] quorvel.lock cannot be read: " + display);
    EXPECT_TRUE(display.starts_with("E-LOCK-")) << display;
    EXPECT_EQ(finding.required, tolv::rules::RequiredReason::evaluation_failed("SYS007", display));
    EXPECT_EQ(count_of(capture.text(), "quorvel_bind: quorvel.lock is unreadable; SYS006 to SYS008 cannot run"), 1u)
        << capture.text();
    EXPECT_EQ(count_of(capture.text(), "ERROR"), 1u) << capture.text();
    // SYS008 could not be evaluated, which differs from having nothing to evaluate, so it must not
    // be listed as not applicable. Only the absent lock below puts it there.
    EXPECT_FALSE(outcome.not_applicable.contains("SYS008"));
  }

  std::filesystem::remove(dir.path() / "quorvel.lock");
  tolv::log::LogCapture capture("info");
  const BindOutcome absent = bind(input);
  EXPECT_TRUE(absent.findings.empty());
  EXPECT_FALSE(capture.contains("ERROR")) << capture.text();
  EXPECT_TRUE(absent.not_applicable.contains("SYS008"));
}

// Follows the finding through its conversion and checks that the required reason survives. The
// conversion consumes the finding, so the expected values are built again from the error.
TEST(Bind, TheLockUnreadableFindingFailsTheGateAsAnEvaluationFailure) {
  const tolv::lock::LockError error = tolv::lock::LockError::version("/r/quorvel.lock", 3);
  BindFinding finding = lock_unreadable_finding(error);
  tolv::text::FileTable files;
  const auto converted = std::move(finding).into_finding(files);
  ASSERT_TRUE(converted.has_value());
  ASSERT_TRUE(converted->required.has_value());
  EXPECT_EQ(converted->required->kind(), "evaluation_failed");
  EXPECT_EQ(*converted->required, tolv::rules::RequiredReason::evaluation_failed("SYS007", error.display()));
  // Rule, anchor and message all go into the fingerprint, so rewording the message changes it.
  EXPECT_EQ(converted->fingerprint,
            tolv::rules::finding_fingerprint(
                "SYS007", "quorvel.lock",
                "[sys-unresolved/lock-unreadable] quorvel.lock cannot be read: " + error.display()));
  EXPECT_EQ(converted->span->range, tolv::text::TextRange::empty_at(0));
}

TEST(Bind, ABadModeledTextWarnsOnceAndTheValidOneAnchorsAsIfAlone) {
  const std::vector<std::string> texts = {"\"src/**\" & lang(rust)", "lang("};
  tolv::log::LogCapture capture("warn");
  const std::vector<tolv::walk::Selector> parsed = parse_modeled_selectors(texts);
  ASSERT_EQ(parsed.size(), 1u);
  EXPECT_EQ(count_of(capture.text(), "modeled selector does not parse; ignored"), 1u) << capture.text();
  const auto errors = tolv::walk::Selector::parse("lang(").error();
  std::string err_field;
  // The log holds the debug form as a quoted string, so the expected text needs the same quoting
  // before the search.
  tolv::log::append_quoted(err_field, syntax_errors_debug(errors));
  EXPECT_TRUE(capture.contains("quorvel_bind: modeled selector does not parse; ignored selector=\"lang(\" err=" +
                               err_field))
      << capture.text();

  CodeFold fold;
  for (const char* path : {"docs/a.md", "src/a.rs", "src/b.py", "src/c/d.rs"}) fold.files.push_back(walked(path));
  const std::vector<std::string> alone_text = {texts[0]};
  const std::vector<tolv::walk::Selector> alone = parse_modeled_selectors(alone_text);
  const std::set<std::string> anchored = collect_anchored_paths(Relation{}, parsed, fold);
  EXPECT_EQ(anchored, collect_anchored_paths(Relation{}, alone, fold));
  EXPECT_EQ(anchored, (std::set<std::string>{"src/a.rs", "src/c/d.rs"}));
}

TEST(Bind, SyntaxErrorsInTheirDebugForm) {
  EXPECT_EQ(syntax_errors_debug({}), "[]");
  const tolv::walk::SyntaxErrors two = {{tolv::text::TextRange(0, 3), "unexpected `\"`"},
                                        {tolv::text::TextRange(5, 5), "end"}};
  EXPECT_EQ(syntax_errors_debug(two),
            "[SyntaxError { span: Span { start: 0, end: 3 }, message: \"unexpected `\\\"`\" }, "
            "SyntaxError { span: Span { start: 5, end: 5 }, message: \"end\" }]");
}

TEST(Bind, AnchoredPathsComeFromDirectiveOwnersEndRowsAndModeledSelectors) {
  Relation relation;
  relation.directive_owners["src/own.rs::f"] = {DirectiveOwner{"node/a", "src/own.rs@3", "src/own.rs", 3, 9}};
  // An identity with an empty owner list still counts, because the key alone supplies the path.
  relation.directive_owners["docs/x.md#top"] = {};
  // Producer and consumer rows add their symbol's path, cut at the "::": src/p.rs::Out gives
  // src/p.rs. The row without a symbol adds nothing, and the Owns row is passed over, so
  // src/owned.rs is not in the result. The paths need not be in the walk.
  relation.rows = {
      BindingRow{"contract/k", "src/p.rs::Out", "struct", "contract/k/producer[0]", std::nullopt,
                 BindingStatus::Must, 2, BindingRole::Producer},
      BindingRow{"contract/k", std::nullopt, std::nullopt, "contract/k/consumer[0]", "unseen-remainder",
                 BindingStatus::Unknown, 4, BindingRole::Consumer},
      BindingRow{"node/a", "src/owned.rs::g", "fn", "node/a/owns[0]", std::nullopt, BindingStatus::Must, 2,
                 BindingRole::Owns},
      BindingRow{"contract/k", "src/c.rs", "", "src/c.rs@0", std::nullopt, BindingStatus::Must, 1,
                 BindingRole::Consumer},
  };
  CodeFold fold;
  fold.files = {walked("m/x.md"), walked("m/y.rs")};
  std::vector<tolv::walk::Selector> modeled;
  modeled.push_back(*tolv::walk::Selector::parse("\"m/*.md\""));
  EXPECT_EQ(collect_anchored_paths(relation, modeled, fold),
            (std::set<std::string>{"docs/x.md", "m/x.md", "src/c.rs", "src/own.rs", "src/p.rs"}));
  EXPECT_EQ(collect_anchor_paths(relation.directive_owners), (std::set<std::string>{"docs/x.md", "src/own.rs"}));
}

// Only entities that name a contract get an entry, hence none for node/b. The compat is looked up
// on the contract's own entity and stays empty when that has no versioning clause.
TEST(Bind, EntityContractsTakeTheCompatOfTheNamedContract) {
  const BindingModel view = model_view_for_binding(model_of(
      "contract k { versioning compat=backward; }\ncontract plain { }\n"
      "flow f : a -> b { contract k; }\nnode a { contract plain; }\nnode b { }\n"));
  const std::map<std::string, EntityContract> contracts = collect_entity_contracts(view);
  EXPECT_EQ(contracts, (std::map<std::string, EntityContract>{
                           {"flow/f", EntityContract{"contract/k", "backward"}},
                           {"node/a", EntityContract{"contract/plain", std::nullopt}},
                       }));
  // A key that matches no entity is kept, with an empty compat, so the lookup must tolerate a
  // miss.
  BindingModel dangling;
  dangling.entities["node/x"].contract = "contract/missing";
  EXPECT_EQ(collect_entity_contracts(dangling).at("node/x"), (EntityContract{"contract/missing", std::nullopt}));
}

TEST(Bind, NotApplicableRulesLeaveTheSubjectsAndTwoRunsAreEqual) {
  // SYS008 is removed in spite of its count of 4, and SYS011, which has no count, is ignored.
  SubjectCounts subjects = {{"SYS001", 3}, {"SYS002", 0}, {"SYS005", 1}, {"SYS008", 4}};
  remove_not_applicable(subjects, {{"SYS002", "x"}, {"SYS008", "y"}, {"SYS011", "z"}});
  EXPECT_EQ(subjects, (SubjectCounts{{"SYS001", 3}, {"SYS005", 1}}));

  const tolv::testing::TempDir dir;
  dir.write("quorvel.lock", kOneSymbolLock);
  const model::ModelFiles models = model_of(
      "node a { owns \"app/**\"; }\nnode b { kind external; owns \"lib/**\"; }\nflow f : a -> b { }\n"
      "claim c { proof L2; evidence tests \"tests/**\"; }\nvmodel v { ref \"docs/a.md#x\"; }\n");
  // Neither file is written to the directory, so the repeated run also covers walked files that
  // are missing on disk.
  const std::vector<tolv::walk::WalkedFile> files = {walked("src/a.rs"), walked("docs/a.md")};
  const std::vector<std::string> modeled = {"\"src/**\""};
  const BindInput input{.root = dir.path(), .files = files, .models = models, .modeled = modeled};
  const BindOutcome first = bind(input);
  EXPECT_EQ(first, bind(input));
  EXPECT_EQ(keys_of(first.not_applicable), (std::vector<std::string>{"SYS002"}));
  // Invariant: a rule has a subject count or a reason for not applying, never both.
  for (const auto& [rule, why] : first.not_applicable) EXPECT_FALSE(first.subjects.contains(rule)) << rule;
  EXPECT_EQ(first.contracts.size(), 0u);
}

TEST(Bind, ReleasingTheWorkingValuesLeavesWhatTheSummaryTakes) {
  const tolv::testing::TempDir dir;
  dir.write("app/a.rs", "fn f() {}\nfn g() { f() }\n");
  dir.write("lib/b.rs", "pub struct S;\n");
  const model::ModelFiles models =
      model_of("node a { owns \"app/**\"; }\nnode b { owns \"lib/**\"; }\nflow f : a -> b { }\n");
  const std::vector<tolv::walk::WalkedFile> files = {walked("app/a.rs"), walked("lib/b.rs")};
  BindOutcome outcome = bind(BindInput{.root = dir.path(), .files = files, .models = models});
  // If these were empty from the start, the checks after the release would pass without proving
  // anything.
  ASSERT_FALSE(outcome.live.symbols.empty());
  ASSERT_FALSE(outcome.ownership.units.empty());
  ASSERT_FALSE(outcome.rows.empty());
  // The release works in place, so the values that must survive it are compared with a copy taken
  // first.
  const BindOutcome before = outcome;
  release_working_values(outcome);
  EXPECT_EQ(outcome.live, LiveSymbols{});
  EXPECT_EQ(outcome.ownership, Ownership{});
  EXPECT_TRUE(outcome.edges.empty());
  EXPECT_TRUE(outcome.contracts.empty());
  EXPECT_EQ(outcome.rows, before.rows);
  EXPECT_EQ(outcome.findings, before.findings);
  EXPECT_EQ(outcome.subjects, before.subjects);
  EXPECT_EQ(outcome.not_applicable, before.not_applicable);
}

TEST(Bind, RowsBecomeTheirJsonObjectsInRowOrder) {
  // The rows are not in key order, so finding node/a at index 1 shows that input order is kept.
  // That row also has no symbol, which the conversion must accept.
  const std::vector<BindingRow> rows = {
      BindingRow{"node/b", "x.rs", "", "x.rs@0", std::nullopt, BindingStatus::May, 1, BindingRole::Owns},
      BindingRow{"node/a", std::nullopt, std::nullopt, "node/a/owns[0]", "fidelity", BindingStatus::Unknown, 4,
                 BindingRole::Owns},
  };
  const std::vector<nlohmann::json> json = binding_rows_json(rows);
  ASSERT_EQ(json.size(), 2u);
  EXPECT_EQ(json[0], rows[0].to_json());
  EXPECT_EQ(json[1]["entity"], "node/a");
  EXPECT_TRUE(binding_rows_json({}).empty());
}

TEST(OwnsClauses, NodesOnlyInKeyOrderWithParsedSelectors) {
  // node z is declared first but comes out last, because entities are held by key. Within a node
  // the clauses keep their order, the unparsable "[" leaves no entry, and the contract's producer
  // clause is not taken.
  const BindingModel view = model_view_for_binding(model_of(
      "node z { owns \"z/**\"; owns \"[\"; owns \"y\"; }\nnode a { owns \"a/**\"; }\n"
      "contract k { producer \"p\"; }\n"));
  const std::vector<OwnsClause> clauses = owns_clauses(view);
  std::vector<std::string> seen;
  for (const OwnsClause& c : clauses) seen.push_back(c.first.value + " " + c.second.fmt());
  EXPECT_EQ(seen, (std::vector<std::string>{"node/a \"a/**\"", "node/z \"z/**\"", "node/z \"y\""}));
}

}  // namespace
}  // namespace quorvel::bind
