/*
 * Runs walk_repository over temporary trees and checks which files it lists, in what order, with
 * which digests, and what it logs. The fixture isolates git configuration before its tests' bodies
 * run, and its helpers reduce a root to a Walk or to a plain list of paths. Log checks need the
 * LogCapture to exist before the walk starts. Expected path vectors are compared element by
 * element, so they pin the byte order as well as the contents. The later tests generate larger
 * trees, vary the thread limit, and take git's own listing as the reference.
 */
#include "tolv/walk/walk.hpp"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <set>

#include "support/param_name.hpp"
#include "support/temp_dir.hpp"
#include "tolv-git/git_config_isolation.hpp"
#include "tolv/log/receiver.hpp"
#include "tolv/walk/content.hpp"
#include "tolv/walk/paths.hpp"

namespace tolv::walk {
namespace {

namespace fs = std::filesystem;
using tolv::testing::TempDir;
using tolv::testing::TempGitRepo;

// Hex digest expected for a file of zero bytes. Being a literal, it checks the walk without going
// through content_digest, which the other digest checks rely on.
constexpr const char* kEmptyDigest = "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262";

class WalkTest : public ::testing::Test {
 protected:
  void SetUp() override { tolv::testing::isolate_git_configuration(); }

  // A failed walk is recorded as a test failure and replaced by an empty Walk, so the caller goes
  // on without dereferencing an error. The message is evaluated only on failure, which is what
  // makes calling error() there valid.
  static Walk walk_ok(const fs::path& root, const WalkOptions& options = {}) {
    auto walk = walk_repository(root, options);
    EXPECT_TRUE(walk) << walk.error().display();
    return walk ? std::move(*walk) : Walk{};
  }

  // Keeps the order of the walk, so comparing the result with a literal list also checks the
  // sorting.
  static std::vector<std::string> paths(const fs::path& root, const WalkOptions& options = {}) {
    std::vector<std::string> out;
    // The range binds to a member of the returned temporary, which keeps the whole Walk alive for
    // the loop. Returning the files through a helper's reference would lose that.
    for (const auto& f : walk_ok(root, options).files) out.push_back(f.path);
    return out;
  }
};

using Paths = std::vector<std::string>;

TEST_F(WalkTest, EmptyRootYieldsNothing) {
  TempDir dir;
  log::LogCapture capture("info");
  Walk walk = walk_ok(dir.path());
  EXPECT_TRUE(walk.files.empty());
  EXPECT_TRUE(walk.oversized.empty());
  EXPECT_TRUE(capture.contains("walk complete")) << capture.text();
  EXPECT_TRUE(capture.contains("files=0")) << capture.text();
  EXPECT_TRUE(capture.contains("oversized=0")) << capture.text();
}

TEST_F(WalkTest, MissingRootWarnsOnceAndYieldsAnEmptyWalk) {
  TempDir dir;
  log::LogCapture capture("warn");
  // A root that does not exist is not an error of the call: walk_ok still expects success, and the
  // problem shows up only in the log.
  Walk walk = walk_ok(dir.path() / "missing");
  EXPECT_TRUE(walk.files.empty());
  EXPECT_TRUE(capture.contains("walk entry error")) << capture.text();
  // The first and last occurrence coincide, so the warning appears exactly once. The contains
  // check above is needed too, because with no occurrence both searches return npos and would
  // compare equal.
  EXPECT_EQ(capture.text().find("walk entry error"), capture.text().rfind("walk entry error"));
}

// Each ignore source, in a fixture of its own, inside and outside a git repository.
struct IgnoreCase {
  const char* name;
  std::vector<std::pair<const char*, const char*>> files;  // path, content
  // Must be written in byte order, since it is compared with the walk's output as a vector.
  Paths expected;                                           // besides the ignore files themselves
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// IgnoreCase. Failure output then shows the case's name in place of its contents.
void PrintTo(const IgnoreCase& c, std::ostream* os) { *os << c.name; }

class WalkIgnoreSources : public WalkTest, public ::testing::WithParamInterface<std::tuple<IgnoreCase, bool>> {};

// The suffix tells the two runs of one case apart, as in "negation in a deeper file in git" and
// "negation in a deeper file plain"; GoogleTest requires distinct names within a suite.
std::string ignore_source_name(const ::testing::TestParamInfo<std::tuple<IgnoreCase, bool>>& info) {
  const auto& [c, in_git] = info.param;
  return tolv::testing::param_name(std::string(c.name) + (in_git ? " in git" : " plain"), info.index);
}

TEST_P(WalkIgnoreSources, HonoursTheRule) {
  const auto& [c, in_git] = GetParam();
  // Both kinds of root are held as a TempDir, so the same body fills and walks either one.
  std::unique_ptr<TempDir> dir = in_git ? std::make_unique<TempGitRepo>() : std::make_unique<TempDir>();
  for (const auto& [path, content] : c.files) dir->write(path, content);
  Paths got;
  for (auto& p : paths(dir->path())) {
    // The walk lists ignore files like other files; they are dropped here so that the expected
    // lists name only the files the rules act on.
    if (fs::path(p).filename() != ".gitignore" && fs::path(p).filename() != ".ignore") got.push_back(p);
  }
  EXPECT_EQ(got, c.expected) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Sources, WalkIgnoreSources,
    ::testing::Combine(
        ::testing::Values(
            IgnoreCase{"gitignore at every depth",
                       {{".gitignore", "*.o\n"}, {"a/.gitignore", "*.tmp\n"}, {"a/b/.gitignore", "x\n"},
                        {"a/b/x", ""}, {"a/b/y", ""}, {"a/c.tmp", ""}, {"c.tmp", ""}, {"a/b/z.o", ""}},
                       {"a/b/y", "c.tmp"}},
            IgnoreCase{"dot-ignore beats gitignore",
                       {{".gitignore", "*.log\n"}, {".ignore", "!keep.log\nsecret\n"}, {"keep.log", ""},
                        {"drop.log", ""}, {"secret", ""}, {"plain", ""}},
                       {"keep.log", "plain"}},
            IgnoreCase{"negation in a deeper file",
                       {{".gitignore", "*.gen\n"}, {"sub/.gitignore", "!want.gen\n"}, {"sub/want.gen", ""},
                        {"sub/other.gen", ""}, {"want.gen", ""}},
                       {"sub/want.gen"}},
            IgnoreCase{"directory-only and anchored patterns",
                       {{".gitignore", "out/\n/root.txt\nsrc/*.bak\n"}, {"out/a", ""}, {"x/out/b", ""},
                        {"file/out", ""}, {"root.txt", ""}, {"x/root.txt", ""}, {"src/a.bak", ""},
                        {"src/deep/a.bak", ""}},
                       {"file/out", "src/deep/a.bak", "x/root.txt"}},
            IgnoreCase{"an ignored directory cannot be re-admitted from inside",
                       {{".gitignore", "gen/\n"}, {"gen/.gitignore", "!*\n"}, {"gen/a", ""}, {"b", ""}},
                       {"b"}}),
        ::testing::Bool()),
    ignore_source_name);

TEST_F(WalkTest, InfoExcludeApplies) {
  TempGitRepo repo;
  repo.write(".git/info/exclude", "local-only\n");
  repo.write("local-only", "");
  repo.write("kept", "");
  EXPECT_EQ(paths(repo.path()), (Paths{"kept"}));
}

// A refused ignore line names the file it came from, and the file's other lines still apply.
TEST_F(WalkTest, RefusedIgnoreLineNamesItsFile) {
  TempDir dir;
  // The 5000-character pattern is the second line, hence line=2 in the log, while *.tmp on the
  // first line still hides a.tmp.
  dir.write("sub/.gitignore", "*.tmp\n" + std::string(5000, 'a') + "\n");
  dir.write("sub/a.tmp", "");
  dir.write("sub/kept", "");
  log::LogCapture capture("warn");
  EXPECT_EQ(paths(dir.path()), (Paths{"sub/.gitignore", "sub/kept"}));
  EXPECT_TRUE(capture.contains("ignore pattern refused")) << capture.text();
  EXPECT_TRUE(capture.contains((fs::path("sub") / ".gitignore").string())) << capture.text();
  EXPECT_TRUE(capture.contains("line=2")) << capture.text();
}

// With no core.excludesFile set, git reads $XDG_CONFIG_HOME/git/ignore. The walk is expected to
// apply it in a repository and also in a plain directory, where b.swp disappears too.
TEST_F(WalkTest, GlobalExcludesFileApplies) {
  TempDir config;
  config.write("git/ignore", "*.swp\n");
  const char* old = std::getenv("XDG_CONFIG_HOME");
  // Copied into a string because setenv may invalidate the pointer that getenv returned.
  std::string saved = old ? old : "";
  ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
  TempGitRepo repo;
  repo.write("a.swp", "");
  repo.write("a.txt", "");
  auto got = paths(repo.path());
  TempDir plain;
  plain.write("b.swp", "");
  auto got_plain = paths(plain.path());
  // The environment belongs to the whole process, so it is put back once both walks are done. A
  // variable that was unset is unset again, as an empty value would be a different state.
  if (old) ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1); else ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(got, (Paths{"a.txt"}));
  EXPECT_TRUE(got_plain.empty());
}

TEST_F(WalkTest, ParentDirectoriesIgnoreFilesApplyUpToTheRepositoryTop) {
  TempDir outer;
  outer.write(".gitignore", "above\n");  // above the repository: does not apply inside it
  TempGitRepo* none = nullptr;
  (void)none;
  const fs::path repo = outer.path() / "repo";
  // A bare .git directory, with no git init, is enough to mark the repository top for the upward
  // search.
  fs::create_directories(repo / ".git");
  outer.write("repo/.gitignore", "*.tmp\n");
  outer.write("repo/sub/a.tmp", "");
  outer.write("repo/sub/above", "");
  outer.write("repo/sub/kept", "");
  // Starting in sub, the walk picks up *.tmp from the repository top but stops there, so the outer
  // pattern does not hide the file named above.
  EXPECT_EQ(paths(repo / "sub"), (Paths{"above", "kept"}));

  // Outside any repository every parent's ignore files apply.
  TempDir plain;
  plain.write(".gitignore", "*.tmp\n");
  plain.write("inner/a.tmp", "");
  plain.write("inner/b", "");
  EXPECT_EQ(paths(plain.path() / "inner"), (Paths{"b"}));
}

TEST_F(WalkTest, ExcludesSkipAndAnchorAsGitignoreDoes) {
  TempDir dir;
  for (const char* p : {"target/a", "x/target/b", ".quorvel/c", "src/d", "src/e.gen"}) dir.write(p, "");
  WalkOptions anchored;
  anchored.excludes = {"/.quorvel/", "/target/", "*.gen"};
  // The leading slash ties /target/ to the root, so x/target/b stays, while *.gen has no slash and
  // matches at any depth.
  EXPECT_EQ(paths(dir.path(), anchored), (Paths{"src/d", "x/target/b"}));
  WalkOptions anywhere;
  anywhere.excludes = {"target/"};
  // Without the slash both target directories go. The file under .quorvel is absent although this
  // run does not exclude it, because the walk prunes that directory itself.
  EXPECT_EQ(paths(dir.path(), anywhere), (Paths{"src/d", "src/e.gen"}));
}

TEST_F(WalkTest, ExcludeBeatsAnIgnoreFileNegation) {
  TempDir dir;
  dir.write(".gitignore", "!keep\n");
  dir.write("keep", "");
  WalkOptions options;
  // The pattern that .gitignore re-admits is given here as an exclude, and the exclude wins.
  options.excludes = {"keep"};
  EXPECT_EQ(paths(dir.path(), options), (Paths{".gitignore"}));
}

TEST_F(WalkTest, InvalidExcludeFailsBeforeAnyTraversal) {
  TempDir dir;
  dir.write("src/a", "");
  WalkOptions options;
  // The valid first pattern shows that one bad entry fails the whole call; the error names the
  // offending pattern, here one with an unclosed bracket.
  options.excludes = {"ok/", "src/[a"};
  log::LogCapture capture("trace");
  auto walk = walk_repository(dir.path(), options);
  ASSERT_FALSE(walk);
  EXPECT_EQ(walk.error().pattern, "src/[a");
  // Searching backwards from position 0 can match only at the start, so this is a prefix test that
  // leaves the wording of the reason open.
  EXPECT_EQ(walk.error().display().rfind("E-WALK-GLOB: invalid exclude glob `src/[a`: ", 0), 0u)
      << walk.error().display();
  EXPECT_FALSE(capture.contains("walk complete"));
}

TEST_F(WalkTest, PrunesGitEntriesAndStateDirectoriesAtAnyDepth) {
  TempDir dir;
  for (const char* p : {"sub/.git", "sub/x", "deep/.quorvel/a", "deep/.nerl/b", ".nerl", "n/.quorvel", ".Git/c",
                        ".git/HEAD"}) {
    dir.write(p, "");
  }
  // A .git entry is pruned even as a plain file (sub/.git), whereas .quorvel and .nerl are pruned
  // only as directories, so the files of those names stay. Matching is case-sensitive, which keeps
  // .Git/c.
  EXPECT_EQ(paths(dir.path()), (Paths{".Git/c", ".nerl", "n/.quorvel", "sub/x"}));
}

TEST_F(WalkTest, SymlinksAreNeitherListedNorLogged) {
  TempDir dir;
  dir.write("real/f", "x");
  // A relative target is resolved from the link's own directory, here the root, so neither link
  // dangles.
  fs::create_symlink("real/f", dir.path() / "file-link");
  fs::create_directory_symlink("real", dir.path() / "dir-link");
  log::LogCapture capture("trace");
  Walk walk = walk_ok(dir.path());
  ASSERT_EQ(walk.files.size(), 1u);
  EXPECT_EQ(walk.files[0].path, "real/f");
  EXPECT_TRUE(walk.oversized.empty());
  // Both link names contain this word, so one search at trace level covers them both.
  EXPECT_FALSE(capture.contains("link")) << capture.text();
}

TEST_F(WalkTest, SizeCapIsStrict) {
  TempDir dir;
  dir.write("edge", std::string(100, 'x'));
  dir.write("over", std::string(101, 'x'));
  dir.write("empty", "");
  WalkOptions options;
  options.size_cap = 100;
  log::LogCapture capture("debug");
  Walk walk = walk_ok(dir.path(), options);
  ASSERT_EQ(walk.files.size(), 2u);
  EXPECT_EQ(walk.files[0].path, "edge");
  EXPECT_EQ(walk.files[0].size, 100u);
  EXPECT_EQ(walk.oversized, (std::vector<OversizedFile>{{"over", 101}}));
  EXPECT_TRUE(capture.contains("oversized file")) << capture.text();

  // Only a size above the cap is oversized, so a cap of 0 still admits the empty file, while edge
  // joins over in the oversized list.
  options.size_cap = 0;
  Walk zero = walk_ok(dir.path(), options);
  ASSERT_EQ(zero.files.size(), 1u);
  EXPECT_EQ(zero.files[0].path, "empty");
  EXPECT_EQ(zero.files[0].digest.hex(), kEmptyDigest);
  EXPECT_EQ(zero.oversized.size(), 2u);
}

TEST_F(WalkTest, DigestsTheCheckInFormInsideGitAndRawBytesOutside) {
  TempGitRepo repo;
  repo.write("stored.txt", "a\r\nb\r\n");
  // Committing before .gitattributes exists stores stored.txt with its CRLFs. Git's text=auto
  // leaves a file alone when its indexed blob already has CRLF, which is why this file keeps 6
  // bytes below while new.txt shrinks to 4. Writing the attributes first would remove that
  // difference.
  repo.commit_all();
  repo.write(".gitattributes", "* text=auto\n");
  repo.write("new.txt", "a\r\nb\r\n");
  WalkOptions options;
  options.size_cap = 5;  // "a\r\nb\r\n" is 6 bytes on disk: the cap is tested against that
  Walk capped = walk_ok(repo.path(), options);
  // The 12-byte .gitattributes and both 6-byte text files exceed 5, including new.txt, whose
  // check-in form has only 4 bytes.
  EXPECT_EQ(capped.oversized.size(), 3u);

  Walk walk = walk_ok(repo.path());
  ASSERT_EQ(walk.files.size(), 3u);
  const WalkedFile& fresh = walk.files[1];
  ASSERT_EQ(fresh.path, "new.txt");
  EXPECT_EQ(fresh.size, 4u);
  EXPECT_EQ(fresh.digest, content_digest("a\nb\n"));
  // Only a file whose bytes the filters changed carries the digest of its bytes on disk.
  EXPECT_EQ(fresh.disk_digest, content_digest("a\r\nb\r\n"));
  EXPECT_EQ(walk.files[0].disk_digest, std::nullopt);
  const WalkedFile& stored = walk.files[2];
  ASSERT_EQ(stored.path, "stored.txt");
  EXPECT_EQ(stored.size, 6u);
  EXPECT_EQ(stored.digest, content_digest("a\r\nb\r\n"));
  EXPECT_EQ(stored.disk_digest, std::nullopt);

  TempDir plain;
  plain.write(".gitattributes", "* text=auto\n");
  plain.write("new.txt", "a\r\nb\r\n");
  Walk outside = walk_ok(plain.path());
  ASSERT_EQ(outside.files.size(), 2u);
  // Outside a repository the attributes file is just another file, so the CRLFs stay in the
  // digested bytes.
  EXPECT_EQ(outside.files[1].digest, content_digest("a\r\nb\r\n"));
  EXPECT_EQ(outside.files[1].disk_digest, std::nullopt);
  EXPECT_EQ(outside.files[1].lang, LangTag::other("txt"));
}

TEST_F(WalkTest, ContentReaderReportsMissingFilesAndBoundsItsRead) {
  TempGitRepo repo;
  repo.write("f", std::string(10, 'x'));
  ContentSource source = ContentSource::locate(repo.path());
  ASSERT_TRUE(source.has_git());
  ContentReader reader = source.reader();
  auto missing = reader.read_normalized("gone");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
  // Ten bytes against a limit of 9: going over the limit is a successful result with the flag set
  // and no bytes, not an error, so callers must test over_limit before using the bytes.
  auto bounded = reader.read_normalized("f", 9);
  ASSERT_TRUE(bounded);
  EXPECT_TRUE(bounded->over_limit);
  EXPECT_TRUE(bounded->bytes.empty());

  TempDir plain;
  plain.write("f", "abc");
  ContentSource raw = ContentSource::locate(plain.path());
  EXPECT_FALSE(raw.has_git());
  auto bytes = raw.reader().read_normalized("f");
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->bytes, "abc");
}

TEST_F(WalkTest, GitFailureFallsBackToRawBytesWithAWarning) {
  TempGitRepo repo;
  repo.write(".gitattributes", "* text=auto\n");
  repo.write("f.txt", "a\r\n");
  // Overwrites the index with bytes git cannot parse, so that normalization fails while the files
  // themselves remain readable.
  repo.write(".git/index", "garbage");
  log::LogCapture capture("warn");
  Walk walk = walk_ok(repo.path());
  ASSERT_EQ(walk.files.size(), 2u);
  // Working normalization would turn the content into "a\n"; the digest of "a\r\n" shows that the
  // raw bytes were used.
  EXPECT_EQ(walk.files[1].digest, content_digest("a\r\n"));
  EXPECT_TRUE(capture.contains("git normalization failed; reading raw bytes")) << capture.text();
}

TEST_F(WalkTest, UnreadableFileIsSkippedWithAWarning) {
  TempDir dir;
  dir.write("ok", "");
  dir.write("locked", "x");
  fs::permissions(dir.path() / "locked", fs::perms::none);
  // Root ignores permission bits and could still read the file, which would leave nothing to test.
  if (::access((dir.path() / "locked").c_str(), R_OK) == 0) GTEST_SKIP() << "root reads every file";
  log::LogCapture capture("warn");
  EXPECT_EQ(paths(dir.path()), (Paths{"ok"}));
  EXPECT_TRUE(capture.contains("read failed; skipping")) << capture.text();
  // Walks again because paths() discards everything except the listed files, and the unreadable
  // entries are needed here.
  const Walk walk = walk_ok(dir.path());
  ASSERT_EQ(walk.unreadable.size(), 1u);
  EXPECT_EQ(walk.unreadable[0].path, "locked");
  EXPECT_EQ(walk.unreadable[0].failure, ReadFailure::Permission);
  EXPECT_EQ(walk.unreadable[0].error, std::make_error_code(std::errc::permission_denied).message());
}

// An empty result means the file, or a directory on its path, is gone, so there is nothing to
// report. Permission errors have a kind of their own, and the other errors tried here count as Io.
TEST(ReadFailure, GoneFilesAreSkippedAndOtherErrorsReported) {
  const auto of = [](std::errc code) { return read_failure_of(std::make_error_code(code)); };
  EXPECT_EQ(of(std::errc::permission_denied), ReadFailure::Permission);
  EXPECT_EQ(of(std::errc::operation_not_permitted), ReadFailure::Permission);
  EXPECT_EQ(of(std::errc::io_error), ReadFailure::Io);
  EXPECT_EQ(of(std::errc::too_many_symbolic_link_levels), ReadFailure::Io);
  EXPECT_EQ(of(std::errc::no_such_file_or_directory), std::nullopt);
  EXPECT_EQ(of(std::errc::not_a_directory), std::nullopt);
  // A system-category code must be classified like the generic ones above. Error codes of
  // different categories compare unequal, so the mapping has to compare against std::errc
  // conditions.
  EXPECT_EQ(read_failure_of(std::error_code(EACCES, std::system_category())), ReadFailure::Permission);
}

TEST_F(WalkTest, IllFormedNamesAreSpelledReversiblyAndRead) {
  TempDir dir;
  dir.write("bad\xff.txt", "x");
  log::LogCapture capture("warn");
  Walk walk = walk_ok(dir.path());
  ASSERT_EQ(walk.files.size(), 1u);
  EXPECT_EQ(walk.files[0].path, "bad\xF4\x8F\xBF\xBF.txt");  // U+10FFFF stands for the byte FF
  // The display form uses U+FFFD, which no longer tells which byte was there, so only the walked
  // path can be turned back into the name on disk.
  EXPECT_EQ(walked_path_display(walk.files[0].path), "bad\xEF\xBF\xBD.txt");
  // A matching digest shows that the file was opened under its real name, not under the respelled
  // one.
  EXPECT_EQ(walk.files[0].digest, content_digest("x"));
  EXPECT_EQ(capture.text(), "");
}

TEST_F(WalkTest, PathsSortByBytesAndThreadCountDoesNotMatter) {
  TempDir dir;
  for (const char* p : {"a/b.rs", "a.rs", "B.rs", "a-b", "README.MD", "Cargo.toml"}) dir.write(p, p);
  for (int i = 0; i < 700; ++i) dir.write("many/d" + std::to_string(i % 37) + "/f" + std::to_string(i), "x");
  // One directory read in three tasks, with subdirectories whose files fall between its own.
  for (int i = 0; i < 600; ++i) dir.write("flat/f" + std::to_string(i), std::to_string(i));
  for (const char* p : {"flat/f3-/x", "flat/f30+/y/z", "flat/e/a"}) dir.write(p, p);
  Walk one, many;
  {
    // Scoped, because oneTBB applies the lowest of the parallelism limits alive at the same time;
    // if this one outlived its block, the second walk would also run with 1.
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 1);
    one = walk_ok(dir.path());
  }
  {
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 8);
    many = walk_ok(dir.path());
  }
  // 6 files at the start, 700 under many, 600 directly in flat and 3 in its subdirectories.
  ASSERT_EQ(one.files.size(), 1309u);
  ASSERT_EQ(many.files.size(), one.files.size());
  for (std::size_t i = 0; i < one.files.size(); ++i) {
    EXPECT_EQ(one.files[i].path, many.files[i].path);
    EXPECT_EQ(one.files[i].digest, many.files[i].digest);
    if (i > 0) {
      // Strictly less, so this rules out duplicates as well as misplaced entries.
      EXPECT_LT(one.files[i - 1].path, one.files[i].path);
    }
  }
  const auto at = [&](std::string_view path) {
    return std::find_if(one.files.begin(), one.files.end(), [&](const WalkedFile& f) { return f.path == path; });
  };
  EXPECT_EQ(at("flat/e/a") + 1, at("flat/f0"));
  // Sorting works on whole paths, not directory by directory: '-' (2D) and '+' (2B) come before
  // '0' (30), so f3-/x lands between f3 and f30, and f30+/y/z between f30 and f300.
  EXPECT_EQ(at("flat/f3") + 1, at("flat/f3-/x"));
  EXPECT_EQ(at("flat/f3-/x") + 1, at("flat/f30"));
  EXPECT_EQ(at("flat/f30+/y/z") + 1, at("flat/f300"));
  EXPECT_EQ(at("flat/f599")->digest, content_digest("599"));
  Paths head;
  for (std::size_t i = 0; i < 6; ++i) head.push_back(one.files[i].path);
  // Upper-case letters precede lower-case ones, and '-', '.' and '/' are consecutive bytes (2D,
  // 2E, 2F), which orders a-b, a.rs and a/b.rs.
  EXPECT_EQ(head, (Paths{"B.rs", "Cargo.toml", "README.MD", "a-b", "a.rs", "a/b.rs"}));
  // The extension is upper-case here, so this also checks that the tag does not depend on its
  // case.
  EXPECT_EQ(one.files[2].lang, LangTag::markdown());
  EXPECT_EQ(one.files[1].lang, LangTag::toml());
}

// Random names from bytes that sort just below and above "/" nest directories whose files
// fall between a parent's own: the walk gives every file once, in byte order of its path.
TEST_F(WalkTest, InterleavedDirectoriesComeOutInByteOrder) {
  TempDir dir;
  // A fixed seed, with plain modulo in place of a library distribution, yields the same tree with
  // any standard library.
  std::mt19937 rng(11);
  const std::string alphabet = "-.0aZ";
  std::vector<std::string> dirs = {""};
  std::set<std::string> written;
  for (int i = 0; i < 400; ++i) {
    // This reference points into dirs and must not be used after the push_back below, which may
    // reallocate the vector.
    const std::string& parent = dirs[rng() % dirs.size()];
    std::string name;
    for (std::size_t n = 1 + rng() % 3; n > 0; --n) name += alphabet[rng() % alphabet.size()];
    if (name == "." || name == "..") continue;
    const std::string path = parent.empty() ? name : parent + "/" + name;
    // A name is a file or a directory, never both, and never below a file.
    bool clash = false;
    for (const std::string& w : written) {
      // The added slash limits the test to real ancestors: with "a" written, "a/0" clashes but
      // "a-" does not.
      clash = clash || w == path || w.starts_with(path + "/") || path.starts_with(w + "/");
    }
    if (clash || std::find(dirs.begin(), dirs.end(), path) != dirs.end()) continue;
    // About a third of the names become directories. They are only remembered as possible parents,
    // and one that gets no file below it does not reach the disk.
    if (rng() % 3 == 0) {
      dirs.push_back(path);
    } else {
      dir.write(path, path);
      written.insert(path);
    }
  }
  for (int threads : {1, 8}) {
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(threads));
    const Paths got = paths(dir.path());
    // A std::set of strings iterates in byte order without duplicates, so it is the expected walk
    // as it stands.
    EXPECT_EQ(got, Paths(written.begin(), written.end())) << threads << " threads";
  }
}

// A generated tree with ignore files everywhere, compared with what git itself lists.
TEST_F(WalkTest, MatchesGitLsFilesOnAGeneratedTree) {
  TempGitRepo repo;
  std::mt19937 rng(7);
  const char* names[] = {"a.rs", "b.o", "c.log", "keep.log", "build", "d.tmp", "README.md", "x.gen", "y"};
  const char* rules[] = {"*.o", "*.log\n!keep.log", "build*/", "/y", "d.*", "sub1/**/x.gen", "!b.o", "[xy].gen",
                         "**/deep/y", "*.md\n!README.md"};
  std::vector<std::string> dirs = {""};
  for (int i = 0; i < 40; ++i) {
    std::string parent = dirs[rng() % dirs.size()];
    std::string name = (i % 5 == 0 ? "deep" : "sub" + std::to_string(i % 7)) + std::string(i % 3 == 0 ? "" : "_") +
                       std::to_string(i);
    if (i % 9 == 0) name = "build" + std::to_string(i);
    dirs.push_back(parent.empty() ? name : parent + "/" + name);
  }
  for (const std::string& d : dirs) {
    const std::string base = d.empty() ? "" : d + "/";
    for (const char* n : names) {
      if (rng() % 3 != 0) repo.write(base + n, "content of " + base + n);
    }
    if (rng() % 2 == 0) repo.write(base + ".gitignore", std::string(rules[rng() % std::size(rules)]) + "\n");
  }
  repo.write(".git/info/exclude", "*.gen\n");
  repo.commit_all();  // ignored files stay untracked
  // Added after the commit, so these are untracked files: listed unless a rule hides their
  // directory.
  for (const std::string& d : dirs) repo.write((d.empty() ? "" : d + "/") + "late.txt", "late");

  // Tracked files plus untracked ones that are not ignored, which is the set the walk should give.
  // With -z, paths end in NUL and are not quoted.
  std::string listed = repo.git({"ls-files", "-z", "--cached", "--others", "--exclude-standard"});
  std::set<std::string> expected;
  // Relies on each path, including the last, ending in NUL; start then reaches the size exactly.
  for (std::size_t start = 0; start < listed.size();) {
    auto end = listed.find('\0', start);
    expected.insert(listed.substr(start, end - start));
    start = end + 1;
  }
  std::set<std::string> got;
  for (const auto& p : paths(repo.path())) got.insert(p);
  // Compared as sets, since git lists tracked and untracked files as separate groups; other tests
  // check the order.
  EXPECT_EQ(got, expected);
  // Guards against a match that proves little because the rules hid nearly everything.
  EXPECT_GT(got.size(), 50u);
}

}  // namespace
}  // namespace tolv::walk
