// A repository whose files exercise git's check-in conversions: CR LF under
// `text=auto`, lone CR and mixed endings, `eol=crlf`, `-text`, `ident`, an `[attr]`
// macro, the built-in `binary` macro, a nested attribute file, NUL bytes and a blob
// committed with CR LF before the attributes arrived. `blob_of` reads what git itself
// stored for a path after `git add`.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

namespace tolv::testing {

struct AttributeFile {
  std::string_view path;
  std::string_view content;
};

inline const std::vector<AttributeFile>& attribute_files() {
  using namespace std::string_view_literals;
  static const std::vector<AttributeFile> files = {
      {"crlf.txt", "a\r\nb\r\n"},
      {"lone-cr.txt", "a\rb\n"},
      {"mixed.txt", "a\r\nb\nc\r\n"},
      {"lf.txt", "plain\n"},
      {"nul.dat", "x\0\r\n"sv},
      {"w.win", "x\r\ny\n"},
      {"r.raw", "r\r\n"},
      {"id.id", "$Id: 0123abcd $\r\nline\n"},
      {"id-lf.id", "keep $Id$ and $Id: junk $\n"},
      {"idea.id", "$Idea costs $5, $Id: a\nb $ and $Id: x $\r\n"},
      {"m.mac", "m\r\n"},
      {"b.bin", "b\r\n"},
      {"sub/nested.txt", "n\r\n"},
      {"sub/other.md", "o\r\n"},
  };
  return files;
}

inline constexpr const char* kAttributes =
    "[attr]winfile text eol=crlf\n"
    "* text=auto\n"
    "*.win eol=crlf\n"
    "*.raw -text\n"
    "*.id ident\n"
    "*.mac winfile\n"
    "*.bin binary\n";

// Fills `repo`: one blob committed with CR LF before any attribute, then the
// attribute files and the table above (uncommitted, so the index knows only the old
// blob). Each table entry is written `copies` times, the copies below "c<k>/".
inline void write_attribute_tree(const TempGitRepo& repo, int copies = 1) {
  repo.write("old.txt", "o\r\nld\r\n");
  repo.commit_all();
  repo.write(".gitattributes", kAttributes);
  repo.write("sub/.gitattributes", "*.txt -text\n");
  for (int k = 0; k < copies; ++k) {
    const std::string base = k == 0 ? "" : "c" + std::to_string(k) + "/";
    for (const AttributeFile& f : attribute_files()) repo.write(base + std::string(f.path), f.content);
  }
}

// What `git show :<path>` prints for each path after `git add -A`, keyed by path
// (shown once per distinct blob).
inline std::map<std::string, std::string> staged_blobs(const TempGitRepo& repo) {
  repo.git({"add", "-A"});
  const std::string listed = repo.git({"ls-files", "-s", "-z"});
  static const auto git = find_on_path("git");
  RunOptions options;
  options.cwd = repo.path();
  options.env = {{"GIT_CONFIG_NOSYSTEM", "1"}, {"GIT_CONFIG_GLOBAL", "/dev/null"}};
  std::map<std::string, std::string> by_blob;
  std::map<std::string, std::string> out;
  for (std::size_t start = 0; start < listed.size();) {
    // "<mode> <blob> <stage>\t<path>\0"
    const auto end = listed.find('\0', start);
    const std::string line = listed.substr(start, end - start);
    start = end + 1;
    const auto tab = line.find('\t');
    const std::string blob = line.substr(line.find(' ') + 1, 40);
    std::string path = line.substr(tab + 1);
    auto known = by_blob.find(blob);
    if (known == by_blob.end()) {
      auto run = run_program(*git, {"show", ":" + path}, options);
      EXPECT_EQ(run.exit_code, 0) << run.err;
      known = by_blob.emplace(blob, std::move(run.out)).first;
    }
    out.emplace(std::move(path), known->second);
  }
  return out;
}

}  // namespace tolv::testing
