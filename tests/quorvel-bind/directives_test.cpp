/*
 * Checks which quorvel:binds directives scan_binds_directives finds in comments and what each is
 * attached to. The helper scan writes the given files to a temporary directory, folds them and
 * scans the fold, so these tests cover both stages together. Records are flattened to one line of
 * text for comparison, while byte ranges are checked separately. Log captures show why a marker
 * gave no record.
 */
#include "quorvel/bind/directives.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "tolv/log/receiver.hpp"
#include "bind_fixture.hpp"
#include "tolv/walk/lang_tag.hpp"

namespace quorvel::bind {
namespace {

// Far above the size of these files, so none is left out for being too big.
constexpr std::uint64_t kCap = 1 << 20;

using fixture::walked_file;

// Writes the files, folds them all and scans the fold.
std::vector<BindsDirective> scan(const std::map<std::string, std::string>& files,
                                 const std::vector<std::string>& missing = {}) {
  // Lives for this call alone, so folding and scanning both have to be done before the return.
  tolv::testing::TempDir dir;
  std::vector<tolv::walk::WalkedFile> walk;
  // A std::map yields its paths in ascending byte order, so upper-case names such as CI.YAML come
  // before lower-case ones.
  for (const auto& [path, text] : files) {
    dir.write(path, text);
    walk.push_back(walked_file(path));
  }
  // These paths are walked but not written, so the fold meets files it cannot read.
  for (const std::string& path : missing) walk.push_back(walked_file(path));
  return scan_binds_directives(fold_code_for_binding(dir.path(), walk, kCap));
}

// An absent role or via is shown as a dash. The start and end offsets are left out, so a test that
// cares about them has to check them itself.
std::string describe(const BindsDirective& d) {
  return d.file + " " + d.attached_to + " " + d.operand + " role=" + d.role.value_or("-") +
         " via=" + d.via.value_or("-");
}

// Keeps the order of the records, so comparing the lists checks source order and duplicates as
// well.
std::vector<std::string> describe(const std::vector<BindsDirective>& records) {
  std::vector<std::string> out;
  for (const BindsDirective& d : records) out.push_back(describe(d));
  return out;
}

TEST(ScanBindsDirectives, RecordsCarryTheirAttachmentOperandRoleAndVia) {
  // The first directive stands before the heading and belongs to the whole file. The other two
  // follow the heading Setup and attach to its anchor, docs/g.md#setup.
  const std::string guide =
      "<!-- quorvel:binds design:node/docs -->\n\n# Setup\n\n"
      "<!-- quorvel:binds design:flow/f role=producer via=http -->\n"
      "<!-- quorvel:binds src/b.rs::render -->\n";
  const std::vector<BindsDirective> records = scan({{"docs/g.md", guide}});
  EXPECT_EQ(describe(records), (std::vector<std::string>{
                                   "docs/g.md docs/g.md design:node/docs role=- via=-",
                                   "docs/g.md docs/g.md#setup design:flow/f role=producer via=http",
                                   "docs/g.md docs/g.md#setup src/b.rs::render role=- via=-",
                               }));
  // Guards the indexing below, since a failed comparison above does not stop the test.
  ASSERT_EQ(records.size(), 3u);
  // The whole-file directive is attached to the file itself.
  EXPECT_EQ(records[0].attached_to, records[0].file);
  // Searching with design:flow skips the first directive, whose operand begins with design:node.
  // The comment opener and its space are five characters, so the start may lie on the opener or on
  // the marker after it.
  const std::size_t at = guide.find("<!-- quorvel:binds design:flow");
  EXPECT_LE(records[1].start, at + 5);
  // The range must not be empty and must end within the text.
  EXPECT_GT(records[1].end, records[1].start);
  EXPECT_LE(records[1].end, guide.size());
}

TEST(ScanBindsDirectives, ARustDirectiveAttachesToTheFunctionBelowItWhateverTheExtensionsCase) {
  // The extension .RS is recognised as Rust, while the path keeps its spelling in both the file
  // and the attachment. The operand of the second directive names another file and is carried over
  // as written.
  const std::vector<BindsDirective> records =
      scan({{"src/A.RS", "// quorvel:binds design:node/a role=ref via=ffi\nfn run() {}\n"},
            {"src/b.rs", "// quorvel:binds crates/a/src/lib.rs::f\nfn go() {}\n"}});
  EXPECT_EQ(describe(records), (std::vector<std::string>{
                                   "src/A.RS src/A.RS::run design:node/a role=ref via=ffi",
                                   "src/b.rs src/b.rs::go crates/a/src/lib.rs::f role=- via=-",
                               }));
}

TEST(ScanBindsDirectives, OnlyQuorvelBindsWithAnOperandInCommentsIsKept) {
  // The debug level takes in the finding for c.yaml as well as the summary line.
  tolv::log::LogCapture capture("debug");
  const std::vector<BindsDirective> records = scan({
      // Two identical directives give two records, in source order.
      {"a.yaml", "# quorvel:binds design:node/a\n# quorvel:binds design:node/a\nkey: 1\n"},
      // The marker in a string is no comment; a nerl directive is not seen.
      {"b.yaml", "name: \"quorvel:binds design:node/b\"\n# nerl:pure\n# quorvel:binds design:node/c\n"},
      // No operand: no record.
      {"c.yaml", "# quorvel:binds\nkey: 1\n"},
      {"d.yaml", "note: \"quorvel:binds design:node/d\"\n"},
  });
  // In a.yaml the directives attach to the key below them. In b.yaml nothing follows the last
  // comment, so its directive falls back to the file.
  EXPECT_EQ(describe(records), (std::vector<std::string>{
                                   "a.yaml a.yaml::key design:node/a role=- via=-",
                                   "a.yaml a.yaml::key design:node/a role=- via=-",
                                   "b.yaml b.yaml design:node/c role=- via=-",
                               }));
  // Two from a.yaml, one from b.yaml, and none from c.yaml or d.yaml.
  EXPECT_TRUE(capture.contains("quorvel_bind::directives: quorvel:binds directives found directives=3"))
      << capture.text();
  // A directive without an operand is dropped from the records but leaves this line in the log, so
  // the omission can be traced.
  EXPECT_TRUE(capture.contains("quorvel_bind::directives: directive scan finding path=\"c.yaml\""))
      << capture.text();
}

TEST(ScanBindsDirectives, UpperCaseExtensionsScanAndFilesWithoutAScannerOrTextGiveNothing) {
  tolv::log::LogCapture capture("debug");
  const std::vector<BindsDirective> records = scan(
      {
          {"CI.YAML", "# quorvel:binds design:node/ci\n"},
          {"design/m.qvrl", "quorvel = \"2\";\n// quorvel:binds src/a.rs\nnode a { }\n"},
          {"notes.txt", "quorvel:binds design:node/a\n"},
      },
      {"gone.md"});
  // Of the four walked paths just one gives a record: the model file has no comment scanner,
  // notes.txt is not read, and gone.md does not exist.
  EXPECT_EQ(describe(records), (std::vector<std::string>{"CI.YAML CI.YAML design:node/ci role=- via=-"}));
  // The marker in the model file was seen in its text, yet without a scanner it cannot be told
  // whether it stands in a comment, so it is logged and not recorded.
  EXPECT_TRUE(capture.contains("quorvel:binds in a language with no comment scanner path=\"design/m.qvrl\""))
      << capture.text();
  // A file no adapter serves is never read, so its marker is never seen.
  EXPECT_FALSE(capture.contains("no comment scanner path=\"notes.txt\"")) << capture.text();
  EXPECT_TRUE(capture.contains("quorvel:binds directives found directives=1")) << capture.text();
}

TEST(ScanBindsDirectives, AnEmptyFoldLogsZero) {
  tolv::log::LogCapture capture("info");
  // The fold is default-constructed and no file is read, so the summary line with zero comes from
  // the scan itself.
  EXPECT_TRUE(scan_binds_directives(CodeFold{}).empty());
  EXPECT_TRUE(capture.contains("quorvel:binds directives found directives=0")) << capture.text();
}

}  // namespace
}  // namespace quorvel::bind
