/*
 * Runs fold_code_for_binding over small files in a temporary directory and checks the CodeFold it
 * returns: the folds, the walked files beside them, and the path index into both. The tests write
 * the files first, then list them as walked files, then fold, and some list paths that were not
 * written to see how a missing file is treated. The last test leaves the disk out and hands
 * fold_unresolved_reason terms built node by node, so that adapter, fidelity and tree shape can be
 * varied separately.
 */
#include "quorvel/bind/code.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tbb/task_arena.h>

#include <filesystem>
#include <string>
#include <vector>

#include "quorvel/bind/live.hpp"
#include "support/temp_dir.hpp"
#include "tolv/ir/term.hpp"
#include "tolv/log/receiver.hpp"
#include "tolv/walk/lang_tag.hpp"

namespace quorvel::bind {
namespace {

// The search resumes one character after each hit, so overlapping matches count: \"aa\" occurs
// twice in \"aaa\".
std::size_t count_of(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// The tag is computed before the path is moved into the result; the other way round it would be
// read from a moved-from string. The file need not exist.
tolv::walk::WalkedFile walked(std::string path) {
  tolv::walk::LangTag lang = tolv::walk::lang_tag_of_path(path);
  return tolv::walk::WalkedFile{std::move(path), std::move(lang), 0, {}};
}

// 1,048,576, far above the size of these fixtures, so the cap plays no part where it is passed.
// The test of unreadable files passes 100 instead.
constexpr std::uint64_t kCap = 1 << 20;

// Keeps the order of the folds and does not sort, so comparing the result also checks their order.
std::vector<std::string> paths_of(const CodeFold& fold) {
  std::vector<std::string> out;
  for (const FoldedFile& f : fold.folds) out.push_back(f.path);
  return out;
}

TEST(CodeFold, FilesComeInPathOrderOncePerFileAndEqualAtOneAndManyThreads) {
  tolv::testing::TempDir dir;
  dir.write("docs/b.md", "# Setup\n\nRun it.\n");
  dir.write("ci/a.yaml", "name: \"mentions quorvel:binds in a string\"\non: push\n");
  dir.write("docs/a.md", "# Intro\n\nplain.\n");
  // The marker is the entire file, with no newline after it, which covers a match that ends
  // exactly at the end of the text.
  dir.write("exact.md", "quorvel:binds");
  // The opaque file does not exist: it must never be read.
  const std::vector<tolv::walk::WalkedFile> files = {walked("docs/b.md"), walked("tools/blob.bin"),
                                                     walked("exact.md"), walked("ci/a.yaml"), walked("docs/a.md")};
  // Spans both runs below, so an empty capture shows that neither warned, not even about the blob
  // that is not on disk.
  tolv::log::LogCapture capture("warn");
  const CodeFold many = fold_code_for_binding(dir.path(), files, kCap);
  CodeFold one;
  // An arena of one thread limits the parallel work inside the call to that thread. The first run
  // uses the default arena, and the comparison below shows that the result does not depend on
  // scheduling.
  tbb::task_arena arena(1);
  arena.execute([&] { one = fold_code_for_binding(dir.path(), files, kCap); });
  EXPECT_TRUE(capture.text().empty()) << capture.text();

  // Ascending path order, unlike the order of the walk above, which starts with docs/b.md.
  const std::vector<std::string> order = {"ci/a.yaml", "docs/a.md", "docs/b.md", "exact.md", "tools/blob.bin"};
  EXPECT_EQ(paths_of(many), order);
  ASSERT_EQ(many.files.size(), order.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    EXPECT_EQ(many.files[i].path, order[i]);
    // The index gives the position in files, and the checks further down use the same number for
    // folds, so both vectors must stay aligned.
    EXPECT_EQ(many.by_path.at(order[i]), i);
  }
  // Together with the lookups in the loop, the equal size rules out stray entries in the index.
  EXPECT_EQ(many.by_path.size(), order.size());
  ASSERT_EQ(one.folds.size(), many.folds.size());
  for (std::size_t i = 0; i < many.folds.size(); ++i) {
    const FoldedFile& a = one.folds[i];
    const FoldedFile& b = many.folds[i];
    EXPECT_EQ(a.path, b.path);
    EXPECT_EQ(a.adapter, b.adapter);
    EXPECT_EQ(a.text, b.text);
    EXPECT_EQ(a.unseen, b.unseen);
    EXPECT_EQ(a.fidelity, b.fidelity);
    // Both extractions must be present before the next line dereferences them.
    ASSERT_TRUE(a.extraction && b.extraction);
    EXPECT_EQ(a.extraction->file_symbols.symbols.size(), b.extraction->file_symbols.symbols.size());
  }

  // A file with the opaque adapter is not the same as a failed read: it has no text, yet it is not
  // unseen and still carries an extraction.
  const FoldedFile& opaque = many.folds[many.by_path.at("tools/blob.bin")];
  EXPECT_EQ(opaque.adapter, "opaque");
  EXPECT_FALSE(opaque.unseen);
  EXPECT_FALSE(opaque.text);
  EXPECT_TRUE(opaque.extraction);

  // The text is kept wherever the marker occurs, even inside a YAML string. Telling comments from
  // strings is left to the directive scan. The two docs files lack the marker, so their text is
  // dropped.
  EXPECT_EQ(many.folds[0].text, "name: \"mentions quorvel:binds in a string\"\non: push\n");
  EXPECT_EQ(many.folds[3].text, "quorvel:binds");
  EXPECT_FALSE(many.folds[1].text);
  EXPECT_FALSE(many.folds[2].text);
  EXPECT_NE(many.folds[1].adapter, "opaque");
  EXPECT_EQ(many.folds[0].fidelity, many.folds[0].extraction->file_symbols.fidelity.level);
}

// The summary line is logged even when there is nothing to fold.
TEST(CodeFold, AnEmptyWalkLogsZeroFiles) {
  tolv::testing::TempDir dir;
  tolv::log::LogCapture capture("info");
  const CodeFold fold = fold_code_for_binding(dir.path(), {}, kCap);
  EXPECT_TRUE(fold.folds.empty() && fold.files.empty() && fold.by_path.empty());
  EXPECT_TRUE(capture.contains("quorvel_bind::code: code folded for binding files=0")) << capture.text();
}

TEST(CodeFold, UnreadableFilesAreUnseenWithOneWarnEach) {
  tolv::testing::TempDir dir;
  // The bytes 0xff and 0xfe cannot occur in UTF-8, so decoding fails although the file can be
  // opened.
  dir.write("bad.md", std::string("# T\n\xff\xfe broken\n"));
  // 200 characters against the cap of 100 passed below.
  dir.write("big.md", std::string(200, 'x'));
  dir.write("ok.md", "# T\n");
  // The target exists and is readable, so this entry is unseen because it is a link and not
  // because it dangles.
  std::filesystem::create_symlink("ok.md", dir.path() / "link.md");
  // Opening a FIFO for reading normally blocks until a writer appears, so a fold that simply
  // opened this path would hang the test.
  ASSERT_EQ(::mkfifo((dir.path() / "pipe.md").c_str(), 0600), 0);
  const std::vector<tolv::walk::WalkedFile> files = {walked("bad.md"), walked("big.md"), walked("gone.md"),
                                                     walked("link.md"), walked("ok.md"), walked("pipe.md")};
  tolv::log::LogCapture capture("warn");
  const CodeFold fold = fold_code_for_binding(dir.path(), files, 100);
  // One each for bad.md, big.md, gone.md, link.md and pipe.md; ok.md gives none.
  EXPECT_EQ(count_of(capture.text(), "file unreadable; all of it is unseen"), 5u) << capture.text();
  EXPECT_TRUE(capture.contains("quorvel_bind::code: file unreadable; all of it is unseen path=\"bad.md\" err=\"stream "
                               "did not contain valid UTF-8\""))
      << capture.text();
  EXPECT_FALSE(capture.contains("path=\"ok.md\"")) << capture.text();
  for (const FoldedFile& f : fold.folds) {
    // Each unreadable file must have no extraction, no text and fidelity 0, and its reason must be
    // UnseenRemainder, not Fidelity, despite that zero.
    const bool ok = f.path == "ok.md";
    EXPECT_EQ(f.unseen, !ok) << f.path;
    EXPECT_EQ(f.extraction.has_value(), ok) << f.path;
    if (!ok) {
      EXPECT_FALSE(f.text) << f.path;
      EXPECT_EQ(f.fidelity, 0) << f.path;
      EXPECT_EQ(fold_unresolved_reason(f), UnresolvedReason::UnseenRemainder) << f.path;
    }
  }
  // An unseen file keeps its place in the index, so a lookup by path still finds it.
  EXPECT_EQ(fold.by_path.count("bad.md"), 1u);
}

// A file whose fold is a hand-built term under the root unit.
FoldedFile hand_built(std::string adapter, std::uint8_t fidelity, tolv::ir::NodeKind child, int grandchildren = 0) {
  using namespace tolv::ir;
  TermBuilder builder("src/x.md", "markdown");
  // The term is built from the bottom up, because a node takes the ids of its children when it is
  // added. With no grandchildren the list stays empty and the child is a leaf.
  std::vector<NodeId> below;
  for (int i = 0; i < grandchildren; ++i) {
    below.push_back(*builder.add_node(NodeSpec(NodeKind::lit("word", "w" + std::to_string(i))), {}));
  }
  NodeId leaf = *builder.add_node(NodeSpec(std::move(child)), below);
  NodeId root = *builder.add_node(NodeSpec(NodeKind::unit("file", "module")), {leaf});
  auto term = seal_term(std::move(builder), root);
  EXPECT_TRUE(term) << term.error().message();
  FoldedFile out;
  out.path = "src/x.md";
  out.adapter = std::move(adapter);
  out.fidelity = fidelity;
  // The symbol data stays at its defaults; the level a case asks for goes into the fidelity field
  // of the fold.
  out.extraction = tolv::symbols::FileExtraction{std::move(*term), {}, {}};
  return out;
}

// The opaque adapter is decided before the tree is looked at: over a hole it still gives Fidelity.
// Under another adapter a hole, an opaque node or a phase with a single child gives
// UnseenRemainder. A clean tree is judged by its level, where F1 gives Fidelity and F2 gives no
// reason.
TEST(CodeFold, UnresolvedReasonFollowsTheFirstRuleThatApplies) {
  using tolv::ir::NodeKind;
  const std::optional<UnresolvedReason> none;
  // Has no extraction, so the reason must come from the unseen flag without a term to inspect.
  FoldedFile unseen;
  unseen.path = "u.md";
  unseen.adapter = "markdown";
  unseen.unseen = true;
  EXPECT_EQ(fold_unresolved_reason(unseen), UnresolvedReason::UnseenRemainder);
  struct Case {
    const char* name;
    const char* adapter;
    std::uint8_t fidelity;
    NodeKind child;
    int grandchildren;
    std::optional<UnresolvedReason> want;
  };
  const std::vector<Case> cases = {
      {"opaque adapter over a hole", "opaque", 0, NodeKind::hole("x"), 0, UnresolvedReason::Fidelity},
      {"opaque adapter, clean, F4", "opaque", 4, NodeKind::lit("word", "a"), 0, UnresolvedReason::Fidelity},
      {"hole at F3", "markdown", 3, NodeKind::hole("parse"), 0, UnresolvedReason::UnseenRemainder},
      {"opaque node at F3", "markdown", 3, NodeKind::opaque("big", ""), 0, UnresolvedReason::UnseenRemainder},
      {"phase of one child", "markdown", 3, NodeKind::phase("p"), 1, UnresolvedReason::UnseenRemainder},
      {"phase of two children", "markdown", 3, NodeKind::phase("p"), 2, none},
      {"clean F1", "yaml", 1, NodeKind::lit("word", "a"), 0, UnresolvedReason::Fidelity},
      {"clean F2", "yaml", 2, NodeKind::lit("word", "a"), 0, none},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fold_unresolved_reason(hand_built(c.adapter, c.fidelity, c.child, c.grandchildren)), c.want) << c.name;
  }
}

}  // namespace
}  // namespace quorvel::bind
