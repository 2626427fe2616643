// The floor of a cold check on a repository: the walk, then every walked Rust and Python
// file of at most 2 MiB read, parsed with the linked grammar and visited once with a tree
// cursor, on all threads, every tree discarded. `bench/check-scale` times it beside
// `quorvel check` on the same repositories.
//
//   check_floor REPO     prints the files parsed and the nodes visited
#include <tbb/parallel_for.h>

#include <atomic>
#include <optional>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <vector>

#include "tolv/git/handles.hpp"
#include "tolv/languages/parse.hpp"
#include "tolv/languages/tree_walk.hpp"
#include "tolv/platform/file_read.hpp"
#include "tolv/walk/paths.hpp"
#include "tolv/walk/walk.hpp"

namespace {

constexpr std::uint64_t kParseCap = 2097152;

std::optional<tolv::languages::LanguageId> language_of(std::string_view path) {
  if (path.ends_with(".rs")) return tolv::languages::LanguageId::Rust;
  if (path.ends_with(".py")) return tolv::languages::LanguageId::Python;
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: check_floor REPO\n");
    return 2;
  }
  tolv::git::ensure_git_library();
  const std::filesystem::path root = argv[1];
  auto walk = tolv::walk::walk_repository(root);
  if (!walk) {
    std::fprintf(stderr, "%s\n", walk.error().display().c_str());
    return 1;
  }
  struct Job {
    const tolv::walk::WalkedFile* file;
    tolv::languages::LanguageId language;
  };
  std::vector<Job> jobs;
  for (const tolv::walk::WalkedFile& file : walk->files) {
    if (const auto language = language_of(file.path); language && file.size <= kParseCap) {
      jobs.push_back({&file, *language});
    }
  }
  tolv::languages::ParseOptions options;
  options.max_bytes = kParseCap;
  std::atomic<std::uint64_t> parsed{0}, nodes{0};
  tbb::parallel_for(std::size_t{0}, jobs.size(), [&](std::size_t i) {
    auto read = tolv::platform::read_file_bounded(tolv::walk::walked_file_path(root, jobs[i].file->path), kParseCap);
    if (!read || read->over_limit) return;
    auto tree = tolv::languages::parse_source(jobs[i].language, read->bytes, options);
    if (!tree) return;
    std::uint64_t count = 0;
    tolv::languages::walk_nodes(tree->root_node(), [&](TSNode) {
      ++count;
      return true;
    });
    parsed += 1;
    nodes += count;
  });
  std::printf("parsed %llu files, %llu nodes\n", static_cast<unsigned long long>(parsed.load()),
              static_cast<unsigned long long>(nodes.load()));
  return 0;
}
