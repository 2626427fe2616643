// The engine's own rules and the steps every check run passes through: the walk stage,
// READ001, PROC001, the selection, the final order and fingerprints, timings and the gate.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "support/temp_dir.hpp"
#include "tolv/check/core.hpp"
#include "tolv/check/pipeline.hpp"
#include "tolv/check/repo.hpp"
#include "tolv/check/report.hpp"
#include "tolv/check/required.hpp"
#include "tolv/check/rules.hpp"
#include "tolv/check/status.hpp"
#include "tolv/log/receiver.hpp"

namespace tolv::check {
namespace {

using rules::Finding;
using rules::Severity;

// Builds a finding with only the fields that the tests vary; `required` and the fingerprint stay
// at their defaults. `rule` must be a valid rule id, because the parse result is dereferenced
// unchecked.
Finding make(std::string_view rule, std::string message, Severity severity = Severity::Warn,
             std::optional<text::Span> span = std::nullopt) {
  Finding f{*rules::parse_rule_id(rule)};
  f.message = std::move(message);
  f.severity = severity;
  f.span = span;
  return f;
}

// ---- rule records ---------------------------------------------------------------------

TEST(EngineRules, ElevenRecordsFieldByField) {
  // Holds only what differs between the records. Values common to the eleven, such as product and
  // polarity, are compared with literals in the loop.
  struct Row {
    const rules::RuleDef* def;
    std::string_view id, slug, family;
    Severity severity;
    // Compared with the last of the record's three flag bytes; the first two are expected to be 0
    // in each row.
    std::uint8_t third_flag;
  };
  const std::vector<Row> rows = {
      {&kRead001, "READ001", "unreadable-file", "READ", Severity::Warn, 1},
      {&kProc001, "PROC001", "process-outside-exec", "PROC", Severity::Error, 1},
      {&kPerf001, "PERF001", "check-over-budget", "PERF", Severity::Warn, 1},
      {&kTool001, "TOOL001", "tool-stage-failed", "TOOL", Severity::Error, 1},
      {&kTool002, "TOOL002", "tool-finding-unmapped", "TOOL", Severity::Advisory, 0},
      {&kCi001, "CI001", "pinned-ref", "CI", Severity::Warn, 0},
      {&kCi003, "CI003", "no-top-level-write", "CI", Severity::Warn, 0},
      {&kCi006, "CI006", "no-prt-head-checkout", "CI", Severity::Error, 0},
      {&kCi007, "CI007", "no-event-interpolation-in-run", "CI", Severity::Error, 0},
      {&kCi010, "CI010", "checkout-no-persist", "CI", Severity::Advisory, 0},
      {&kCi014, "CI014", "gha-syntax-and-schema", "CI", Severity::Warn, 0},
  };
  const auto& registry = rules::RuleRegistry::global();
  for (const Row& row : rows) {
    // Adds the rule id to a failure message, since one line of this loop runs for eleven records.
    SCOPED_TRACE(row.id);
    const rules::RuleDef& r = *row.def;
    // Compares addresses, so the registry must hand out the declared record itself and not an
    // equal copy.
    EXPECT_EQ(registry.lookup(row.id), row.def);
    EXPECT_EQ(r.id, row.id);
    EXPECT_EQ(r.slug, row.slug);
    EXPECT_EQ(r.family, row.family);
    EXPECT_EQ(r.product, "nerl");
    EXPECT_EQ(r.version, "2.0.0");
    EXPECT_EQ(r.module_path, "tolv_check::rules");
    EXPECT_EQ(r.rule_version, 1u);
    EXPECT_EQ(r.polarity, rules::Polarity::PPlus);
    EXPECT_EQ(r.default_severity, row.severity);
    EXPECT_EQ(r.flags, (std::array<std::uint8_t, 3>{0, 0, row.third_flag}));
    EXPECT_FALSE(r.must_measure);
    // The help text repeats the summary as its first paragraph, so rewording one means rewording
    // the other.
    EXPECT_TRUE(r.help.starts_with(std::string(r.summary) + "\n\n"));
    EXPECT_EQ(rule_id_of(r).text(), row.id);
  }
  // Validates the whole global registry, not only the rows above.
  EXPECT_TRUE(registry.validate().has_value());
}

TEST(EngineRules, SummariesAndHelpTextsAreExact) {
  // The literals are joined at compile time, so the only line breaks in a text are the written
  // `\n`. Some texts wrap inside their paragraphs, others, like those of CI007 and CI014, break
  // only between paragraphs; both forms are compared byte for byte.
  EXPECT_EQ(kRead001.help,
            "A walked file could not be read, so no rule examined it.\n\nRaised as a required Unresolved finding for "
            "every file the walk includes\nbut the analysis cannot read: content that is not UTF-8, a permission\n"
            "failure or any other read error, or a file over `[check] size_cap`. Such a\nfile must never look clean. "
            "Fix the encoding or permissions, raise\n`size_cap`, or list the file under `[check] exclude` when it is "
            "binary or\ngenerated; an excluded file is never walked, read or reported.");
  EXPECT_EQ(kProc001.summary, "A crate outside the repository's declared spawners uses a process-spawning API.");
  EXPECT_EQ(kPerf001.help,
            "The built-in stages of a check run took longer than the `[perf]` budget.\n\nOnly raised when the "
            "enforcement knob of the perf table is on. The\nbreakdown from `nerl check --timing` shows which stage "
            "grew; a cold cache\n(first run, new checkout) legitimately exceeds the warm budget, so rerun\nbefore "
            "treating it as a regression.");
  EXPECT_EQ(kTool002.help,
            "A bound tool reported a finding that no nerl rule id covers.\n\nThe message starts with `tool/id` (for "
            "example `zizmor/self-repository`).\nMap the tool id to a rule through the stage's `id_map`, or accept "
            "the\nfinding with `nerl:accept TOOL002`. Always Advisory.");
  EXPECT_EQ(kCi007.help,
            "A `run:` script interpolates an expression an attacker can influence.\n\nBound to zizmor "
            "`template-injection`. Pass the value through an `env:` variable and read it as a shell variable instead "
            "of splicing `${{ ... }}` into the script. Raised by a `[[check.tool]]` stage with `parser = "
            "\"zizmor-json-v1\"`.\n\nDeclared here until the quorvel-ci crate owns the CI family; the id and meaning "
            "stay.");
  EXPECT_EQ(kCi014.help,
            "actionlint rejects the workflow syntax, schema, expression or runner label.\n\nBound to actionlint "
            "(every finding kind). Fix the reported line; for a custom self-hosted runner label add it to the "
            "stage's `labels` list. When the tool is outside its `min_version`..`max_version` range the stage "
            "reports one Unresolved `TOOL001` (schema lag) instead. Raised by a `[[check.tool]]` stage with "
            "`parser = \"actionlint-json\"`.\n\nDeclared here until the quorvel-ci crate owns the CI family; the id "
            "and meaning stay.");
}

TEST(EngineRules, ARepeatedRecordFailsValidation) {
  // Takes the registered records and adds a pointer that is already among them. Building the
  // registry does not fail; the duplicate shows up in `validate`. The message names the same
  // module twice because both entries are one record.
  auto records = base::StartupRegistry<rules::RuleDef>::entries();
  records.push_back(&kPerf001);
  const auto error = rules::RuleRegistry::from_records(records).validate();
  ASSERT_FALSE(error.has_value());
  EXPECT_EQ(error.error().display(),
            "duplicate rule id PERF001: declared in `tolv_check::rules` and `tolv_check::rules`");
}

// ---- walk stage -------------------------------------------------------------------------

TEST(WalkStage, ExcludesAreBuiltInThenConfigured) {
  CheckConfig check;
  // A default configuration excludes nothing itself, so this shows the built-in part alone. The
  // state directory's name is a parameter and comes out wrapped in slashes as `/.quorvel/`.
  EXPECT_EQ(walk_excludes(check, ".quorvel"), (std::vector<std::string>{"/.quorvel/", "/target/"}));
  check.exclude = {"gen/**", "*.lock"};
  // Configured globs follow the built-in ones unchanged and in their given order.
  EXPECT_EQ(walk_excludes(check, ".quorvel"),
            (std::vector<std::string>{"/.quorvel/", "/target/", "gen/**", "*.lock"}));
}

TEST(WalkStage, BuildsTheSharedIndexesAndTurnsOverCapFilesIntoRecords) {
  testing::TempDir repo;
  repo.write("a/b/c.rs", "fn c() {}\n");
  repo.write("a/d.rs", "0123456789");  // exactly the cap
  // One byte more than the cap set below. Together with `a/d.rs` it fixes the boundary: 10 bytes
  // are read, 11 are not.
  repo.write("over.txt", "0123456789X");
  // Dropped by the built-in `/target/`, while `gen/out.rs` is dropped by the configured `gen/`.
  // Neither may show up among the files, the directories or the unreadable records.
  repo.write("target/x.rs", "x");
  repo.write("gen/out.rs", "x");
  repo.write("z.md", "# z\n");
  CheckConfig check;
  check.size_cap = 10;
  check.exclude = {"gen/"};
  StageTimings timings;
  // A start value that cannot be the result, so the 3 expected below proves that the stage sets
  // the counter and does not add to it.
  std::uint64_t files = 99;
  // Must exist before the stage runs, or the message checked below would be missed.
  log::LogCapture capture("info");

  auto out = walk_stage(repo.path(), check, ".quorvel", timings, files);
  ASSERT_TRUE(out.has_value());
  std::vector<std::string> paths;
  for (const auto& f : out->files) paths.push_back(f.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"a/b/c.rs", "a/d.rs", "z.md"}));
  // The walked files, the file table, the path ids and the digests must agree by position: the
  // file at index i has `FileId(i)`. Code that looks up one by the index of another depends on
  // this.
  EXPECT_EQ(out->file_table.paths(), paths);
  for (std::uint32_t i = 0; i < paths.size(); ++i) {
    EXPECT_EQ(out->path_ids.at(paths[i]), text::FileId(i));
    EXPECT_EQ(out->path_digests.at(paths[i]), out->files[i].digest.hex());
  }
  // Holds each parent directory of a walked file, so `a/b/c.rs` adds both `a/b` and `a`. The
  // repository root is not listed, though `z.md` lies directly in it.
  EXPECT_EQ(out->directories, (std::unordered_set<std::string>{"a/b", "a"}));
  EXPECT_EQ(files, 3u);
  // A file over the cap gets no id, so a finding about it has nothing to be located at.
  EXPECT_FALSE(out->file_table.find("over.txt").has_value());
  EXPECT_EQ(out->unreadable,
            (std::vector<UnreadableFile>{{"over.txt", "11 bytes exceeds size_cap 10", UnreadReason::Size}}));
  EXPECT_TRUE(capture.contains("file over size_cap; reported as READ001"));
  ASSERT_EQ(timings.entries().size(), 1u);
  EXPECT_EQ(timings.entries()[0].name, "walk");
  // The walk counts towards the time budget that `check_perf001` compares.
  EXPECT_TRUE(timings.entries()[0].budgeted);
}

TEST(WalkStage, ABadGlobIsAWalkErrorAndRecordsNoTiming) {
  testing::TempDir repo;
  repo.write("a.rs", "x");
  CheckConfig check;
  // The bracket is never closed, which makes the glob invalid.
  check.exclude = {"a[b"};
  StageTimings timings;
  std::uint64_t files = 7;
  auto out = walk_stage(repo.path(), check, ".quorvel", timings, files);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().kind, CheckError::Kind::Walk);
  EXPECT_TRUE(out.error().display().starts_with("E-CHECK-WALK: E-WALK-GLOB: invalid exclude glob `a[b`"));
  // A failed walk leaves both output parameters as they were: no timing is recorded and the
  // counter keeps its 7.
  EXPECT_TRUE(timings.empty());
  EXPECT_EQ(files, 7u);
}

TEST(WalkStage, FilesTheWalkCouldNotReadBecomeRecords) {
  // Made by hand, so that an I/O error can be covered without a failing disk.
  const std::vector<walk::UnreadFile> unread = {{"a.rs", walk::ReadFailure::Permission, "Permission denied"},
                                                {"b.rs", walk::ReadFailure::Io, "Input/output error"}};
  const std::vector<UnreadableFile> records = read_failure_records(unread);
  EXPECT_EQ(records, (std::vector<UnreadableFile>{{"a.rs", "Permission denied", UnreadReason::Permission},
                                                  {"b.rs", "Input/output error", UnreadReason::Io}}));
  UnreadableCounts counts;
  // The empty selection admits every rule, and the empty id map leaves the findings unlocated.
  auto found = read001_step(records, {}, {}, counts);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].message, "READ001: file not read (permission: Permission denied); no rule examined it: a.rs");
  // The required reason is what makes such a finding fail the gate under the `Required` policy,
  // even when `fail_on` is `None`.
  EXPECT_EQ(found[0].required, rules::RequiredReason::zero_subjects("READ001"));
  EXPECT_EQ(counts.by_reason, (std::map<std::string, std::uint64_t>{{"io", 1}, {"permission", 1}}));
}

TEST(WalkStage, AFileTheSystemRefusesToReadIsARecord) {
  testing::TempDir repo;
  repo.write("big.txt", "0123456789X");
  repo.write("locked.rs", "x");
  std::filesystem::permissions(repo.path() / "locked.rs", std::filesystem::perms::none);
  // Root may read a file whatever its permission bits say. The file would then be walked normally,
  // so the test is skipped when access succeeds.
  if (::access((repo.path() / "locked.rs").c_str(), R_OK) == 0) GTEST_SKIP() << "root reads every file";
  CheckConfig check;
  check.size_cap = 10;
  StageTimings timings;
  std::uint64_t files = 0;
  auto out = walk_stage(repo.path(), check, ".quorvel", timings, files);
  ASSERT_TRUE(out.has_value());
  // Both ways of not being read meet in one list, the over-cap file first, then the locked one.
  // Neither counts as a walked file, so `files` ends at 0.
  ASSERT_EQ(out->unreadable.size(), 2u);
  EXPECT_EQ(out->unreadable[0].reason, UnreadReason::Size);
  EXPECT_EQ(out->unreadable[1].path, "locked.rs");
  EXPECT_EQ(out->unreadable[1].reason, UnreadReason::Permission);
  EXPECT_EQ(files, 0u);
}

// ---- READ001 ----------------------------------------------------------------------------

TEST(Read001, FindingIsRequiredUnresolvedAndUnlocatedWithoutAWalkedPath) {
  UnreadableCounts counts;
  const std::vector<UnreadableFile> records = {
      {"big.bin", "5000000 bytes exceeds size_cap 4194304", UnreadReason::Size}};
  // The empty id map means that the path was never walked, which leaves the finding without a
  // span.
  auto found = read001_findings(records, true, {}, counts);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].message,
            "READ001: file not read (size: 5000000 bytes exceeds size_cap 4194304); no rule examined it: big.bin");
  EXPECT_EQ(found[0].rule.text(), "READ001");
  EXPECT_EQ(found[0].severity, Severity::Unresolved);
  EXPECT_FALSE(found[0].span.has_value());
  EXPECT_EQ(found[0].required, rules::RequiredReason::zero_subjects("READ001"));
  // The anchor here is `fidelity:` plus the path. `assign_fingerprints` later replaces it with the
  // common formula.
  EXPECT_EQ(found[0].fingerprint, rules::finding_fingerprint("READ001", "fidelity:big.bin", found[0].message));

  // A record whose path was walked is located at the empty range of its id.
  auto located = read001_findings(records, true, {{"big.bin", text::FileId(4)}}, counts);
  // Nothing of the content is known, so the span marks only the file: an empty range at offset 0
  // of id 4.
  EXPECT_EQ(located[0].span, (text::Span{text::FileId(4), text::TextRange::empty_at(0)}));
}

TEST(Read001, StepDropsOpaqueKindsKeepsFirstPerPathAndHonoursTheSelection) {
  // Four records give two findings. `photo.png` goes because of its extension, the second `b.txt`
  // because the first record of a path wins, so its reason stays `size`. The rest is sorted by
  // path, which puts `a.txt` first although it came last.
  const std::vector<UnreadableFile> records = {
      {"b.txt", "20 bytes exceeds size_cap 10", UnreadReason::Size},
      {"photo.png", "30 bytes exceeds size_cap 10", UnreadReason::Size},
      {"b.txt", "denied", UnreadReason::Permission},
      {"a.txt", "denied", UnreadReason::Permission},
  };
  {
    // Captures from the lowest level, so the check for `photo.png` shows that it is not mentioned
    // at any level.
    log::LogCapture capture("trace");
    UnreadableCounts counts;
    auto found = read001_step(records, {}, {}, counts);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].message, "READ001: file not read (permission: denied); no rule examined it: a.txt");
    EXPECT_EQ(found[1].message,
              "READ001: file not read (size: 20 bytes exceeds size_cap 10); no rule examined it: b.txt");
    // Counted after the opaque and repeated records are dropped, so the total matches the findings
    // and not the four inputs.
    EXPECT_EQ(counts.total, 2u);
    EXPECT_EQ(counts.by_reason, (std::map<std::string, std::uint64_t>{{"permission", 1}, {"size", 1}}));
    EXPECT_TRUE(capture.contains("READ001: file not read"));
    EXPECT_FALSE(capture.contains("photo.png"));
  }
  {
    log::LogCapture capture("warn");
    UnreadableCounts counts;
    // A selection of another family removes the findings, but the count and the warning stay. A
    // narrowed run thus still tells that files were not read.
    const std::vector<std::string> sys = {"SYS"};
    EXPECT_TRUE(read001_step(records, sys, {}, counts).empty());
    EXPECT_EQ(counts.total, 2u);
    EXPECT_TRUE(capture.contains("READ001: file not read"));
  }
}

// ---- PROC001 and opaque kinds -----------------------------------------------------------

TEST(OpaqueFileKind, ByExtensionThenByZeroByte) {
  // The content is empty, so the name alone decides. Upper and lower case count the same, and only
  // the last extension matters: `a.tar.gz` is opaque through `gz`.
  for (std::string_view path : {"logo.PNG", "lib.Dylib", "a.tar.gz", "x.woff2", "dir.d/db.sqlite", "w.WASM"}) {
    EXPECT_TRUE(opaque_file_kind(path, {})) << path;
  }
  // `.zip` is a name that starts with a dot and has no extension, `zip/readme` has the word only
  // in its directory, and the last name has a byte before `zip` that is not valid UTF-8. None of
  // them counts as opaque by name.
  for (std::string_view path : {"archive.tar.bz2", ".zip", "README", "notes.txt", "zip/readme", "a.\xFFzip"}) {
    EXPECT_FALSE(opaque_file_kind(path, {})) << path;
  }
  // The length is passed explicitly because a plain C string would end at the zero byte, which is
  // the very byte that makes this content opaque.
  EXPECT_TRUE(opaque_file_kind("notes.txt", std::string_view("a\0b", 3)));
}

TEST(Proc001, FindingsSpanFromTheUseToTheNextLine) {
  testing::TempDir repo;
  // The first two lines take 10 and 20 bytes and the indent 4, so the call starts at 34. It is 30
  // bytes long and the line feed is one more, which gives the end, 65.
  const std::string text = "// line 1\n// 3456789012345678\n    std::process::Command::new(x);\nfn x() {}\n";
  repo.write("crates/cli/src/main.rs", text);
  repo.write("crates/cli/src/tail.rs", "fn a() {}\nstd::process::Command::new(x);");
  // Holds the same call, but `tools` is a declared spawner, so no finding may come from it.
  repo.write("crates/tools/src/lib.rs", "std::process::Command::new(x);\n");
  const std::vector<std::string> spawners = {"tools", "exec"};
  text::FileTable files;
  // Takes an id before the scan, so the findings must carry the ids the table really gives their
  // files and cannot count from zero on their own.
  files.intern_file("first.rs");

  auto found = check_proc001(repo.path(), spawners, files, 4194304);
  ASSERT_EQ(found.size(), 2u);
  // Fixes an order for the checks below, which do not depend on the order the scan returns. `main`
  // and `tail` are then picked by id, because either file may have the lower one.
  std::sort(found.begin(), found.end(), [](const Finding& a, const Finding& b) { return a.span->file < b.span->file; });
  const auto main_id = files.find("crates/cli/src/main.rs");
  const auto tail_id = files.find("crates/cli/src/tail.rs");
  ASSERT_TRUE(main_id && tail_id);
  const Finding& main = found[0].span->file == *main_id ? found[0] : found[1];
  const Finding& tail = found[0].span->file == *tail_id ? found[0] : found[1];
  // The spawners are listed in the order they were declared, not sorted.
  EXPECT_EQ(main.message,
            "`cli` uses a process-spawning API outside tools, exec; spawn through tolv_exec::Runner");
  EXPECT_EQ(main.span->range, text::TextRange(34, 65));
  EXPECT_EQ(main.severity, Severity::Error);
  EXPECT_EQ(main.fingerprint, rules::finding_fingerprint("PROC001", "crates/cli/src/main.rs", main.message));
  // The first line takes 10 bytes and the call 30, and the text ends there at 40.
  EXPECT_EQ(tail.span->range, text::TextRange(10, 40));  // no final line feed: the text's end

  // Sources over the cap are not scanned at all.
  EXPECT_TRUE(check_proc001(repo.path(), spawners, files, 8).empty());
  // Without declared spawners the rule reports nothing, instead of blaming each crate that starts
  // a process.
  EXPECT_TRUE(check_proc001(repo.path(), {}, files, 4194304).empty());
}

// ---- selection and required rules ------------------------------------------------------

TEST(Selection, OnlyAdmitsByExactFamilyOrId) {
  const std::vector<std::string> none, sys = {"SYS"}, sys004 = {"SYS004"};
  // An empty selection admits everything. With entries, one must equal the family or the full id,
  // with the same case: `SYS004` does not admit `SYS005`, and `SYS` does not admit `sys`.
  EXPECT_TRUE(only_admits(none, "READ", "READ001"));
  EXPECT_TRUE(only_admits(sys, "SYS", "SYS005"));
  EXPECT_FALSE(only_admits(sys, "READ", "READ001"));
  EXPECT_TRUE(only_admits(sys004, "SYS", "SYS004"));
  EXPECT_FALSE(only_admits(sys004, "SYS", "SYS005"));
  EXPECT_FALSE(only_admits(sys, "sys", "sys001"));

  std::vector<Finding> findings = {make("SYS001", "a"), make("MDL001", "b"), make("SYS002", "c")};
  // Filters in place and keeps the order, so `c` moves from index 2 to index 1.
  filter_findings_by_selection(findings, sys);
  ASSERT_EQ(findings.size(), 2u);
  EXPECT_EQ(findings[1].message, "c");
}

// These records have static storage because the tests pass them around by pointer. They reach the
// code only through the lists the tests build, so the global registry need not know them.
constexpr rules::RuleDef kSys005{.id = "SYS005", .slug = "s5", .family = "SYS", .product = "quorvel",
                                 .module_path = "tests", .must_measure = true};
constexpr rules::RuleDef kSys006{.id = "SYS006", .slug = "s6", .family = "SYS", .product = "quorvel",
                                 .module_path = "tests", .must_measure = true};
// The id does not parse as a rule id, which exercises the branch that logs the record and goes on.
constexpr rules::RuleDef kBad{.id = "bad", .slug = "bad", .family = "", .product = "quorvel",
                              .module_path = "tests", .must_measure = true};

TEST(MustMeasure, OnlyAnEvaluatedApplicableRuleWithZeroSubjectsIsReported) {
  const std::vector<const rules::RuleDef*> records = {&kBad, &kSys005, &kSys006};
  log::LogCapture capture("trace");
  // Makes SYS006 inapplicable, so a count of zero for it must not become a finding.
  const auto applies = [](std::string_view rule) { return rule != "SYS006"; };

  // SYS005 has three subjects and passes. SYS006 is missing from the counts, which means not
  // evaluated and is only logged; a missing count must not be read as zero.
  EXPECT_TRUE(check_must_measure(records, {{"SYS005", 3}}, applies).empty());
  EXPECT_TRUE(capture.contains("must_measure names an invalid rule id"));
  EXPECT_TRUE(capture.contains("rule not evaluated or not counted; ZeroSubjects not checked"));

  // Now both counts are zero. SYS006 is let off because it does not apply, and SYS005 alone is
  // reported.
  auto found = check_must_measure(records, {{"SYS005", 0}, {"SYS006", 0}}, applies);
  EXPECT_TRUE(capture.contains("must_measure rule not applicable here; no finding"));
  EXPECT_TRUE(capture.contains("must_measure rule examined zero subjects"));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].message,
            "SYS005 examined zero subjects; it is flagged must_measure, so silence is not a pass");
  EXPECT_EQ(found[0].severity, Severity::Unresolved);
  EXPECT_FALSE(found[0].span.has_value());
  EXPECT_EQ(found[0].required, rules::RequiredReason::zero_subjects("SYS005"));
  EXPECT_EQ(found[0].fingerprint, rules::finding_fingerprint("SYS005", "zero-subjects", found[0].message));
  CheckRun run;
  // Moved only after the checks above have read it. A run with default settings must fail on this
  // one finding, since it carries a required reason.
  run.findings = std::move(found);
  EXPECT_TRUE(run.gate_fails());
}

TEST(MustMeasure, RecordsComeFromTheRegistryByProductAndSelection) {
  // The records are given out of order, and the result must be sorted by id. READ001 stays out: it
  // belongs to another product and is not flagged `must_measure`.
  const auto registry = rules::RuleRegistry::from_records({&kSys006, &kRead001, &kSys005});
  const std::vector<std::string> none, sys005 = {"SYS005"};
  EXPECT_EQ(must_measure_records(registry, none), (std::vector<const rules::RuleDef*>{&kSys005, &kSys006}));
  EXPECT_EQ(must_measure_records(registry, sys005), (std::vector<const rules::RuleDef*>{&kSys005}));
}

TEST(AnnotationRequired, MarksOnlyUnreasonedUnresolvedFindingsWithTheExactPrefix) {
  // The first three qualify; the last three each fail one condition in turn: the severity, the
  // reason already set, and the exact case of the prefix.
  std::vector<Finding> findings = {
      make("SYS001", "annotation-required: ABC-12 needs review", Severity::Unresolved),
      make("SYS001", "annotation-required:", Severity::Unresolved),
      make("SYS001", "annotation-required:\u00a0X\u2003y", Severity::Unresolved),
      make("SYS001", "annotation-required: ABC-12", Severity::Warn),
      make("SYS001", "annotation-required: ABC-12", Severity::Unresolved),
      make("SYS001", "Annotation-required: x", Severity::Unresolved),
  };
  // Sets a reason beforehand, to show that marking does not overwrite it.
  findings[4].required = rules::RequiredReason::tool_failed("t");
  mark_annotation_required(findings);
  // Only the first word after the prefix is kept, so `ABC-12 needs review` gives `ABC-12`.
  EXPECT_EQ(findings[0].required, rules::RequiredReason::annotation_required("ABC-12", true));
  EXPECT_EQ(findings[0].required->display(), "annotation-required: ABC-12 (public)");
  // A prefix with nothing after it still marks the finding, with an empty reference.
  EXPECT_EQ(findings[1].required, rules::RequiredReason::annotation_required("", true));
  // The no-break space before `X` and the em space after it both count as white space, so the word
  // is `X` alone.
  EXPECT_EQ(findings[2].required, rules::RequiredReason::annotation_required("X", true));
  EXPECT_FALSE(findings[3].required.has_value());
  EXPECT_EQ(findings[4].required, rules::RequiredReason::tool_failed("t"));
  EXPECT_FALSE(findings[5].required.has_value());
}

// ---- fingerprints and order -------------------------------------------------------------

TEST(FindingsOrder, LocatedByPathStartRuleMessageThenPosition) {
  text::FileTable files;
  const auto a = files.intern_file("a");
  const auto a_rs = files.intern_file("a.rs");
  const auto b_rs = files.intern_file("b.rs");
  auto at = [](text::FileId f, std::uint32_t start) { return text::Span{f, text::TextRange(start, start + 1)}; };
  // The equal pairs, `ZZZ999` at 500 and the unlocated `AAA001`, differ only in severity. Severity
  // is no part of the order, so each pair must keep its input order, `Warn` before `Error`.
  std::vector<Finding> findings = {
      make("AAA001", "unlocated", Severity::Warn),
      make("SYS010", "x", Severity::Warn, at(b_rs, 0)),
      make("SYS002", "x", Severity::Warn, at(b_rs, 0)),
      make("ZZZ999", "m", Severity::Warn, at(a_rs, 500)),
      make("ZZZ999", "m", Severity::Error, at(a_rs, 500)),
      make("ZZZ999", "late", Severity::Warn, at(a, 900)),
      make("AAA001", "unlocated", Severity::Error),
      make("SYS001", "beyond", Severity::Warn, at(text::FileId(77), 3)),
  };
  sort_findings(findings, files);
  std::vector<std::string> order;
  for (const auto& f : findings) {
    order.push_back(std::string(f.rule.text()) + ":" + f.message + ":" + std::string(rules::severity_name(f.severity)));
  }
  // Id 77 is not in the table, so its finding has no path and comes before all known paths. `a` at
  // 900 precedes `a.rs` at 500 because the path is compared before the start. Unlocated findings
  // come last, even with the lowest rule id.
  EXPECT_EQ(order, (std::vector<std::string>{"SYS001:beyond:Warn", "ZZZ999:late:Warn", "ZZZ999:m:Warn",
                                             "ZZZ999:m:Error", "SYS002:x:Warn", "SYS010:x:Warn",
                                             "AAA001:unlocated:Warn", "AAA001:unlocated:Error"}));
}

// The order as plainly stated, with copied texts: the reference for the packed sort.
std::vector<std::size_t> reference_order(const std::vector<Finding>& findings, const text::FileTable& files) {
  // The members stand in the order of comparison, with the index last so that no two keys are
  // equal.
  struct Key {
    bool unlocated;
    // An empty optional compares less than any value, which puts a file id without a path ahead of
    // the known paths.
    std::optional<std::string> path;
    std::optional<std::uint32_t> start;
    std::string rule;
    std::string message;
    std::size_t index;
  };
  std::vector<Key> keys;
  for (std::size_t i = 0; i < findings.size(); ++i) {
    const Finding& f = findings[i];
    Key key{!f.span.has_value(), std::nullopt, std::nullopt, f.rule.str(), f.message, i};
    if (f.span) {
      if (auto path = files.path(f.span->file)) key.path = std::string(*path);
      // Set for each located finding, even when its id has no path, so such findings are still
      // ordered by start among themselves.
      key.start = f.span->range.start();
    }
    keys.push_back(std::move(key));
  }
  std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
    // `std::string` compares as unsigned bytes, so the two bytes of an accented letter sort after
    // `z`. The packed sort must agree with that.
    return std::tie(a.unlocated, a.path, a.start, a.rule, a.message, a.index) <
           std::tie(b.unlocated, b.path, b.start, b.rule, b.message, b.index);
  });
  std::vector<std::size_t> order;
  for (const Key& key : keys) order.push_back(key.index);
  return order;
}

TEST(FindingsOrder, MatchesThePlainOrderOnRandomFindingsWithTies) {
  // Few values per field, so every field decides some pairs and whole keys repeat.
  std::vector<std::string> rule_ids = {"AB001", "AB010", "ABC001", "ABCDEF999", "SYS001", "SYS0010"};
  // Marks where the extra rules will begin, so the rounds with few rules can draw from the first
  // six alone.
  const std::size_t few_rules = rule_ids.size();
  // More rules than the packed keys hold: those runs take the 16-byte keys.
  for (int r = 0; r < 200; ++r) rule_ids.push_back("RRX" + std::to_string(1000 + r).substr(1));
  // Chosen for byte order: a path that begins another, `.` just before `/`, a capital letter
  // before the small ones, and a name that starts above ASCII.
  const char* paths[] = {"a", "a.rs", "a/b", "b", "\xc3\xa9.rs", "z", "A"};
  // Messages sharing eight, nine and sixteen bytes, one a prefix of another, and zero
  // bytes at and inside a chunk's end: the message order reads eight bytes at a time.
  const std::string messages[] = {"", "m", "m ", "m2", "\xc3\xa9", "long message that is not short at all",
                                  "long message", "long messagf", "long message that", "long message\xff",
                                  std::string("long mes\0", 9), std::string("long mes\0\0", 10),
                                  std::string("long mes", 8), std::string("long message\0that", 17)};
  // A xorshift generator with a fixed seed, so each run sees the same findings and a failing round
  // can be repeated. The state must not be zero, since it would then stay zero.
  std::uint64_t x = 0x9e3779b97f4a7c15ull;
  // Returns a number from 0 to n - 1, so `n` must not be 0.
  const auto next = [&x](std::uint64_t n) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x % n;
  };
  for (int round = 0; round < 32; ++round) {
    // Rounds differ in what the keys must hold: from round 20 many rules; some rounds
    // only start 0 (no bits for starts) or no spans at all.
    const bool many_rules = round >= 20;
    // True in rounds 4, 9, 14 and so on; the next flag is true in rounds 6, 13, 20 and 27. Round
    // 20 therefore combines many rules with no spans.
    const bool zero_starts = round % 5 == 4;
    const bool unlocated_only = round % 7 == 6;
    text::FileTable files;
    // Interned in a shuffled order, so ids do not follow the paths' order.
    for (std::size_t i = 0; i < std::size(paths); ++i) files.intern_file(paths[(i + round) % std::size(paths)]);
    std::vector<Finding> findings;
    // Two findings in the first round, 300 to 599 in rounds with many rules, otherwise 1 to 600.
    // The lower bound of 300 leaves room to name each of the 200 extra rules once.
    const std::size_t count = round == 0 ? 2 : many_rules ? 300 + next(300) : 1 + next(600);
    for (std::size_t i = 0; i < count; ++i) {
      // Many-rule runs name every extra rule at least once, then draw from all.
      const std::string& rule = many_rules && i < rule_ids.size() - few_rules ? rule_ids[few_rules + i]
                                : rule_ids[next(many_rules ? rule_ids.size() : few_rules)];
      // Must come before `make`, which dereferences the parse result. A skipped id adds no
      // finding, so the position is taken from `findings.size()` and not from `i`.
      if (!rules::parse_rule_id(rule)) continue;
      Finding f = make(rule, messages[next(std::size(messages))]);
      // About one finding in four stays unlocated, so both groups meet in one sort.
      if (!unlocated_only && next(4) != 0) {
        // Ids 0..6 are in the table, 7 and 40 are not.
        const std::uint32_t ids[] = {0, 1, 2, 3, 4, 5, 6, 7, 40};
        // About a third of the starts are the two greatest 32-bit values, the others 0 to 3. This
        // forces the keys to hold full-width starts while small values still repeat. The range is
        // empty because `start + 1` would wrap at the greatest value.
        auto start = static_cast<std::uint32_t>(next(3) == 0 ? 0xffffffffu - next(2) : next(4));
        if (zero_starts) start = 0;
        f.span = text::Span{text::FileId(ids[next(std::size(ids))]), text::TextRange(start, start)};
      }
      // The original position rides in the fingerprint, which the order never reads.
      f.fingerprint.bytes[0] = static_cast<std::uint8_t>(findings.size() & 0xff);
      // Two bytes, low byte first: position 300 is stored as 44 and 1, since 1 * 256 + 44 = 300.
      // That is enough for the 600 findings a round can have.
      f.fingerprint.bytes[1] = static_cast<std::uint8_t>(findings.size() >> 8);
      findings.push_back(std::move(f));
    }
    // Computed first, because `sort_findings` reorders the same vector in place and the reference
    // needs the original positions.
    const std::vector<std::size_t> expected = reference_order(findings, files);
    sort_findings(findings, files);
    std::vector<std::size_t> order;
    for (const Finding& f : findings) order.push_back(f.fingerprint.bytes[0] | (std::size_t{f.fingerprint.bytes[1]} << 8));
    // Stops at the first round that differs, so its number in the message is the one to look at.
    ASSERT_EQ(order, expected) << "round " << round;
  }
}

TEST(FindingsOrder, FinalFingerprintsUseThePathOrNothing) {
  text::FileTable files;
  const auto src = files.intern_file("src/a.rs");
  std::vector<Finding> findings = {make("SYS001", "at 12", Severity::Warn, text::Span{src, text::TextRange(1, 2)})};
  // A deliberately different anchor, so the check below can tell a recomputed fingerprint from one
  // left alone.
  findings[0].fingerprint = rules::finding_fingerprint("SYS001", "elsewhere", "at 12");
  PerfConfig perf{.enforce = true, .budget_ms = 1};
  StageTimings timings;
  // One second against a budget of 1 ms, so PERF001 is sure to be raised and its result can be
  // dereferenced.
  timings.record("walk", 1, 0, true);
  findings.push_back(*check_perf001(perf, timings, {}));
  EXPECT_EQ(findings[1].fingerprint, rules::finding_fingerprint("PERF001", "budget", findings[1].message));

  // Replaces the fingerprints in place: a located finding is anchored at its path, an unlocated
  // one at the empty string. PERF001 thus loses its own anchor, `budget`.
  assign_fingerprints(findings, files);
  EXPECT_EQ(findings[0].fingerprint, rules::finding_fingerprint("SYS001", "src/a.rs", "at 12"));
  EXPECT_EQ(findings[1].fingerprint, rules::finding_fingerprint("PERF001", "", findings[1].message));

  // Suppressed findings get the same formula, so a rule's own anchor never reaches a
  // document (a finding read from the cache could not have kept it).
  std::vector<SuppressedFinding> suppressed = {
      {make("MDL005", "node owns nothing", Severity::Warn, text::Span{src, text::TextRange(3, 4)}), "e1"}};
  suppressed[0].finding.fingerprint = rules::finding_fingerprint("MDL005", "node:payments", "node owns nothing");
  assign_fingerprints(suppressed, files);
  EXPECT_EQ(suppressed[0].finding.fingerprint, rules::finding_fingerprint("MDL005", "src/a.rs", "node owns nothing"));
  // Only the fingerprint changes; the link to the exception stays.
  EXPECT_EQ(suppressed[0].exception, "e1");
}

TEST(FindingsOrder, IdentityKeyJoinsRulePathStartAndMessage) {
  text::FileTable files;
  const auto src = files.intern_file("src/a.rs");
  // The message comes last and is not escaped, so a `|` inside it stays as it is.
  EXPECT_EQ(finding_identity_key(make("SYS001", "m|x", Severity::Warn, text::Span{src, text::TextRange(7, 9)}), files),
            "SYS001|src/a.rs|7|m|x");
  // Without a span the path is empty and the start is 0. An id the table does not know, as in the
  // next check, also gives an empty path but keeps its start, 4.
  EXPECT_EQ(finding_identity_key(make("PERF001", "m"), files), "PERF001||0|m");
  EXPECT_EQ(finding_identity_key(make("SYS001", "m", Severity::Warn, text::Span{text::FileId(9), text::TextRange(4, 4)}),
                                 files),
            "SYS001||4|m");
}

// ---- timings, PERF001 and the gate ------------------------------------------------------

TEST(StageTimings, MillisecondsRoundDownAndSaturate) {
  // 1 s and 999999999 ns are just under 2000 ms, and the fraction is cut off, not rounded.
  EXPECT_EQ(duration_ms(1, 999999999), 1999u);
  EXPECT_EQ(duration_ms(0, 999999), 0u);
  // The greatest 64-bit number of milliseconds is 18446744073709551 s and 615 ms, so this input
  // reaches it exactly. One millisecond more, or the next full second, must stay at that value
  // instead of wrapping to a small one.
  EXPECT_EQ(duration_ms(18446744073709551ull, 615000000), 18446744073709551615ull);
  EXPECT_EQ(duration_ms(18446744073709551ull, 616000000), 18446744073709551615ull);
  EXPECT_EQ(duration_ms(18446744073709552ull, 0), 18446744073709551615ull);

  log::LogCapture capture("debug");
  StageTimings timings;
  timings.record("walk", 1, 500000000, true);
  timings.record("zizmor", 9, 0, false);
  // The same name again, given as a duration this time. Entries are not merged, but both count:
  // 1500 + 20 gives the 1520 below.
  timings.record("walk", std::chrono::milliseconds(20), true);
  EXPECT_EQ(timings.budgeted_ms(), 1520u);
  EXPECT_EQ(timings.tools_ms(), 9000u);
  EXPECT_TRUE(capture.contains("stage finished"));
  EXPECT_EQ(timings.entries()[1].to_json().dump(), R"({"name":"zizmor","ms":9000,"budgeted":false})");
}

TEST(Perf001, NamesTheSlowestBudgetedStage) {
  // The comparison uses budgeted stages only: 1500 + 700 + 10 = 2210 ms. The 9 s of `zizmor`
  // neither add to the sum nor make it the slowest stage.
  PerfConfig perf{.enforce = true, .budget_ms = 2000};
  StageTimings timings;
  timings.record("walk", 1, 500000000, true);
  timings.record("file-rules", 0, 700000000, true);
  timings.record("exceptions", 0, 10000000, true);
  timings.record("zizmor", 9, 0, false);
  auto found = check_perf001(perf, timings, {});
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->message,
            "built-in stages took 2210 ms, over the 2000 ms budget; slowest stage `walk` took 1500 ms");
  EXPECT_EQ(found->severity, Severity::Warn);
  EXPECT_FALSE(found->span.has_value());
  EXPECT_FALSE(found->required.has_value());

  const std::vector<std::string> sys = {"SYS"}, perf_family = {"PERF"};
  // The rule obeys the selection like any other, so a run narrowed to `SYS` raises nothing even
  // when over budget.
  EXPECT_FALSE(check_perf001(perf, timings, sys).has_value());
  EXPECT_TRUE(check_perf001(perf, timings, perf_family).has_value());
  // Far over a budget of 1 ms, yet silent, because `enforce` is off.
  EXPECT_FALSE(check_perf001(PerfConfig{.enforce = false, .budget_ms = 1}, timings, {}).has_value());
  EXPECT_FALSE(check_perf001(perf, StageTimings{}, {}).has_value());

  StageTimings equal;
  // Exactly 2000 ms is within the budget; only more than that is reported.
  equal.record("walk", 2, 0, true);
  EXPECT_FALSE(check_perf001(perf, equal, {}).has_value());

  StageTimings tie;
  // Both stages take 1100 ms and `binding` is recorded second, yet the message names it, so the
  // first recorded stage does not win a tie.
  tie.record("walk", 1, 100000000, true);
  tie.record("binding", 1, 100000000, true);
  EXPECT_EQ(check_perf001(perf, tie, {})->message,
            "built-in stages took 2200 ms, over the 2000 ms budget; slowest stage `binding` took 1100 ms");
}

TEST(Gate, FailOnAndUnresolvedPolicyMatrix) {
  using diagnostics::UnresolvedPolicy;
  Finding advisory = make("SYS001", "a", Severity::Advisory);
  Finding error = make("SYS001", "e", Severity::Error);
  Finding unresolved = make("SYS001", "u", Severity::Unresolved);
  // Differs from `unresolved` in carrying a required reason, which is what separates the policies
  // `Required` and `All`.
  Finding required = make("SYS001", "r", Severity::Unresolved);
  required.required = rules::RequiredReason::zero_subjects("SYS001");
  struct Case {
    FailOn fail_on;
    UnresolvedPolicy policy;
    std::vector<Finding> findings;
    bool fails;
  };
  // The two settings act apart. `fail_on` sets the lowest severity that fails, so `Warn` lets an
  // advisory pass. The policy judges unresolved findings: `Required` fails only those with a
  // reason, `All` each of them, `Never` none, even a required one. With `None` a required finding
  // therefore still fails the run.
  const std::vector<Case> cases = {
      {FailOn::None, UnresolvedPolicy::Required, {error}, false},
      {FailOn::None, UnresolvedPolicy::Required, {required}, true},
      {FailOn::None, UnresolvedPolicy::All, {unresolved}, true},
      {FailOn::Warn, UnresolvedPolicy::Required, {advisory}, false},
      {FailOn::Warn, UnresolvedPolicy::Required, {advisory, unresolved}, false},
      {FailOn::Advisory, UnresolvedPolicy::Never, {advisory}, true},
      {FailOn::Error, UnresolvedPolicy::Never, {required}, false},
      {FailOn::Error, UnresolvedPolicy::Never, {error}, true},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    CheckRun run;
    run.fail_on = cases[i].fail_on;
    run.unresolved_policy = cases[i].policy;
    run.findings = cases[i].findings;
    // Added to each run to show that suppressed findings do not reach the gate; otherwise the
    // passing cases under `Warn` and `Error` would fail on this error.
    run.suppressed.push_back({error, "0123456789abcdef"});
    EXPECT_EQ(run.gate_fails(), cases[i].fails) << "case " << i;
  }
  // Three of the four are unresolved, but only the two with a reason are counted.
  EXPECT_EQ(count_required_unresolved(std::vector<Finding>{required, unresolved, error, required}), 2u);
}

}  // namespace
}  // namespace tolv::check
