/*
 * Drives the steps of a check run that touch the disk: walking the product, reading its model
 * files, counting languages, and binding the model for an acknowledgement. Each test builds a
 * small repository in a temporary directory and rewrites `quorvel.toml` between calls, so every
 * call reads its settings afresh. Where a step skips something without failing, the log is
 * captured and its text checked, because the result alone wouldn't show why an entry is absent.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "quorvel/check/lib.hpp"
#include "support/temp_dir.hpp"
#include "tolv/log/receiver.hpp"

namespace quorvel::check {
namespace {

namespace fs = std::filesystem;

// Makes a walk entry by hand, with size 0 and an empty last field, so that a test can name a path
// the walk didn't deliver.
tolv::walk::WalkedFile listed(std::string path) {
  return tolv::walk::WalkedFile{std::move(path), tolv::walk::LangTag::other("qvrl"), 0, {}};
}

// Keeps the order of the walk, so comparing the paths also checks the sorting.
std::vector<std::string> paths_of(const std::vector<tolv::walk::WalkedFile>& files) {
  std::vector<std::string> out;
  for (const auto& f : files) out.push_back(f.path);
  return out;
}

TEST(WalkProduct, StateDirectoryTargetAndConfiguredExcludesAreNotWalked) {
  const tolv::testing::TempDir dir;
  dir.write("quorvel.toml", "[check]\nexclude = [\"gen/**\"]\n");
  dir.write("src/a.rs", "fn a() {}\n");
  dir.write("target/debug/x.rs", "x");
  dir.write("src/target/y.rs", "y");
  dir.write(".quorvel/telemetry.jsonl", "{}");
  dir.write("gen/out.rs", "z");
  auto walked = walk_product(dir.path());
  ASSERT_TRUE(walked) << walked.error().display();
  // Only the `target` directory at the root is left out; `src/target` is ordinary source and
  // stays. The settings file itself is walked as well.
  EXPECT_EQ(paths_of(*walked), (std::vector<std::string>{"quorvel.toml", "src/a.rs", "src/target/y.rs"}));

  // Replaces the whole file, so the exclude is gone too. A file of 11 bytes is one over the cap of
  // 10 and is left out without an error.
  dir.write("quorvel.toml", "[check]\nsize_cap = 10\n");
  dir.write("big.txt", std::string(11, 'b'));
  walked = walk_product(dir.path());
  ASSERT_TRUE(walked);
  for (const auto& f : *walked) EXPECT_NE(f.path, "big.txt");
}

TEST(WalkProduct, ABadTableIsConfigAndABadGlobIsWalk) {
  const tolv::testing::TempDir dir;
  dir.write("quorvel.toml", "[check]\nsize_cap = -1\n");
  auto bad_table = walk_product(dir.path());
  ASSERT_FALSE(bad_table);
  EXPECT_EQ(bad_table.error().kind, CheckError::Kind::Config);
  // `a[` is a valid string, so the table loads; it fails only when compiled as a glob. That is why
  // the kind changes from `Config` to `Walk`.
  dir.write("quorvel.toml", "[check]\nexclude = [\"a[\"]\n");
  auto bad_glob = walk_product(dir.path());
  ASSERT_FALSE(bad_glob);
  EXPECT_EQ(bad_glob.error().kind, CheckError::Kind::Walk);
  // `rfind` with position 0 can match only at the very start, so this is a prefix test; the text
  // after the backtick is left open.
  EXPECT_EQ(bad_glob.error().display().rfind("E-CHECK-WALK: E-WALK-GLOB: invalid exclude glob `", 0), 0u);
}

TEST(ReadModelFiles, TheSuffixIsExactAndUnreadableFilesAreSkippedWithAWarning) {
  const tolv::testing::TempDir dir;
  dir.write("design/model.qvrl", "quorvel = \"2\";\n");
  dir.write("design/X.QVRL", "quorvel = \"2\";\n");
  dir.write(".qvrl", "q");
  dir.write("design/grown.qvrl", "quorvel = \"2\";\n");
  dir.write("notes.md", "# x\n");
  auto walked = walk_product(dir.path());
  ASSERT_TRUE(walked);
  // After the walk: one file grows past the cap, one becomes unreadable.
  dir.write("design/grown.qvrl", std::string(100, 'x'));
  dir.write("design/gone.qvrl", "");
  // The file was written after the walk, so its entry is added by hand; removing the file next
  // leaves a listed path with nothing behind it.
  walked->push_back(listed("design/gone.qvrl"));
  fs::remove(dir.path() / "design/gone.qvrl");

  tolv::log::LogCapture capture("debug");
  // `grown.qvrl` had 15 bytes when it was walked and has 100 now. With a cap of 50 it is skipped,
  // so the limit applies to what is read, not to the size seen by the walk.
  const model::ModelFiles files = read_model_files(dir.path(), *walked, {"design/model.qvrl"}, 50);
  std::vector<std::string> read;
  for (const auto& [path, bytes] : files.files) read.push_back(path);
  // A file named just `.qvrl` has the suffix and is read; `X.QVRL` doesn't match because case
  // counts here.
  EXPECT_EQ(read, (std::vector<std::string>{".qvrl", "design/model.qvrl"}));
  // The path set covers all walked entries, including those that weren't read, so a skipped file
  // still counts as present.
  EXPECT_EQ(files.walked_paths->size(), walked->size());
  EXPECT_TRUE(files.roots_declared);
  EXPECT_TRUE(capture.contains("quorvel_check: model file unreadable; skipped path=\"design/gone.qvrl\""))
      << capture.text();
  EXPECT_TRUE(capture.contains("model file unreadable; skipped path=\"design/grown.qvrl\""));
  EXPECT_TRUE(capture.contains("quorvel_check: model roots declared roots=\"[\\\"design/model.qvrl\\\"]\" files=2"))
      << capture.text();

  tolv::log::LogCapture none("info");
  // An empty root list still counts as declared, which keeps "no roots wanted" apart from "roots
  // never set".
  const model::ModelFiles empty = read_model_files(dir.path(), {}, {}, 50);
  EXPECT_TRUE(empty.roots_declared);
  EXPECT_TRUE(empty.roots.empty());
  EXPECT_TRUE(none.contains("model roots declared roots=\"[]\" files=0")) << none.text();
}

TEST(ReadModelFiles, AFifoInPlaceOfAModelFileIsNeverBlockedOn) {
  const tolv::testing::TempDir dir;
  fs::create_directories(dir.path() / "design");
  // Opening a FIFO for reading normally waits until a writer opens it, and no writer ever comes
  // here. A plain blocking open would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo((dir.path() / "design/pipe.qvrl").c_str(), 0600), 0);
  const model::ModelFiles files = read_model_files(dir.path(), {listed("design/pipe.qvrl")}, {}, 1024);
  EXPECT_TRUE(files.files.empty());
}

TEST(LanguageInventory, CountsPerAdapterAndListsModelFilesInByteOrder) {
  const tolv::testing::TempDir dir;
  auto empty = language_inventory(dir.path());
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, LanguageInventory{});
  dir.write("b.qvrl", "quorvel = \"2\";\n");
  dir.write("A.QVRL", "quorvel = \"2\";\n");
  dir.write("src/a.rs", "fn a() {}\n");
  dir.write("README.md", "# r\n");
  dir.write("data.bin", "\x01");
  auto inventory = language_inventory(dir.path());
  ASSERT_TRUE(inventory);
  // The inventory ignores the case of the suffix: `A.QVRL` is counted and listed here, whereas
  // `read_model_files` passes such a name over.
  EXPECT_EQ(inventory->by_adapter.at("qvrl"), 2u);
  EXPECT_EQ(inventory->by_adapter.at("rust"), 1u);
  EXPECT_EQ(inventory->by_adapter.at("markdown"), 1u);
  EXPECT_EQ(inventory->by_adapter.at("opaque"), 1u);
  // Byte order puts the capital A (0x41) before the small b (0x62).
  EXPECT_EQ(inventory->model_files, (std::vector<std::string>{"A.QVRL", "b.qvrl"}));
}

TEST(BindForAck, ABadQuorvelTableIsConfigAndABadCheckTableStopsBeforeTheWalk) {
  const tolv::testing::TempDir dir;
  dir.write("quorvel.toml", "[quorvel]\nstrict = \"yes\"\n");
  auto bad_quorvel = bind_for_ack(dir.path());
  ASSERT_FALSE(bad_quorvel);
  EXPECT_EQ(bad_quorvel.error().kind, CheckError::Kind::Config);
  EXPECT_TRUE(bad_quorvel.error().display().starts_with("E-CHECK-CONFIG: ")) << bad_quorvel.error().display();

  // Both tables are bad now, and both would give the kind `Config`, so only the message can tell
  // which one was read first.
  dir.write("quorvel.toml", "[check]\nsize_cap = -1\n[quorvel]\nstrict = \"yes\"\n");
  auto bad_check = bind_for_ack(dir.path());
  ASSERT_FALSE(bad_check);
  EXPECT_EQ(bad_check.error().kind, CheckError::Kind::Config);
  // The search is for lower-case "check"; the upper-case code `E-CHECK-CONFIG` at the start of the
  // text can't satisfy it by accident.
  EXPECT_NE(bad_check.error().display().find("check"), std::string::npos) << bad_check.error().display();
}

TEST(BindForAck, BindsTheDeclaredModelUnderTheSizeCapWithoutTheResultCache) {
  const tolv::testing::TempDir dir;
  dir.write("quorvel.toml", "[quorvel]\nmodels = [\"design/model.qvrl\"]\n");
  dir.write("design/model.qvrl", "quorvel = \"2\";\nnode app { owns \"src/**\"; }\n");
  dir.write("src/lib.rs", "pub fn run() {}\n");
  dir.write("quorvel.lock", "version = 3\ndigest_scheme = 2\n");
  auto bound = bind_for_ack(dir.path());
  ASSERT_TRUE(bound) << bound.error().display();
  // The model has an entity, so the unreadable lock is reported.
  std::size_t lock_findings = 0;
  // Counted instead of searched for, so that a lock reported twice fails as well.
  for (const auto& finding : bound->findings) lock_findings += finding.rule == "SYS007" ? 1 : 0;
  EXPECT_EQ(lock_findings, 1u);
  EXPECT_FALSE(bound->not_applicable.contains("SYS001"));
  // Binding must leave no state directory behind in the repository.
  EXPECT_FALSE(fs::exists(dir.path() / ".quorvel"));

  // Under a size cap smaller than the model file the model is not read: no entities.
  dir.write("quorvel.toml", "[check]\nsize_cap = 20\n[quorvel]\nmodels = [\"design/model.qvrl\"]\n");
  tolv::log::LogCapture capture("info");
  // The model file has 43 bytes, over the cap of 20. The lock is unchanged, yet its finding
  // disappears, because binding is skipped when there are no entities; `SYS001` is then listed as
  // not applicable, and the call still succeeds.
  auto capped = bind_for_ack(dir.path());
  ASSERT_TRUE(capped) << capped.error().display();
  EXPECT_TRUE(capped->findings.empty());
  EXPECT_TRUE(capped->not_applicable.contains("SYS001"));
  EXPECT_TRUE(capture.contains("no model entities; binding skipped")) << capture.text();
}

}  // namespace
}  // namespace quorvel::check
