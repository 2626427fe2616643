// Ownership and the owner rules on a small repository bound end to end: the real code
// fold, directives, relation and ownership of `bind`, over files written to disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "quorvel/bind/lib.hpp"
#include "support/temp_dir.hpp"
#include "tolv/rules/id.hpp"
#include "tolv/symbols/pipeline.hpp"
#include "tolv/walk/lang_tag.hpp"

namespace quorvel::bind {
namespace {

// Lies under design/, so the model file is itself owned, by the clause of node meta.
const std::string kModelPath = "design/model.qvrl";
// The two nodes cover all three files a plain Repo holds, so any owner finding in a test comes
// from what that test adds or changes.
const std::string kR0Model =
    "quorvel = \"2\";\nmodule demo;\n"
    "node meta { owns \"design/**\"; owns \"quorvel.*\"; }\n"
    "node app { owns \"src/**\"; }\n";

// A repository on disk: the R0 files, plus whatever a case adds, walked in path order.
class Repo {
 public:
  // The extra text goes after the base nodes. The same model_ string is written to disk and handed
  // to bind as the parsed input's source, so the two cannot differ.
  explicit Repo(std::string model_extra = "") : model_(kR0Model + model_extra) {
    files_[kModelPath] = model_;
    files_["quorvel.toml"] = "";
    files_["src/lib.rs"] = "pub fn run() {}\n";
  }
  // A path that is already present gets the new text, which is how a test replaces src/lib.rs.
  // Returning the Repo allows chained calls.
  Repo& with(const std::string& path, std::string text) {
    files_[path] = std::move(text);
    return *this;
  }

  // Writes all files again on each call, so one Repo can be bound several times with different
  // options. The std::map makes the walked list sorted by path, whatever order the files were
  // added in.
  BindOutcome bind_all(std::vector<std::string> modeled = {}, bool strict = false) const {
    for (const auto& [path, text] : files_) dir_.write(path, text);
    model::ModelFiles models;
    models.files.emplace(kModelPath, model_);
    // with_roots is called on the moved models and its result assigned back; the model path is the
    // only root.
    models = std::move(models).with_roots({kModelPath});
    std::vector<tolv::walk::WalkedFile> walked;
    for (const auto& [path, text] : files_) {
      walked.push_back(tolv::walk::WalkedFile{path, tolv::walk::lang_tag_of_path(path), text.size(), {}});
    }
    const BindInput input{.root = dir_.path(), .files = walked, .models = models, .modeled = modeled,
                          .strict = strict};
    return bind(input);
  }

 private:
  tolv::testing::TempDir dir_;
  std::string model_;
  std::map<std::string, std::string> files_;
};

// "{rule} {severity} {message}" of every finding of `rules`, in finding order.
std::vector<std::string> findings_of(const BindOutcome& outcome, const std::vector<std::string>& rules) {
  std::vector<std::string> out;
  for (const BindFinding& f : outcome.findings) {
    // Findings of other rules are dropped, so a test checks just the rules it names.
    if (std::find(rules.begin(), rules.end(), f.rule) == rules.end()) continue;
    out.push_back(std::string(f.rule) + " " + std::string(tolv::rules::severity_name(f.severity)) + " " + f.message);
  }
  return out;
}

// The rules about owners: files without one (SYS001), identities owned equally by two nodes
// (SYS002), and directives that disagree with the selectors (SYS003).
const std::vector<std::string> kOwnerRules = {"SYS001", "SYS002", "SYS003"};

// Ends every line with a newline, the last too, so a literal compared with the result needs a
// final "\n". No lines give an empty string.
std::string joined_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

TEST(OwnershipFixture, R0IsFullyOwned) {
  const BindOutcome outcome = Repo().bind_all();
  EXPECT_EQ(findings_of(outcome, kOwnerRules), std::vector<std::string>{});
  // The three subjects are the model, quorvel.toml and src/lib.rs: files are counted, not units.
  EXPECT_EQ(outcome.subjects.at("SYS001"), 3u);
  EXPECT_EQ(outcome.ownership.units.at("src/lib.rs::run").verdict->owner,
            tolv::walk::OwnerResolution::must(EntityName{"node/app"}));
  EXPECT_EQ(outcome.ownership.units.at("quorvel.toml").verdict->owner,
            tolv::walk::OwnerResolution::must(EntityName{"node/meta"}));
}

TEST(OwnershipFixture, Sys001OnR0) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> files;
    std::string model;
    std::vector<std::string> expected;
  };
  // Findings are grouped by directory, with `.` for the root. A message names at most five files
  // in these cases, so seven print as five and "(+2 more)". The byte \xff is not valid UTF-8,
  // which leaves that file unseen and its finding Unresolved. The key selector can match the TOML
  // file only in part, so that one is undecided too.
  const std::vector<Case> cases = {
      {"one unowned text file", {{"notes/a.txt", "a\n"}}, "",
       {"SYS001 Warn 1 unowned file(s) in `notes`: notes/a.txt"}},
      {"seven of them",
       {{"notes/a.txt", ""}, {"notes/b.txt", ""}, {"notes/c.txt", ""}, {"notes/d.txt", ""}, {"notes/e.txt", ""},
        {"notes/f.txt", ""}, {"notes/g.txt", ""}},
       "",
       {"SYS001 Warn 7 unowned file(s) in `notes`: notes/a.txt, notes/b.txt, notes/c.txt, notes/d.txt, "
        "notes/e.txt (+2 more)"}},
      {"a file at the root", {{"README.md", "# Read me\n"}}, "",
       {"SYS001 Warn 1 unowned file(s) in `.`: README.md"}},
      {"a file that cannot be read", {{"other/bad.rs", "pub fn f() {}\n\xff\n"}}, "",
       {"SYS001 Unresolved [sys-unresolved/unseen-remainder] 1 file(s) in `other` may be unowned: other/bad.rs"}},
      {"a key selector on a TOML file", {{"cfg/app.toml", "key = 1\n"}}, "node cfg { owns \"cfg/*.toml::key\"; }\n",
       {"SYS001 Unresolved [sys-unresolved/fidelity] 1 file(s) in `cfg` may be unowned: cfg/app.toml"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Repo repo(c.model);
    for (const auto& [path, text] : c.files) repo.with(path, text);
    const BindOutcome outcome = repo.bind_all();
    EXPECT_EQ(joined_lines(findings_of(outcome, kOwnerRules)), joined_lines(c.expected));
    // Each added file is one more subject, whether its owner is missing or merely undecided. Extra
    // model text adds none, as it goes into the existing model file.
    EXPECT_EQ(outcome.subjects.at("SYS001"), 3 + c.files.size());
  }
}

// Fired findings first, in directory order, then the undecided ones by reason; `strict`
// raises only the fired. A qualified-name clause that names `f` does not reach `a.f` or
// `b.f`, so lib/x.rs is unowned.
TEST(OwnershipFixture, Sys001OrderAndStrict) {
  // The clause for cfg reaches its file only partially, and the one for lib names a function that
  // lib/x.rs does not have at its top level.
  Repo repo("node cfg { owns \"cfg/*.toml::key\"; }\nnode lib { owns \"lib/x.rs::f\"; }\n");
  repo.with("other/bad.rs", "\xff")
      .with("cfg/app.toml", "key = 1\n")
      .with("notes/a.txt", "")
      .with("lib/x.rs", "mod a { pub fn f() {} }\nmod b { pub fn f() {} }\n");
  for (const bool strict : {false, true}) {
    SCOPED_TRACE(strict);
    const BindOutcome outcome = repo.bind_all({}, strict);
    // Only the two fired lines take their severity from strict; the Unresolved ones are spelled
    // out the same for both passes.
    const std::string fired = std::string("SYS001 ") + (strict ? "Error" : "Warn");
    EXPECT_EQ(joined_lines(findings_of(outcome, {"SYS001"})),
              joined_lines({fired + " 1 unowned file(s) in `lib`: lib/x.rs",
                            fired + " 1 unowned file(s) in `notes`: notes/a.txt",
                            "SYS001 Unresolved [sys-unresolved/fidelity] 1 file(s) in `cfg` may be unowned: cfg/app.toml",
                            "SYS001 Unresolved [sys-unresolved/unseen-remainder] 1 file(s) in `other` may be unowned: "
                            "other/bad.rs"}));
  }
}

TEST(OwnershipFixture, Sys002OnR0WithASecondOwner) {
  // node other repeats the selector of node app, so both match with equal specificity and neither
  // wins. Each file gets its own finding, src/b.rs first. The two identities are the file and its
  // function, and owns[0] is the clause's position within its node.
  const BindOutcome outcome = Repo("node other { owns \"src/**\"; }\n").with("src/b.rs", "pub fn b() {}\n").bind_all();
  EXPECT_EQ(joined_lines(findings_of(outcome, kOwnerRules)),
            joined_lines({"SYS002 Error 2 identity(ies) in `src/b.rs` are owned equally by node/app and node/other "
                          "(specificity Some([1, 1, -1, 0, 0, 0]); clauses node/app/owns[0], node/other/owns[0]); "
                          "first: src/b.rs",
                          "SYS002 Error 2 identity(ies) in `src/lib.rs` are owned equally by node/app and node/other "
                          "(specificity Some([1, 1, -1, 0, 0, 0]); clauses node/app/owns[0], node/other/owns[0]); "
                          "first: src/lib.rs"}));
}

TEST(OwnershipFixture, Sys003DirectiveAgainstTheSelectors) {
  const BindOutcome outcome =
      Repo().with("src/lib.rs", "// quorvel:binds design:node/meta\npub fn run() {}\n").bind_all();
  EXPECT_EQ(joined_lines(findings_of(outcome, kOwnerRules)),
            "SYS003 Error directive-selector: a directive makes `node/meta` own `src/lib.rs::run` but the most "
            "specific selectors name node/app [1, 1, -1, 0, 0, 0]; the owner stays `node/meta`\n");
}

// "{severity} {message} @{path}:{start}..{end}" of every SYS005 finding.
std::vector<std::string> sys005_of(const std::vector<BindFinding>& findings) {
  std::vector<std::string> out;
  for (const BindFinding& f : findings) {
    if (f.rule != "SYS005") continue;
    std::string line = std::string(tolv::rules::severity_name(f.severity)) + " " + f.message;
    // The range is added only when the finding points at a file; the counts for a whole file carry
    // none and end after the message.
    if (f.file) line += " @" + f.file->path + ":" + std::to_string(f.file->start) + ".." + std::to_string(f.file->end);
    out.push_back(std::move(line));
  }
  return out;
}

// Public units of Rust, Python and C# files under a modeled selector: the unowned ones
// fire at their range, private ones are counted and silent, impls are not counted; the
// C# file, below F2, counts its units as of no known visibility.
TEST(OwnershipFixture, Sys005OnExtractedFiles) {
  Repo repo;
  // Ranges are byte offsets with the end excluded and no newline. open takes 0..16, its newline is
  // at 16, hidden runs from 17 to 31, and S therefore starts at 32 and ends at 45.
  repo.with("lib/x.rs", "pub fn open() {}\nfn hidden() {}\npub struct S;\nimpl S {}\n")
      .with("lib/m.py", "def run():\n    pass\n\ndef _inner():\n    pass\n")
      .with("lib/c.cs", "public class C { public void M() {} private void N() {} }\n");
  // The selector keeps its own quotes inside the C++ string, as path selectors do in the model.
  const BindOutcome outcome = repo.bind_all({"\"lib/**\""});
  EXPECT_EQ(joined_lines(sys005_of(outcome.findings)),
            joined_lines({"Warn public unit `lib/m.py::run` is in a modeled selector and no node owns it @lib/m.py:0..19",
                          "Warn public unit `lib/x.rs::S` is in a modeled selector and no node owns it @lib/x.rs:32..45",
                          "Warn public unit `lib/x.rs::open` is in a modeled selector and no node owns it @lib/x.rs:0..16",
                          "Unresolved [sys-unresolved/fidelity] 4 unit(s) of `lib/c.cs` have no known visibility at "
                          "this fidelity"}));
  // open, hidden, S, run and _inner.
  EXPECT_EQ(outcome.subjects.at("SYS005"), 5u);
}

// A modeled directory of YAML files only: the rule is entered and counts nothing; the
// file's units have no known visibility.
TEST(OwnershipFixture, Sys005OnAYamlOnlyDirectory) {
  const BindOutcome outcome = Repo().with("conf/a.yaml", "key: 1\n").bind_all({"\"conf/**\""});
  // The two units are the file itself and its key.
  EXPECT_EQ(joined_lines(sys005_of(outcome.findings)),
            "Unresolved [sys-unresolved/fidelity] 2 unit(s) of `conf/a.yaml` have no known visibility at this "
            "fidelity\n");
  // A zero is recorded for the rule rather than the entry being left out.
  EXPECT_EQ(outcome.subjects.at("SYS005"), 0u);
}

// A literal name that two units end in selects both at May; two such selectors count
// each unit twice.
TEST(OwnershipFixture, Sys005CountsEachMaySelection) {
  const BindOutcome outcome = Repo()
                                  .with("lib/x.rs", "mod a { pub fn f() {} }\nmod b { pub fn f() {} }\n")
                                  .bind_all({"\"lib/x.rs::f\"", "\"lib/x.rs::f\""});
  // a::f and b::f under two selectors make the 4, although the file holds only two such functions.
  EXPECT_EQ(joined_lines(sys005_of(outcome.findings)),
            "Unresolved [sys-unresolved/may-only-owner] 4 unit(s) of `lib/x.rs` are in the modeled selector only at "
            "May\n");
}

// SYS005 on a real extraction with hand-built owners: the unit-level texts at each unit's
// range, and below F2 one "no known visibility" count per distinct unit across selectors.
TEST(OwnershipFixture, Sys005UnitTextsOnAHandBuiltFold) {
  const std::string path = "lib/x.rs";
  // The offsets expected below follow from this text: a, b and c are 13 bytes each plus a newline,
  // so they start at 0, 14 and 28.
  const std::string text = "pub fn a() {}\npub fn b() {}\npub fn c() {}\nfn d() {}\npub fn e() {}\n";
  const tolv::walk::WalkedFile walked{path, tolv::walk::lang_tag_of_path(path), text.size(), {}};
  // Builds the same fold at a chosen fidelity. Without a value it takes the level found by the
  // extraction, which is why the extraction has to be stored first.
  const auto fold_at = [&](std::optional<std::uint8_t> fidelity) {
    FoldedFile file;
    file.path = path;
    file.adapter = "rust";
    file.lang = walked.lang;
    file.extraction = *tolv::symbols::extract_file(walked, text);
    file.fidelity = fidelity.value_or(file.extraction->file_symbols.fidelity.level);
    CodeFold fold;
    fold.files.push_back(walked);
    // Maps the path to position 0, the one entry in files and in folds.
    fold.by_path[path] = 0;
    fold.folds.push_back(std::move(file));
    return fold;
  };
  const CodeFold fold = fold_at(std::nullopt);
  // The texts per unit appear only from level 2 upwards, so a lower level would make the
  // comparison below fail for an unrelated reason.
  ASSERT_GE(fold.folds[0].fidelity, 2);
  BindingModel model;
  BindingEntity node;
  node.key = "node/a";
  node.kind = EntityKind::Node;
  model.entities.emplace(node.key, node);
  Ownership ownership;
  // Puts an owner directly into the result under the identity "lib/x.rs::" plus the name,
  // bypassing compute_ownership. Only the owner is set; the rest of the verdict stays at its
  // defaults.
  const auto own = [&](const std::string& unit, tolv::walk::OwnerResolution owner) {
    OwnerVerdict verdict;
    verdict.owner = std::move(owner);
    ownership.units[path + "::" + unit] = UnitOwnership{std::make_shared<const OwnerVerdict>(std::move(verdict)), path, "fn"};
  };
  // One owner for each outcome: May and Unknown without names give Unresolved findings, and
  // Foreign fires for c because it is public. d is Foreign too but private, so it stays silent,
  // and e, Unknown between two named nodes, gives no SYS005 finding.
  own("a", tolv::walk::OwnerResolution::may({EntityName{"node/a"}}));
  own("b", tolv::walk::OwnerResolution::unknown({}));
  own("c", tolv::walk::OwnerResolution::foreign());
  own("d", tolv::walk::OwnerResolution::foreign());
  own("e", tolv::walk::OwnerResolution::unknown({EntityName{"node/a"}, EntityName{"node/b"}}));
  ownership.files[path].examined = true;
  const Relation relation;
  // Both selectors cover the whole file, so each unit is selected twice.
  std::vector<tolv::walk::Selector> modeled;
  modeled.push_back(*tolv::walk::Selector::parse("\"lib/**\""));
  modeled.push_back(*tolv::walk::Selector::parse("lang(rust)"));

  // Everything but the fold is the same in both runs, so any difference in the results comes from
  // the fidelity.
  const auto run = [&](const CodeFold& f) {
    return evaluate_binding_rules(BindingRuleInputs{model, f, relation, ownership, modeled, "", false, modeled.size()});
  };
  const RuleResults results = run(fold);
  EXPECT_EQ(joined_lines(sys005_of(results.findings)),
            joined_lines({"Unresolved [sys-unresolved/may-only-owner] public unit `lib/x.rs::a` may be unowned "
                          "@lib/x.rs:0..13",
                          "Unresolved [sys-unresolved/unseen-remainder] public unit `lib/x.rs::b` may be claimed by a "
                          "hidden unit @lib/x.rs:14..27",
                          "Warn public unit `lib/x.rs::c` is in a modeled selector and no node owns it @lib/x.rs:28..41"}));
  // The five functions, each counted once despite two selectors, with private d included.
  EXPECT_EQ(results.subjects.at("SYS005"), 5u);

  // Only the stated level drops to 1; the extraction still holds the same functions and ranges,
  // yet the texts per unit must disappear.
  const RuleResults below = run(fold_at(1));
  std::vector<std::string> low_lines;
  for (const BindFinding& f : below.findings) {
    if (f.rule == "SYS005") low_lines.push_back(f.message);
  }
  // The file and its five functions, once each though two selectors select them.
  EXPECT_EQ(joined_lines(low_lines),
            "[sys-unresolved/fidelity] 6 unit(s) of `lib/x.rs` have no known visibility at this fidelity\n");
  // Units without a known visibility are reported in the message above but are not counted as
  // subjects.
  EXPECT_EQ(below.subjects.at("SYS005"), 0u);
}

}  // namespace
}  // namespace quorvel::bind
