#include "tolv/git/attributes.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "git_config_isolation.hpp"
#include "support/temp_dir.hpp"
#include "tolv-walk/attribute_tree.hpp"
#include "tolv/git/content.hpp"
#include "tolv/log/receiver.hpp"

namespace tolv::git {
namespace {

using namespace std::string_view_literals;
using tolv::testing::TempGitRepo;

std::size_t count_of(const std::string& text, std::string_view needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// Contents that reach the check-in conversion: CR LF, a lone CR, mixed endings,
// "$Id" without CR, and the forms the by-directory reading leaves to the library
// (NUL, other control bytes, a byte-order mark, a trailing end-of-file byte).
const std::vector<std::string_view>& contents() {
  static const std::vector<std::string_view> all = {
      "a\r\nb\r\n",       "a\rb\n",           "a\r\nb\nc\r\n",  "keep $Id: x $\n", "x\0\r\n"sv,
      "t\x01\r\nu\r\n",   "\xEF\xBB\xBFr\r\n", "e\r\n\x1a",      "\x7f\r\n",        "$Id: y $\r\n",
  };
  return all;
}

// Extensions the attribute files below name, and one they do not.
const std::vector<std::string_view> kExtensions = {".txt", ".lf", ".crlf", ".raw", ".b",  ".in",  ".c",  ".cr",
                                                   ".au",  ".ie", ".aq",   ".id", ".noid", ".sp", ".ov", ".ov2",
                                                   ".none"};

constexpr const char* kRootAttributes =
    "* text=auto\n"
    "*.txt text\n"
    "*.lf eol=lf\n"
    "*.crlf eol=crlf\n"
    "*.raw -text\n"
    "*.b binary\n"
    "*.in crlf=input\n"
    "*.c -crlf\n"
    "*.cr crlf\n"
    "*.au crlf=auto\n"
    "*.ie text eol=lf\n"
    "?.aq -text\n"
    "*.id ident\n"
    "*.noid -ident\n"
    "# a comment\n"
    "\t *.sp \t text   diff  \n"
    "*.ov binary text\n"
    "*.ov2 text binary\n"
    "*.none\n";

// Every (extension, content) pair in each directory, with attribute files at three
// levels, two directories whose attribute files the library must read (a pattern
// with "/", a trailing comment), and a blob committed with CR LF before the attributes arrived.
void write_tree(const TempGitRepo& repo) {
  repo.write("sub/deeper/kept.md", "o\r\nld\r\n");
  repo.commit_all();
  repo.write(".gitattributes", kRootAttributes);
  repo.write("sub/.gitattributes", "*.txt -text\n*.au text\n*.none eol=crlf\n");
  repo.write("sub/deeper/.gitattributes", "* text=auto eol=crlf\n*.raw text\n");
  repo.write("odd/.gitattributes", "/0.txt -text\n");
  // git drops this line (no "#" in names), the library reads a comment.
  repo.write("cmt/.gitattributes", "*.txt -text # note\n");
  for (const char* dir : {"", "sub/", "sub/deeper/", "odd/", "cmt/"}) {
    for (std::size_t e = 0; e < kExtensions.size(); ++e) {
      for (std::size_t c = 0; c < contents().size(); ++c) {
        repo.write(std::string(dir) + std::to_string(c) + std::string(kExtensions[e]), std::string(contents()[c]));
      }
    }
  }
}

std::vector<std::string> tracked_and_new(const TempGitRepo& repo) {
  std::vector<std::string> out;
  const std::string listed = repo.git({"ls-files", "-co", "-z"});
  for (std::size_t start = 0; start < listed.size();) {
    const auto end = listed.find('\0', start);
    out.push_back(listed.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::map<std::string, std::string> read_all(const GitContentSource& source, AttributeLookup lookup,
                                            const std::vector<std::string>& paths) {
  GitReader reader(source, lookup);
  std::map<std::string, std::string> out;
  for (const std::string& path : paths) {
    auto read = reader.read(path);
    if (!read) {
      out[path] = "<error> " + read.error().display();
    } else {
      out[path] = *read ? (*read)->bytes : "<absent>";
    }
  }
  return out;
}

// Every listed file of `repo` read through both lookups, with the trace of the reads.
struct BothReads {
  std::map<std::string, std::string> own;
  std::map<std::string, std::string> library;
  std::string trace;
};

BothReads read_both(const TempGitRepo& repo) {
  auto source = content_source(repo.path());
  EXPECT_TRUE(source);
  if (!source) return {};
  const auto paths = tracked_and_new(repo);
  log::LogCapture capture("trace");
  BothReads out;
  out.own = read_all(*source, AttributeLookup::ByDirectory, paths);
  out.library = read_all(*source, AttributeLookup::Library, paths);
  out.trace = capture.text();
  return out;
}

class CheckinAttributesTest : public ::testing::Test {
 protected:
  void SetUp() override { tolv::testing::isolate_git_configuration(); }
};

// The attributes read once per directory give the bytes the library's lookup gives
// and the bytes git stores, for every attribute form they answer and every form they
// leave to the library; and they answer for every directory but the one with a
// pattern they do not read.
TEST_F(CheckinAttributesTest, ByDirectoryAgreesWithTheLibraryAndWithGit) {
  TempGitRepo repo;
  write_tree(repo);
  const BothReads reads = read_both(repo);
  const auto& own = reads.own;
  const auto& library = reads.library;
  const std::string& text = reads.trace;
  EXPECT_EQ(count_of(text, "check-in attributes read by directory usable=true"), 1u) << text;
  EXPECT_EQ(count_of(text, "directory attributes left to the library"), 2u) << text;
  EXPECT_EQ(count_of(text, R"(left to the library dir="odd")"), 1u) << text;
  EXPECT_EQ(count_of(text, R"(left to the library dir="cmt")"), 1u) << text;

  const auto staged = tolv::testing::staged_blobs(repo);
  ASSERT_EQ(own.size(), staged.size());
  for (const auto& [path, bytes] : own) {
    EXPECT_EQ(bytes, library.at(path)) << path;
    // Where git and the library read an attribute file differently the library's
    // reading stands, as it did before.
    if (path.rfind("cmt/", 0) != 0) {
      EXPECT_EQ(bytes, staged.at(path)) << path;
    }
  }
  // The fixture does reach every action: converted, kept as binary, kept by the index.
  EXPECT_EQ(own.at("0.txt"), "a\nb\n");
  EXPECT_EQ(own.at("0.raw"), "a\r\nb\r\n");
  EXPECT_EQ(own.at("1.au"), "a\rb\n");
  EXPECT_EQ(own.at("1.txt"), "a\rb\n");
  EXPECT_EQ(own.at("sub/0.txt"), "a\r\nb\r\n");
  EXPECT_EQ(own.at("sub/deeper/kept.md"), "o\r\nld\r\n");
}

// `core.autocrlf` decides the files no attribute speaks for, the same way for both
// lookups and for git.
TEST_F(CheckinAttributesTest, AutocrlfSettingsAgree) {
  for (const char* setting : {"true", "input", "false"}) {
    SCOPED_TRACE(setting);
    TempGitRepo repo;
    repo.git({"config", "core.autocrlf", setting});
    repo.write(".gitattributes", "*.raw -text\n");
    for (std::size_t c = 0; c < contents().size(); ++c) {
      repo.write(std::to_string(c) + ".txt", std::string(contents()[c]));
      repo.write(std::to_string(c) + ".raw", std::string(contents()[c]));
    }
    const BothReads reads = read_both(repo);
    EXPECT_NE(reads.trace.find("check-in attributes read by directory usable=true"), std::string::npos) << reads.trace;
    const auto& own = reads.own;
    const auto& library = reads.library;
    const auto staged = tolv::testing::staged_blobs(repo);
    for (const auto& [path, bytes] : own) {
      EXPECT_EQ(bytes, library.at(path)) << path;
      EXPECT_EQ(bytes, staged.at(path)) << path;
    }
  }
}

// Settings and files the by-directory reading does not model turn it off for the
// whole repository; the bytes are then the library's.
TEST_F(CheckinAttributesTest, UnmodelledSettingsLeaveEveryPathToTheLibrary) {
  struct Case {
    const char* name;
    void (*prepare)(const TempGitRepo&);
  };
  const Case cases[] = {
      {"core.safecrlf", [](const TempGitRepo& r) { r.git({"config", "core.safecrlf", "true"}); }},
      {"core.ignorecase", [](const TempGitRepo& r) { r.git({"config", "core.ignorecase", "true"}); }},
      {"core.autocrlf", [](const TempGitRepo& r) { r.git({"config", "core.autocrlf", "yes"}); }},
      {"core.attributesfile", [](const TempGitRepo& r) { r.git({"config", "core.attributesfile", "/nonexistent"}); }},
      {"info/attributes", [](const TempGitRepo& r) { r.write(".git/info/attributes", "*.txt -text\n"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempGitRepo repo;
    c.prepare(repo);
    repo.write(".gitattributes", "* text=auto\n");
    repo.write("a.txt", "a\r\n");
    auto source = content_source(repo.path());
    ASSERT_TRUE(source);
    log::LogCapture capture("trace");
    const auto own = read_all(*source, AttributeLookup::ByDirectory, {"a.txt"});
    EXPECT_TRUE(capture.contains(std::string("usable=false reason=\"") + c.name)) << capture.text();
    EXPECT_EQ(own, read_all(*source, AttributeLookup::Library, {"a.txt"}));
  }
}

// A directory reached through a link, and everything below it, is left to the
// library, and both lookups give the same bytes; real directories below real ones are
// read by directory.
TEST_F(CheckinAttributesTest, LinkedDirectoriesAreLeftToTheLibrary) {
  TempGitRepo repo;
  repo.write(".gitattributes", "* text=auto\n");
  repo.write("real/.gitattributes", "*.txt -text\n");
  repo.write("real/a.txt", "a\r\n");
  repo.write("real/deep/b.txt", "b\r\n");
  repo.write("real/deep/c.md", "c\r\n");
  std::filesystem::create_directory_symlink("real", repo.path() / "link");
  auto source = content_source(repo.path());
  ASSERT_TRUE(source);
  const std::vector<std::string> paths = {"real/a.txt", "real/deep/c.md", "link/a.txt", "link/deep/b.txt",
                                          "link/deep/c.md"};
  log::LogCapture capture("trace");
  const auto own = read_all(*source, AttributeLookup::ByDirectory, paths);
  const std::string text = capture.text();
  EXPECT_EQ(own, read_all(*source, AttributeLookup::Library, paths));
  EXPECT_EQ(count_of(text, R"(left to the library dir="link" reason="linked or missing directory")"), 1u) << text;
  EXPECT_EQ(count_of(text, "directory attributes left to the library"), 1u) << text;
  EXPECT_EQ(own.at("real/a.txt"), "a\r\n");
  EXPECT_EQ(own.at("real/deep/c.md"), "c\n");
}

TEST(IndexEntries, KeepsOneEntryPerPathPreferringStageZero) {
  const auto file = [](unsigned char id, std::uint32_t mode, bool stage0) {
    IndexedFile f{};
    f.id.id[0] = id;
    f.mode = mode;
    f.stage0 = stage0;
    return f;
  };
  IndexEntries entries;
  // Out of order, a conflicted path (stage 1 then 0), a path only in stage 1 twice,
  // paths that are prefixes of others.
  entries.add("b/c", file(1, 0100644, true));
  entries.add("a", file(2, 0100644, false));
  entries.add("a", file(3, 0100755, true));
  entries.add("b", file(4, 0120000, true));
  entries.add("only1", file(5, 0100644, false));
  entries.add("only1", file(6, 0100644, false));
  entries.add("b/", file(7, 0100644, true));
  entries.finish();
  EXPECT_EQ(entries.size(), 5u);
  const std::vector<std::pair<std::string_view, unsigned char>> expected = {
      {"a", 3}, {"b", 4}, {"b/", 7}, {"b/c", 1}, {"only1", 5}};
  for (const auto& [path, id] : expected) {
    const IndexedFile* found = entries.find(path);
    ASSERT_NE(found, nullptr) << path;
    EXPECT_EQ(found->id.id[0], id) << path;
  }
  EXPECT_TRUE(entries.find("a")->stage0);
  EXPECT_FALSE(entries.find("only1")->stage0);
  for (std::string_view missing : {"", "A", "b/c/d", "c", "only"}) EXPECT_EQ(entries.find(missing), nullptr) << missing;
  EXPECT_EQ(IndexEntries().find("a"), nullptr);
}

TEST(CheckinAttributes, CrlfActionTable) {
  using A = AttrState;
  struct Row {
    PathAttributes attributes;
    AutoCrlf autocrlf;
    CrlfAction action;
  };
  const Row rows[] = {
      {{}, AutoCrlf::False, CrlfAction::None},
      {{}, AutoCrlf::True, CrlfAction::Auto},
      {{}, AutoCrlf::Input, CrlfAction::Auto},
      {{A::Set}, AutoCrlf::False, CrlfAction::Text},
      {{A::Unset}, AutoCrlf::True, CrlfAction::None},
      {{A::Auto}, AutoCrlf::False, CrlfAction::Auto},
      {{A::Auto, A::Unspecified, A::Crlf}, AutoCrlf::False, CrlfAction::Auto},
      {{A::Unspecified, A::Unset}, AutoCrlf::True, CrlfAction::None},
      {{A::Unspecified, A::Input}, AutoCrlf::False, CrlfAction::Text},
      {{A::Unspecified, A::Auto}, AutoCrlf::False, CrlfAction::Auto},
      {{A::Unspecified, A::Unspecified, A::Lf}, AutoCrlf::False, CrlfAction::Text},
      {{A::Unset, A::Unspecified, A::Lf}, AutoCrlf::False, CrlfAction::None},
      {{A::Set, A::Unset}, AutoCrlf::False, CrlfAction::Text},
  };
  for (const Row& row : rows) EXPECT_EQ(crlf_action(row.attributes, row.autocrlf), row.action);
}

TEST(CheckinAttributes, CrlfToLfKeepsLoneCr) {
  EXPECT_EQ(crlf_to_lf("a\r\nb\rc\r\r\nd\r"), "a\nb\rc\r\nd\r");
  EXPECT_EQ(crlf_to_lf(""), "");
}

}  // namespace
}  // namespace tolv::git
