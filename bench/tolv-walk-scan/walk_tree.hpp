// The benchmark tree of the repository walk, shared by the walk benchmarks: built once
// below the temporary directory (with the git program when asked) and reused by later runs.
// Also the floor those benchmarks compare with (a parallel listing plus BLAKE3 of every
// admitted file) and the process measurements they report.
#pragma once

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sys/resource.h>
#include <tbb/task_group.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

#include "tolv/base/digest.hpp"
#include "tolv/platform/file_read.hpp"

namespace walk_bench {

namespace fs = std::filesystem;

// The tree sizes to run: QUORVEL_BENCH_SIZES as a comma-separated list, else `defaults`.
inline std::vector<std::int64_t> bench_sizes(std::vector<std::int64_t> defaults) {
  std::vector<std::int64_t> out;
  if (const char* env = std::getenv("QUORVEL_BENCH_SIZES")) {
    std::stringstream list(env);
    for (std::string item; std::getline(list, item, ',');) {
      if (!item.empty()) out.push_back(std::strtoll(item.c_str(), nullptr, 10));
    }
  }
  return out.empty() ? defaults : out;
}

inline void write(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// 50 files per directory in a tree of fan-out 10; every second directory has a
// .gitignore. A tenth of the files are ignored; one file in five uses CR LF (the
// files the check-in conversion must look at), the others LF. With git, `* text=auto`
// applies and everything the ignore files admit is committed.
inline fs::path build_tree(std::size_t total, bool with_git) {
  const std::string name = "quorvel-walk-bench-v3-" + std::string(with_git ? "git-" : "plain-") + std::to_string(total);
  const fs::path root = fs::temp_directory_path() / name;
  // A tree left by an earlier run is reused; the marker is written last.
  const fs::path marker = fs::temp_directory_path() / (name + ".done");
  if (fs::exists(marker)) return root;
  fs::remove_all(root);
  fs::create_directories(root);
  const std::size_t dirs = (total + 49) / 50;
  for (std::size_t d = 0; d < dirs; ++d) {
    std::string rel;
    for (std::size_t x = d; x > 0; x /= 10) rel = "d" + std::to_string(x % 10) + (rel.empty() ? "" : "/" + rel);
    const fs::path dir = root / rel;
    fs::create_directories(dir);
    if (d % 2 == 0) write(dir / ".gitignore", "*.o\nbuild/\n!keep.o\n/local-" + std::to_string(d) + "\n");
    for (std::size_t f = 0; f < 50 && d * 50 + f < total; ++f) {
      const std::string file = f % 10 == 0 ? "obj" + std::to_string(f) + ".o" : "src" + std::to_string(f) + ".rs";
      std::string body;
      const char* eol = f % 5 == 1 ? "\r\n" : "\n";
      for (int line = 0; line < 20; ++line) body += "fn item_" + std::to_string(line) + "() {}" + eol;
      write(dir / file, body);
    }
  }
  if (with_git) {
    write(root / ".gitattributes", "* text=auto\n");
    const std::string command = "cd '" + root.string() +
                                "' && export GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null &&"
                                " git init -q -b main && git add -A &&"
                                " git -c user.name=bench -c user.email=bench@example.invalid commit -q -m tree";
    if (std::system(command.c_str()) != 0) return {};
  }
  write(marker, "");
  return root;
}

// Process CPU time (user and system), in seconds.
inline double cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// "VmHWM" or "VmRSS" of this process, in KiB.
inline long status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(key) + ":";
  while (std::getline(in, line)) {
    if (line.rfind(prefix, 0) == 0) return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
  }
  return 0;
}

inline void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

inline void list_and_hash_dir(const fs::path& root, const std::unordered_set<std::string>& admitted,
                              const std::string& rel, tbb::task_group& group, std::atomic<std::size_t>& count) {
  const fs::path dir = rel.empty() ? root : root / rel;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  while (dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == ".." || name == ".git") continue;
    std::string child = rel.empty() ? std::string(name) : rel + "/" + std::string(name);
    if (e->d_type == DT_DIR) {
      group.run([&root, &admitted, child = std::move(child), &group, &count] {
        list_and_hash_dir(root, admitted, child, group, count);
      });
    } else if (e->d_type == DT_REG && admitted.count(child) != 0) {
      if (auto bytes = tolv::platform::read_file_bounded(root / child)) {
        benchmark::DoNotOptimize(tolv::base::blake3(bytes->bytes));
        count.fetch_add(1, std::memory_order_relaxed);
      }
    }
  }
  ::closedir(d);
}

// The floor of a warm pass: every directory below `root` but ".git" listed in parallel,
// and the raw bytes of each file in `admitted` (walked path texts) hashed. Returns how
// many files were hashed.
inline std::size_t list_and_hash(const fs::path& root, const std::unordered_set<std::string>& admitted) {
  std::atomic<std::size_t> count{0};
  tbb::task_group group;
  group.run([&] { list_and_hash_dir(root, admitted, std::string(), group, count); });
  group.wait();
  return count.load();
}

}  // namespace walk_bench
