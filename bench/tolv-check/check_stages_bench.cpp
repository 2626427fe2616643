// A warm check pass over an unchanged repository (walk stage, repository digest, the
// per-file stage with one test rule, three cached groups of the product's size and the
// telemetry append) beside `walk_repository` alone, on 10k and 50k files at 2 and 8
// threads; the same pass without per-file rules (as the product runs it); and the pass
// cold (an empty cache) and after editing one file.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <tbb/task_arena.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tolv/check/filecheck.hpp"
#include "tolv/check/groups.hpp"
#include "tolv/check/telemetry.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tolv;

// A repository of `files` small sources in 100 directories, with a cache and a state
// directory beside it.
struct Repo {
  fs::path base;
  fs::path root;
  std::size_t edits = 0;

  explicit Repo(std::size_t files)
      : base(fs::temp_directory_path() /
             ("quorvel-check-bench-" + std::to_string(::getpid()) + "-" + std::to_string(files))),
        root(base / "repo") {
    for (std::size_t i = 0; i < files; ++i) {
      const fs::path dir = root / ("d" + std::to_string(i % 100));
      if (i < 100) fs::create_directories(dir);
      std::ofstream(dir / ("f" + std::to_string(i) + ".rs"))
          << "fn f" << i << "() {}\n// line two\n";
    }
  }
  ~Repo() { fs::remove_all(base); }

  void edit_one() {
    std::ofstream(root / "d0" / "f0.rs") << "fn edited() {}\n// " << ++edits << "\n";
  }
};

Repo& repo(std::size_t files) {
  static std::map<std::size_t, std::unique_ptr<Repo>> repos;
  auto& slot = repos[files];
  if (!slot) slot = std::make_unique<Repo>(files);
  return *slot;
}

// User plus system CPU time of the whole process (every pool thread), in seconds.
double process_cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Reports the process CPU time per iteration as "cpu_ms", since the benchmark's own CPU
// column counts the calling thread only.
struct ProcessCpu {
  benchmark::State& state;
  double spent = 0;
  void add(double seconds) { spent += seconds; }
  ~ProcessCpu() {
    if (state.iterations() > 0) state.counters["cpu_ms"] = spent * 1e3 / static_cast<double>(state.iterations());
  }
};

constexpr rules::RuleDef kBench{.id = "BEN001", .family = "BEN", .product = "bench"};

class CleanRule final : public check::PerFileRule {
 public:
  std::vector<const rules::RuleDef*> declared_rules() const override { return {&kBench}; }
  bool applies_to(const check::FileCheckContext&, std::string_view) const override { return true; }
  bool rule_applies(const check::FileCheckContext&, const rules::RuleDef&,
                    std::string_view) const override {
    return true;
  }
  std::string side_input(const check::FileCheckContext&, const rules::RuleDef&, std::string_view,
                         std::string_view) const override {
    return "";
  }
  bool needs_text(const rules::RuleDef&) const override { return false; }
  std::vector<rules::Finding> evaluate(const check::FileCheckContext&, text::FileId,
                                       std::string_view, std::string_view) const override {
    return {};
  }
};

// Groups shaped like the product's: 25 model rules, 11 binding rules, then repo:process.
struct GroupRules {
  std::vector<std::string> ids;
  std::vector<rules::RuleDef> defs;
  GroupRules() {
    for (int i = 0; i < 36; ++i) ids.push_back((i < 25 ? "BMD" : "BSY") + std::to_string(100 + i));
    for (const std::string& id : ids)
      defs.push_back(rules::RuleDef{.id = id, .family = std::string_view(id).substr(0, 3)});
  }
  std::vector<check::RuleGroup> groups() const {
    std::vector<check::RuleGroup> out(2);
    out[0].name = "repo:model";
    out[1].name = "repo:binding";
    for (std::size_t i = 0; i < defs.size(); ++i) out[i < 25 ? 0 : 1].rules.push_back(&defs[i]);
    for (auto& g : out) {
      g.evaluate = [](const check::WalkStageOutput&, text::FileTable&) {
        return std::vector<rules::Finding>{};
      };
    }
    return out;
  }
};

void BM_WalkRepository(benchmark::State& state) {
  Repo& r = repo(static_cast<std::size_t>(state.range(0)));
  tbb::task_arena arena(static_cast<int>(state.range(1)));
  ProcessCpu cpu{state};
  for (auto _ : state) {
    const double before = process_cpu_seconds();
    arena.execute([&] { benchmark::DoNotOptimize(walk::walk_repository(r.root, {})); });
    cpu.add(process_cpu_seconds() - before);
  }
}

enum class Mode { Warm, WarmWithoutFileRules, Cold, OneEdit };

void run_pass(benchmark::State& state, Mode mode) {
  Repo& r = repo(static_cast<std::size_t>(state.range(0)));
  tbb::task_arena arena(static_cast<int>(state.range(1)));
  const GroupRules group_rules;
  const CleanRule rule;
  const check::PerFileRule* rules[] = {&rule};
  const check::CheckConfig config;
  const fs::path cache_dir = r.base / "cache";
  const auto pass = [&] {
    cache::ResultCache cache = cache::open_cache(cache_dir, cache::kBusyTimeout);
    check::RunState run;
    auto walked = check::walk_stage(r.root, config, ".quorvel", run.timings, run.stats.files);
    std::vector<std::string> paths;
    paths.reserve(walked->files.size());
    for (const auto& f : walked->files) paths.push_back(f.path);
    const auto file_started = std::chrono::steady_clock::now();
    const auto outcome = check::run_file_checks(
        *walked, cache,
        mode == Mode::WarmWithoutFileRules ? std::span<const check::PerFileRule* const>{} : rules,
        paths);
    run.timings.record("file-rules", std::chrono::steady_clock::now() - file_started, true);
    run.stats.file_cache_hits = outcome.hits;
    auto findings = check::run_repo_groups(*walked, walked->file_table, cache, {}, run, config,
                                           group_rules.groups());
    check::append_telemetry_line({0, 0}, r.base, ".state", run.timings.entries(), run.stats,
                                 check::count_findings(findings));
    return run;
  };
  arena.execute(pass);  // fills the cache
  ProcessCpu cpu{state};
  for (auto _ : state) {
    state.PauseTiming();
    if (mode == Mode::Cold) fs::remove_all(cache_dir);
    if (mode == Mode::OneEdit) r.edit_one();
    state.ResumeTiming();
    check::RunState run;
    const double before = process_cpu_seconds();
    arena.execute([&] { run = pass(); });
    cpu.add(process_cpu_seconds() - before);
    state.counters["hits"] =
        static_cast<double>(run.stats.file_cache_hits + run.stats.group_cache_hits);
    // Where the time went, per stage (the last iteration's).
    for (const check::StageTiming& t : run.timings.entries())
      state.counters[t.name + "_ms"] = static_cast<double>(t.ms);
  }
  fs::remove_all(r.base / ".state");
}

void BM_WarmPass(benchmark::State& state) { run_pass(state, Mode::Warm); }
// The product supplies no per-file rule: its warm pass is this one.
void BM_WarmPassWithoutFileRules(benchmark::State& state) {
  run_pass(state, Mode::WarmWithoutFileRules);
}
void BM_ColdPass(benchmark::State& state) { run_pass(state, Mode::Cold); }
void BM_OneEditPass(benchmark::State& state) { run_pass(state, Mode::OneEdit); }

void sizes(benchmark::internal::Benchmark* b) {
  for (int files : {10000, 50000}) {
    for (int threads : {2, 8}) b->Args({files, threads});
  }
  b->ArgNames({"files", "threads"})->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_WalkRepository)->Apply(sizes);
BENCHMARK(BM_WarmPass)->Apply(sizes);
BENCHMARK(BM_WarmPassWithoutFileRules)->Apply(sizes);
BENCHMARK(BM_ColdPass)->Apply(sizes)->Iterations(3);
BENCHMARK(BM_OneEditPass)->Apply(sizes)->Iterations(3);

}  // namespace
