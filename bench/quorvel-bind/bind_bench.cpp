// The whole binding run, the work a check does when its cached binding summary misses,
// over generated repositories of Rust, Python and Markdown files (about 8 units a file)
// at 1 and 2 threads. The model has one node per top directory, flows between them bound
// by operands, claims with test evidence and vmodel links; the lock acks one unit in ten
// and holds a few hundred identities that are gone, so every rule, lock rules included,
// does its work. Wall time is the reported time; `cpu_s` is the process CPU time of one
// run, all threads. Sizes come from QUORVEL_BENCH_SIZES (default 1000 files; the
// targets are read at 1000, 10000 and 50000).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "quorvel/bind/lib.hpp"
#include "tolv/lock/render.hpp"
#include "tolv/walk/lang_tag.hpp"

#include "../tolv-walk-scan/walk_tree.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quorvel::bind;

constexpr std::size_t kDirs = 100;

std::vector<std::int64_t> sizes() { return walk_bench::bench_sizes({1000}); }

std::string rust(std::size_t n) {
  std::string out = "//! Module " + std::to_string(n) + ".\n\n";
  for (int f = 0; f < 6; ++f) {
    const std::string k = std::to_string(f);
    out += "/// Computes part " + k + ".\npub fn f" + k + "(x: u32) -> u32 {\n    let y = x + " + k +
           ";\n    y * " + std::to_string(n % 13 + 1) + "\n}\n\n";
  }
  out += "pub struct S" + std::to_string(n) + " {\n    pub a: u32,\n}\n";
  return out;
}

std::string python(std::size_t n) {
  std::string out = "\"\"\"Module " + std::to_string(n) + ".\"\"\"\n\n";
  for (int f = 0; f < 6; ++f) {
    const std::string k = std::to_string(f);
    out += "def f" + k + "(x):\n    \"\"\"Part " + k + ".\"\"\"\n    return x + " + k + "\n\n\n";
  }
  out += "class C" + std::to_string(n) + ":\n    a = 1\n";
  return out;
}

std::string markdown(std::size_t n) {
  std::string out = "# Guide " + std::to_string(n) + "\n\n";
  for (int s = 0; s < 7; ++s) out += "## Part " + std::to_string(s) + "\n\nText of part " + std::to_string(s) + ".\n\n";
  return out;
}

std::string model_text() {
  std::string out = "quorvel = \"2\";\n";
  for (std::size_t d = 0; d < kDirs; ++d) {
    const std::string n = std::to_string(d);
    out += "node n" + n + " { owns \"d" + n + "/**\"; }\n";
  }
  for (std::size_t d = 0; d < kDirs; ++d) {
    const std::string n = std::to_string(d);
    const std::string m = std::to_string((d + 1) % kDirs);
    // The files d<d>/f<d>.rs and d<m>/f<m>.rs exist whenever the tree has kDirs files.
    out += "flow fl" + n + " : n" + n + " -> n" + m + " { producer \"d" + n + "/f" + n + ".rs::f0\"; consumer \"d" + m +
           "/f" + m + ".rs::f1\"; }\n";
    out += "claim c" + n + " { proof L2; evidence tests \"d" + n + "/tests/**\"; }\n";
    out += "vmodel v" + n + " { ref \"d" + n + "/f" + n + ".rs::f2\"; runnable \"d" + n + "/tests/**\"; }\n";
  }
  return out;
}

struct Tree {
  fs::path root;
  std::vector<tolv::walk::WalkedFile> files;
  quorvel::model::ModelFiles models;
  ~Tree() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

// One ack of a tenth of the live symbols and of every flow whose ends bind, plus gone
// identities: a third acked with a Body some live unit still has, so renames are paired.
tolv::lock::LockFile lock_of(const BindOutcome& outcome) {
  tolv::lock::LockFile lock;
  std::size_t i = 0;
  std::vector<std::string> bodies;
  for (const auto& [identity, s] : outcome.live.symbols) {
    if (i++ % 10 != 0) continue;
    lock.symbols.emplace(identity, tolv::lock::SymbolEntry{digest_text(s.sig), digest_text(s.body),
                                                           digest_text(s.doc), digest_text(s.attr),
                                                           digest_text(s.contract), "ann", "2026-01-01T00:00:00Z", {},
                                                           std::nullopt, std::nullopt});
    bodies.push_back(digest_text(s.body));
  }
  const std::size_t gone = lock.symbols.size() / 20;
  for (std::size_t g = 0; g < gone && !bodies.empty(); ++g) {
    const std::string body = g % 3 == 0 ? bodies[g % bodies.size()] : std::string(64, 'e');
    lock.symbols.emplace("d" + std::to_string(g % kDirs) + "/old" + std::to_string(g) + ".rs::f0",
                         tolv::lock::SymbolEntry{body, body, body, body, body, "ann", "2026-01-01T00:00:00Z", {},
                                                 std::nullopt, std::nullopt});
  }
  for (std::size_t d = 0; d < kDirs; ++d) {
    const std::string key = "flow/fl" + std::to_string(d);
    tolv::lock::FlowEntry flow;
    flow.acked_by = "ann";
    flow.acked_at = "2026-01-01T00:00:00Z";
    const std::string producer = "d" + std::to_string(d) + "/f" + std::to_string(d) + ".rs::f0";
    const auto found = outcome.live.symbols.find(producer);
    if (found == outcome.live.symbols.end()) continue;
    flow.producer = tolv::lock::FlowEnd{producer, digest_text(found->second.contract), std::nullopt};
    flow.consumer = tolv::lock::FlowEnd{producer, digest_text(found->second.contract), std::nullopt};
    lock.flows.emplace(key, std::move(flow));
  }
  return lock;
}

// One tree per size, written once and removed at exit.
const Tree& tree(std::size_t count) {
  static std::map<std::size_t, std::unique_ptr<Tree>> trees;
  std::unique_ptr<Tree>& slot = trees[count];
  if (slot) return *slot;
  slot = std::make_unique<Tree>();
  slot->root = fs::temp_directory_path() / ("quorvel-bind-bench-" + std::to_string(::getpid()) + "-" +
                                            std::to_string(count));
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t d = i % kDirs;
    const std::string dir = "d" + std::to_string(d) + (i / kDirs % 10 == 9 ? "/tests" : "");
    std::string path;
    std::string text;
    // f<d>.rs exists in each directory as soon as the tree has kDirs files.
    if (i < kDirs || i % 3 == 0) {
      path = dir + "/f" + std::to_string(i) + ".rs";
      text = rust(i);
    } else if (i % 3 == 1) {
      path = dir + "/p" + std::to_string(i) + ".py";
      text = python(i);
    } else {
      path = dir + "/g" + std::to_string(i) + ".md";
      text = markdown(i);
    }
    fs::create_directories(slot->root / dir);
    std::ofstream(slot->root / path, std::ios::binary) << text;
    slot->files.push_back(tolv::walk::WalkedFile{path, tolv::walk::lang_tag_of_path(path), text.size(), {}});
  }
  std::sort(slot->files.begin(), slot->files.end(),
            [](const tolv::walk::WalkedFile& a, const tolv::walk::WalkedFile& b) { return a.path < b.path; });
  slot->models.files.emplace("design/model.qvrl", model_text());
  slot->models = std::move(slot->models).with_roots({"design/model.qvrl"});
  const BindOutcome first = bind(BindInput{.root = slot->root, .files = slot->files, .models = slot->models});
  const auto rendered = tolv::lock::render_lock(lock_of(first));
  if (rendered) std::ofstream(slot->root / "quorvel.lock", std::ios::binary) << *rendered;
  return *slot;
}

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void BM_Bind(benchmark::State& state) {
  const Tree& t = tree(static_cast<std::size_t>(state.range(0)));
  tbb::global_control threads(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(state.range(1)));
  std::size_t findings = 0;
  std::size_t symbols = 0;
  const double cpu_before = cpu_seconds();
  for (auto _ : state) {
    BindOutcome outcome = bind(BindInput{.root = t.root, .files = t.files, .models = t.models});
    findings = outcome.findings.size();
    symbols = outcome.live.symbols.size();
    benchmark::DoNotOptimize(outcome);
  }
  state.counters["cpu_s"] = (cpu_seconds() - cpu_before) / static_cast<double>(state.iterations());
  state.counters["findings"] = static_cast<double>(findings);
  state.counters["live_symbols"] = static_cast<double>(symbols);
}

void args(benchmark::internal::Benchmark* b) {
  for (std::int64_t n : sizes()) {
    for (std::int64_t threads : {1, 2}) b->Args({n, threads});
  }
  b->ArgNames({"files", "threads"})->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_Bind)->Apply(args);

}  // namespace
