// A fold whose tasks answer the run's questions and free their extractions gives every
// later step the outcome the same steps give on a fold that keeps the extractions.
#include "quorvel/bind/answers.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorvel/bind/directives.hpp"
#include "quorvel/bind/drift.hpp"
#include "quorvel/bind/file_records.hpp"
#include "quorvel/bind/lib.hpp"
#include "quorvel/bind/live.hpp"
#include "quorvel/bind/relation.hpp"
#include "quorvel/bind/rules.hpp"
#include "bind_fixture.hpp"
#include "support/temp_dir.hpp"

namespace quorvel::bind {
namespace {

constexpr std::uint64_t kCap = 1 << 20;

using fixture::walked_file;

using fixture::model_of;

using fixture::lock_entry;

// Everything the steps after the fold produce, in one comparable value.
struct StepsOutcome {
  std::vector<BindsDirective> directives;
  std::vector<BindingRow> rows;
  std::vector<BindFinding> relation_findings;
  std::vector<RelationEdge> edges;
  std::map<std::string, std::vector<DirectiveOwner>, std::less<>> directive_owners;
  Ownership ownership;
  std::vector<BindFinding> rule_findings;
  SubjectCounts subjects;
  LiveSymbols live;
  std::vector<BindFinding> lock_findings;
  bool operator==(const StepsOutcome&) const = default;
};

StepsOutcome run_steps(const BindingModel& model, CodeFold& fold, std::span<const tolv::walk::Selector> modeled,
                       const tolv::lock::LockFile& lock, std::uint64_t rename_min_tokens) {
  StepsOutcome out;
  out.directives = scan_binds_directives(fold);
  Relation relation = build_relation(model, fold, out.directives);
  const std::set<std::string> anchored = collect_anchored_paths(relation, modeled, fold);
  out.ownership = compute_ownership(owns_clauses(model), fold, relation, anchored);
  RuleResults rules = evaluate_binding_rules(
      BindingRuleInputs{model, fold, relation, out.ownership, modeled, "", false, modeled.size()});
  out.rule_findings = std::move(rules.findings);
  out.subjects = std::move(rules.subjects);
  out.live = take_live_symbols(fold);
  out.lock_findings = evaluate_lock_rules(fold, out.live, relation.rows, lock, collect_entity_contracts(model),
                                          rename_min_tokens)
                          .findings;
  out.rows = std::move(relation.rows);
  out.relation_findings = std::move(relation.findings);
  out.edges = std::move(relation.edges);
  out.directive_owners = std::move(relation.directive_owners);
  return out;
}

struct Repository {
  tolv::testing::TempDir dir;
  std::vector<tolv::walk::WalkedFile> files;
  model::ModelFiles models = model_of(
      "node core : trusted { owns \"src/**\"; }\n"
      "node docs { owns \"docs/*.md\"; owns \"src/lib.rs\"; }\n"
      "node tools { owns \"tools/**\"; }\n"
      "contract wire { shape \"src/**::Wire\"; }\n"
      "flow f : core -> docs { producer \"src/lib.rs::Point\"; consumer \"docs/**\"; }\n"
      "claim c { evidence tests \"src/util.py\"; }\n");

  Repository() {
    dir.write("src/lib.rs",
              "pub struct Point { x: i32 }\n"
              "pub struct Wire;\n"
              "impl Point {\n  pub fn len(&self) -> i32 { let a = self.x; let b = a + 1; b * 2 + a }\n}\n"
              "// quorvel:binds design:node/tools\n"
              "pub fn moved(v: i32) -> i32 { let a = v; let b = a + 1; b * 2 + a }\n");
    dir.write("src/more.rs",
              "// quorvel:binds src/lib.rs::Point\n"
              "pub fn user() {}\n"
              "// quorvel:binds \"\\\"**.md::*\\\"\"\n"
              "pub fn other() {}\n");
    dir.write("src/util.py", "class Shape:\n    def area(self):\n        return 1\n\ndef free():\n    pass\n");
    dir.write("docs/guide.md", "# Setup\n\nRun it.\n\n## Usage\n\nMore.\n");
    dir.write("\"**.md", "# Odd\n\nA path that is also a selector.\n");
    dir.write("tools/ci.yaml", "build: 1\ntest: 2\n");
    dir.write("bad.md", std::string("\xff"));
    // Owned by no node but selected by a modeled selector: judged as an anchored path,
    // with two units of one locator.
    dir.write("extra/dup.rs", "fn run() {}\nfn run() { let x = 1; }\nmod m { pub fn run() {} }\n");
    for (const char* path : {"src/lib.rs", "src/more.rs", "src/util.py", "docs/guide.md", "\"**.md",
                             "tools/ci.yaml", "bad.md", "blob.bin", "extra/dup.rs"}) {
      files.push_back(walked_file(path));
    }
  }
};

TEST(FoldAnswers, TheStepsGiveTheSameOutcomeFromAnswersAsFromKeptExtractions) {
  const Repository repo;
  const BindingModel model = model_view_for_binding(repo.models);
  std::vector<tolv::walk::Selector> modeled;
  modeled.push_back(*tolv::walk::Selector::parse("\"src/**\""));
  modeled.push_back(*tolv::walk::Selector::parse("\"extra/**\""));

  // The lock: one entry that is live, and gone ones whose Body a live unit now holds, so
  // that the rename test counts Body tokens.
  CodeFold probe = fold_code_for_binding(repo.dir.path(), repo.files, kCap);
  const LiveSymbols live = collect_live_symbols(probe);
  ASSERT_TRUE(live.symbols.contains("src/lib.rs::moved"));
  ASSERT_TRUE(live.symbols.contains("src/util.py::Shape.area"));
  std::string lock_text = "version = 2\ndigest_scheme = 2\n";
  lock_text += lock_entry("src/lib.rs::Point", digest_text(live.symbols.at("src/lib.rs::Point").body));
  lock_text += lock_entry("src/old.rs::moved", digest_text(live.symbols.at("src/lib.rs::moved").body));
  lock_text += lock_entry("src/util.py::gone", digest_text(live.symbols.at("src/util.py::Shape.area").body));
  repo.dir.write("quorvel.lock", lock_text);
  const LockLoad lock = load_binding_lock(repo.dir.path());
  ASSERT_TRUE(lock.has_value()) << lock.error().display();

  const FoldQuestions questions(model, modeled, &*lock);
  for (const std::uint64_t min_tokens : {0u, 12u, 1000u}) {
    CodeFold kept = fold_code_for_binding(repo.dir.path(), repo.files, kCap);
    CodeFold answered = fold_code_for_binding(repo.dir.path(), repo.files, kCap, questions);
    for (const FoldedFile& file : answered.folds) {
      EXPECT_FALSE(file.extraction) << file.path;
      EXPECT_FALSE(file.text) << file.path;
      EXPECT_EQ(file.answers.has_value(), !file.unseen) << file.path;
    }
    const StepsOutcome want = run_steps(model, kept, modeled, *lock, min_tokens);
    const StepsOutcome got = run_steps(model, answered, modeled, *lock, min_tokens);
    EXPECT_EQ(got, want) << "rename_min_tokens " << min_tokens;
    // The fixture reaches what it is for: directives of both kinds, the selector fallback
    // of an operand (a file folded again), rows of several clauses and lock findings.
    EXPECT_EQ(want.directives.size(), 3u);
    ASSERT_EQ(want.edges.size(), 2u) << want.directives[2].operand;
    EXPECT_EQ(want.edges[1].to, "\"**.md::odd");
    EXPECT_FALSE(want.directive_owners.empty());
    EXPECT_GT(want.rows.size(), 6u);
    EXPECT_FALSE(want.lock_findings.empty());
    EXPECT_TRUE(want.ownership.files.at("extra/dup.rs").examined);
    // The file, `run` once (its second unit shares the locator), `m` and `m`'s `run`.
    EXPECT_EQ(want.ownership.files.at("extra/dup.rs").identities.size(), 4u);
  }
}

TEST(FoldAnswers, AnsweredFilesKeepNoTermAndCountBodiesOnlyForPossibleRenames) {
  const Repository repo;
  const BindingModel model = model_view_for_binding(repo.models);
  CodeFold probe = fold_code_for_binding(repo.dir.path(), repo.files, kCap);
  const LiveSymbols live = collect_live_symbols(probe);
  repo.dir.write("quorvel.lock", "version = 2\ndigest_scheme = 2\n" +
                                     lock_entry("src/gone.rs::f", digest_text(live.symbols.at("src/lib.rs::moved").body)) +
                                     lock_entry("src/lib.rs::Point", digest_text(live.symbols.at("src/lib.rs::Point").body)));
  const LockLoad lock = load_binding_lock(repo.dir.path());
  ASSERT_TRUE(lock.has_value());
  const FoldQuestions questions(model, {}, &*lock);
  const CodeFold answered = fold_code_for_binding(repo.dir.path(), repo.files, kCap, questions);
  const FileAnswers& lib = *answered.folds[answered.by_path.at("src/lib.rs")].answers;
  // `moved` holds a gone entry's Body; `Point` holds its own entry's, under an identity the
  // lock has, so only `moved` can be a rename's new identity.
  ASSERT_EQ(lib.body_tokens.size(), 1u);
  EXPECT_EQ(lib.body_tokens[0].first, "src/lib.rs::moved");
  EXPECT_EQ(lib.body_tokens[0].second, body_token_count(probe, "src/lib.rs", "src/lib.rs::moved"));
  EXPECT_EQ(body_token_count(answered, "src/lib.rs", "src/lib.rs::moved"), lib.body_tokens[0].second);
  EXPECT_EQ(body_token_count(answered, "src/lib.rs", "src/lib.rs::Point"), 0u);
  EXPECT_TRUE(answered.folds[answered.by_path.at("bad.md")].unseen);
  // Units that resolve alike, one after the other, share one resolution.
  std::size_t shared = 0;
  for (std::size_t i = 1; i < lib.owners.size(); ++i) {
    if (*lib.owners[i].resolved != *lib.owners[i - 1].resolved) continue;
    EXPECT_EQ(lib.owners[i].resolved, lib.owners[i - 1].resolved) << i;
    ++shared;
  }
  EXPECT_GT(shared, 0u);
}


TEST(FoldAnswers, TextsThatManyRecordsNameAreHeldOnce) {
  const Repository repo;
  const BindingModel model = model_view_for_binding(repo.models);
  const FoldQuestions questions(model, {}, nullptr);
  CodeFold answered = fold_code_for_binding(repo.dir.path(), repo.files, kCap, questions);
  const auto declared_of = [](const FileAnswers& answers, std::string_view identity) -> const DeclaredUnit* {
    for (const DeclaredUnit& unit : answers.declared) {
      if (unit.identity == identity) return &unit;
    }
    return nullptr;
  };
  std::size_t shared_live = 0;
  for (const char* path : {"src/lib.rs", "src/util.py", "docs/guide.md"}) {
    const FileAnswers& answers = *answered.folds[answered.by_path.at(path)].answers;
    // A live symbol that is a declared unit shares its identity; equal kinds share a text.
    for (const auto& [identity, symbol] : answers.live) {
      const DeclaredUnit* unit = declared_of(answers, identity);
      if (unit == nullptr) continue;
      EXPECT_TRUE(identity.shares(unit->identity)) << identity;
      ++shared_live;
    }
    for (const DeclaredUnit& a : answers.declared) {
      for (const DeclaredUnit& b : answers.declared) {
        if (a.kind == b.kind) {
          EXPECT_TRUE(a.kind.shares(b.kind)) << a.identity << " " << b.identity;
        }
      }
    }
  }
  EXPECT_GE(shared_live, 6u);

  // Ownership keys its units by the declared texts, names each unit's file by one text,
  // and lists the keys themselves.
  const Ownership ownership = compute_ownership(owns_clauses(model), answered, Relation{}, {});
  const FileAnswers& lib = *answered.folds[answered.by_path.at("src/lib.rs")].answers;
  const FileOwnership& entry = ownership.files.at("src/lib.rs");
  ASSERT_GE(entry.identities.size(), 3u);
  for (const tolv::base::SharedText& identity : entry.identities) {
    const auto unit = ownership.units.find(identity);
    ASSERT_NE(unit, ownership.units.end()) << identity;
    EXPECT_TRUE(unit->first.shares(identity));
    EXPECT_TRUE(unit->second.path.shares(ownership.units.find(entry.identities.front())->second.path));
    const DeclaredUnit* declared = declared_of(lib, identity);
    ASSERT_NE(declared, nullptr) << identity;
    EXPECT_TRUE(identity.shares(declared->identity)) << identity;
    EXPECT_TRUE(unit->second.kind->shares(declared->kind)) << identity;
  }

  // The rows of one clause in one file share its entity and anchor, and each unit's
  // identity and kind.
  const Relation relation = build_relation(model, answered, {});
  const BindingRow* first = nullptr;
  std::size_t shared_rows = 0;
  for (const BindingRow& row : relation.rows) {
    if (row.anchor != "node/core/owns[0]" || !row.identity || !row.identity->view().starts_with("src/lib.rs")) continue;
    if (first == nullptr) first = &row;
    EXPECT_TRUE(row.entity.shares(first->entity));
    EXPECT_TRUE(row.anchor->shares(*first->anchor));
    const DeclaredUnit* declared = declared_of(lib, *row.identity);
    ASSERT_NE(declared, nullptr) << *row.identity;
    EXPECT_TRUE(row.identity->shares(declared->identity));
    EXPECT_TRUE(row.kind->shares(declared->kind));
    ++shared_rows;
  }
  EXPECT_GE(shared_rows, 3u);

  // A record read back shares its texts the same way.
  const std::vector<std::uint8_t> record = encode_file_record("src/lib.rs", "rust", 4, lib);
  const std::optional<FileRecord> read = decode_file_record(record, "src/lib.rs");
  ASSERT_TRUE(read.has_value());
  ASSERT_EQ(read->answers, lib);
  for (const auto& [identity, symbol] : read->answers.live) {
    if (const DeclaredUnit* unit = declared_of(read->answers, identity)) {
      EXPECT_TRUE(identity.shares(unit->identity)) << identity;
    }
  }
  const std::vector<DeclaredUnit>& units = read->answers.declared;
  for (std::size_t i = 1; i < units.size(); ++i) {
    if (units[i].kind == units[0].kind) {
      EXPECT_TRUE(units[i].kind.shares(units[0].kind)) << units[i].identity;
    }
  }
}

// Texts asked in the units' order (the file's own unit lacking), out of it, twice and
// not at all each find the unit of equal identity, and the text found is the unit's own.
TEST(DeclaredIdentities, FindsTheUnitOfEachTextInAnyOrder) {
  std::vector<DeclaredUnit> declared;
  for (const char* identity : {"f.rs", "f.rs::a", "f.rs::b", "f.rs::c", "f.rs::d"}) {
    declared.push_back(DeclaredUnit{identity, {}, "function", true});
  }
  struct Case {
    std::vector<std::string> asked;
    std::vector<int> found;  // the unit each text finds, -1 for none
  };
  const std::vector<Case> cases = {
      {{"f.rs::a", "f.rs::b", "f.rs::c", "f.rs::d"}, {1, 2, 3, 4}},
      {{"f.rs", "f.rs::a", "f.rs::c", "f.rs::d"}, {0, 1, 3, 4}},
      {{"f.rs::d", "f.rs::a", "f.rs::b", "f.rs::a"}, {4, 1, 2, 1}},
      {{"f.rs::x", "f.rs::b", "", "f.rs::c"}, {-1, 2, -1, 3}},
  };
  for (const Case& c : cases) {
    DeclaredIdentities identities(declared);
    for (std::size_t i = 0; i < c.asked.size(); ++i) {
      const tolv::base::SharedText* held = identities.find(c.asked[i]);
      if (c.found[i] < 0) {
        EXPECT_EQ(held, nullptr) << c.asked[i];
      } else {
        EXPECT_EQ(held, &declared[static_cast<std::size_t>(c.found[i])].identity) << c.asked[i];
      }
    }
  }
  EXPECT_EQ(DeclaredIdentities({}).find("f.rs"), nullptr);
}

}  // namespace
}  // namespace quorvel::bind
