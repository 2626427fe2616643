// The product check in process on the benchmark corpus of bench/make-corpus (crate sources
// and the Python standard library in a git repository, with a model of 200 nodes), at 2 and
// 8 threads:
// - cold: the result cache and the state directory removed before each run, against the floor of parsing every
//   file a grammar reads, in parallel, trees discarded (target: run/floor at most 1.5);
// - warm: nothing changed since the last run, against a parallel listing plus BLAKE3 of
//   every walked file (target: run/floor at most 2);
// - edit: one source file changed before each run.
// Each run is what `quorvel check --format json` does: `run_product_check`, then the verb's
// result (`build_printable_sibling_document`) rendered to the printed document. Each case reports run/floor
// (wall time), the milliseconds of every recorded stage of the last run, peak_MiB
// (growth of the resident set during the runs), and the size, row count and decode time
// of the binding summary the last run left in the cache.
// BM_SiblingDocument builds the document of a run carrying ten findings in each of 100 or
// 1000 files: its time per finding should not grow with the count.
//
// QUORVEL_BENCH_CORPUS names a corpus made by bench/make-corpus; without it the corpus is
// made once below the temporary directory with the script of this source tree.
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for_each.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "../tolv-walk-scan/walk_tree.hpp"
#include "quorvel/app/check.hpp"
#include "quorvel/check/bind_cache.hpp"
#include "quorvel/check/config.hpp"
#include "quorvel/check/lib.hpp"
#include "quorvel/check/sibling.hpp"
#include "tolv/cache/cache.hpp"
#include "tolv/check/json_reader.hpp"
#include "tolv/check/report.hpp"
#include "tolv/cli/render.hpp"
#include "tolv/rules/id.hpp"
#include "tolv/git/handles.hpp"
#include "tolv/languages/language.hpp"
#include "tolv/languages/parse.hpp"
#include "tolv/symbols/pipeline.hpp"
#include "tolv/walk/paths.hpp"

namespace {

namespace fs = std::filesystem;

struct Corpus {
  fs::path root;
  std::vector<std::string> paths;           // walked path texts
  std::unordered_set<std::string> admitted;  // the same, for the listing floor
  std::string edit_path;                     // a Rust source the edit case changes
};

const Corpus& corpus() {
  static const Corpus c = [] {
    Corpus out;
    if (const char* env = std::getenv("QUORVEL_BENCH_CORPUS")) {
      out.root = env;
    } else {
      out.root = fs::temp_directory_path() / "quorvel-bench-corpus-v1";
      const fs::path marker = fs::temp_directory_path() / "quorvel-bench-corpus-v1.done";
      if (!fs::exists(marker)) {
        fs::remove_all(out.root);
        const std::string command = "'" QUORVEL_SOURCE_DIR "/bench/make-corpus' '" + out.root.string() + "' >/dev/null";
        if (std::system(command.c_str()) != 0) return Corpus{};
        std::ofstream(marker) << "";
      }
    }
    auto walk = quorvel::check::walk_product(out.root);
    if (!walk) return Corpus{};
    for (const auto& f : *walk) {
      out.paths.push_back(f.path);
      out.admitted.insert(f.path);
      if (out.edit_path.empty() && f.path.ends_with(".rs")) out.edit_path = f.path;
    }
    return out;
  }();
  return c;
}

// The printed JSON document of a finished run, as the check verb renders it.
std::string printed_document(const quorvel::check::CheckRun& run) {
  auto result = quorvel::app::check_verb_result(run, /*json_output=*/true);
  if (!result) return tolv::cli::render_failure("check", result.error(), /*json=*/true).out;
  return tolv::cli::render_success("check", std::move(*result), /*json=*/true, /*quiet=*/false, /*no_color=*/true).out;
}

double wall_seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The cold floor: each file read, and parsed when a grammar reads its language.
void parse_floor(const Corpus& c) {
  tbb::parallel_for_each(c.paths.begin(), c.paths.end(), [&](const std::string& path) {
    const auto language = tolv::languages::detect_language(path);
    if (!language) return;
    auto bytes = tolv::platform::read_file_bounded(tolv::walk::walked_file_path(c.root, path));
    if (!bytes) return;
    auto tree = tolv::languages::parse_source(*language, bytes->bytes, tolv::symbols::extraction_options());
    benchmark::DoNotOptimize(tree);
  });
}

// The binding summary the last run stored or reused: payload_MiB, its size; decode_ms,
// the time of decoding it as a warm run does (rows left in the payload); rows_read_ms,
// the time of reading its rows as the document does; read_ms and strict_read_ms, the
// times of reading its whole JSON with the payload reader and with the strict reader.
// Both readers must read the same value, or the case fails.
bool report_payload(benchmark::State& state, const Corpus& c) {
  auto walk = quorvel::check::walk_product(c.root);
  auto roots = quorvel::check::load_model_roots_config(c.root);
  if (!walk || !roots) return true;
  tolv::cache::ResultCache cache = tolv::cache::select_cache_dir(c.root, quorvel::check::kStateDir);
  cache.set_engine(tolv::check::engine_cache_key(tolv::cache::engine_fingerprint()));
  const auto key = quorvel::check::bind_cache_key(quorvel::check::bind_cache_digest(c.root, *walk, *roots),
                                                  cache.engine_key());
  const auto stored = cache.get_artifact(key);
  if (!stored) return true;
  state.counters["payload_MiB"] = static_cast<double>(stored->size()) / (1024.0 * 1024.0);
  const auto shared = std::make_shared<const tolv::cache::Bytes>(*stored);
  auto start = std::chrono::steady_clock::now();
  auto decoded = quorvel::check::decode_bind_summary_deferred(shared);
  state.counters["decode_ms"] = wall_seconds(start) * 1000.0;
  if (decoded) {
    start = std::chrono::steady_clock::now();
    const auto rows = decoded->rows.to_json();
    state.counters["rows_read_ms"] = wall_seconds(start) * 1000.0;
    state.counters["rows"] = static_cast<double>(rows.size());
  }
  const std::string_view text(reinterpret_cast<const char*>(stored->data()), stored->size());
  auto read_start = std::chrono::steady_clock::now();
  const auto fast = quorvel::check::read_payload_json(text);
  state.counters["read_ms"] = wall_seconds(read_start) * 1000.0;
  read_start = std::chrono::steady_clock::now();
  const auto strict = tolv::check::read_strict_json(text, 16);
  state.counters["strict_read_ms"] = wall_seconds(read_start) * 1000.0;
  if (!fast || !strict || fast->dump() != strict->dump()) {
    state.SkipWithError("the payload reader and the strict reader read the stored summary differently");
    return false;
  }
  return true;
}

enum class Mode { Cold, Warm, Edit };

// Arguments: threads.
void run_case(benchmark::State& state, Mode mode) {
  tolv::git::ensure_git_library();
  const Corpus& c = corpus();
  if (c.root.empty() || c.paths.empty()) {
    state.SkipWithError("no corpus: set QUORVEL_BENCH_CORPUS or check bench/make-corpus");
    return;
  }
  tbb::global_control limit(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(state.range(0)));
  // The result cache lives in the git directory; the state directory holds the rest.
  const fs::path state_dirs[] = {c.root / quorvel::check::kStateDir, c.root / ".git" / "nerl" / "cache"};
  const fs::path edited = c.root / c.edit_path;
  std::string original;
  if (mode == Mode::Edit) {
    auto bytes = tolv::platform::read_file_bounded(edited);
    if (!bytes) {
      state.SkipWithError("cannot read the file to edit");
      return;
    }
    original = bytes->bytes;
  }
  if (mode != Mode::Cold) (void)quorvel::check::run_product_check(c.root, {});  // fill the cache

  double run_wall = 0, floor_wall = 0;
  long peak_kib = 0;
  std::vector<tolv::check::StageTiming> timings;
  // Edits differ from those of an earlier case, so no case finds another's results.
  static std::uint64_t round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (mode == Mode::Cold) {
      for (const fs::path& dir : state_dirs) fs::remove_all(dir);
    }
    if (mode == Mode::Edit) std::ofstream(edited, std::ios::binary) << original << "\n// edit " << ++round << "\n";
    state.ResumeTiming();

    const auto floor_start = std::chrono::steady_clock::now();
    if (mode == Mode::Cold) {
      parse_floor(c);
    } else {
      benchmark::DoNotOptimize(walk_bench::list_and_hash(c.root, c.admitted));
    }
    floor_wall += wall_seconds(floor_start);

    const long rss0 = walk_bench::status_kib("VmRSS");
    walk_bench::reset_peak_rss();
    const auto run_start = std::chrono::steady_clock::now();
    auto run = quorvel::check::run_product_check(c.root, {});
    if (run) benchmark::DoNotOptimize(printed_document(*run));
    const double wall = wall_seconds(run_start);
    peak_kib = std::max(peak_kib, walk_bench::status_kib("VmHWM") - rss0);
    if (!run) {
      state.SkipWithError(run.error().display().c_str());
      break;
    }
    timings = run->engine.stage_timings.entries();
    run_wall += wall;
    state.SetIterationTime(wall);
  }
  if (!report_payload(state, c)) return;
  if (mode == Mode::Edit) std::ofstream(edited, std::ios::binary) << original;
  state.counters["files"] = static_cast<double>(c.paths.size());
  if (floor_wall > 0) state.counters["run/floor"] = run_wall / floor_wall;
  state.counters["peak_MiB"] = static_cast<double>(peak_kib) / 1024.0;
  for (const auto& t : timings) state.counters["ms:" + t.name] = static_cast<double>(t.ms);
}

void BM_ProductCheckCold(benchmark::State& state) { run_case(state, Mode::Cold); }
void BM_ProductCheckWarm(benchmark::State& state) { run_case(state, Mode::Warm); }
void BM_ProductCheckOneEdit(benchmark::State& state) { run_case(state, Mode::Edit); }

BENCHMARK(BM_ProductCheckCold)->Arg(2)->Arg(8)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_ProductCheckWarm)->Arg(2)->Arg(8)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_ProductCheckOneEdit)->Arg(2)->Arg(8)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseManualTime();

// What a warm run's binding stage does besides the walk, one step at a time: the input
// digest (the lock read with it), reading the stored summary, and decoding it with its
// rows left in the payload. The cache is filled first when it holds no summary. Each step's
// wall milliseconds are averaged over the iterations.
void BM_WarmBindingSteps(benchmark::State& state) {
  tolv::git::ensure_git_library();
  const Corpus& c = corpus();
  auto walk = quorvel::check::walk_product(c.root);
  auto roots = quorvel::check::load_model_roots_config(c.root);
  if (c.root.empty() || !walk || !roots) {
    state.SkipWithError("no corpus: set QUORVEL_BENCH_CORPUS or check bench/make-corpus");
    return;
  }
  tolv::cache::ResultCache cache = tolv::cache::select_cache_dir(c.root, quorvel::check::kStateDir);
  cache.set_engine(tolv::check::engine_cache_key(tolv::cache::engine_fingerprint()));
  const auto key_now = [&] {
    return quorvel::check::bind_cache_key(quorvel::check::bind_cache_digest(c.root, *walk, *roots),
                                          cache.engine_key());
  };
  if (!cache.get_artifact(key_now())) (void)quorvel::check::run_product_check(c.root, {});
  double digest_ms = 0, read_ms = 0, decode_ms = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    const auto key = key_now();
    digest_ms += wall_seconds(start) * 1000.0;
    start = std::chrono::steady_clock::now();
    auto stored = cache.get_artifact(key);
    read_ms += wall_seconds(start) * 1000.0;
    if (!stored) {
      state.SkipWithError("no stored binding summary");
      return;
    }
    start = std::chrono::steady_clock::now();
    auto decoded = quorvel::check::decode_bind_summary_deferred(
        std::make_shared<const tolv::cache::Bytes>(std::move(*stored)));
    decode_ms += wall_seconds(start) * 1000.0;
    if (!decoded) {
      state.SkipWithError("the stored binding summary does not decode");
      return;
    }
    benchmark::DoNotOptimize(decoded);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["digest_ms"] = digest_ms / n;
  state.counters["read_ms"] = read_ms / n;
  state.counters["decode_ms"] = decode_ms / n;
}
BENCHMARK(BM_WarmBindingSteps)->Unit(benchmark::kMillisecond);

// A plain directory of `files` Rust files of 40 lines each, made once.
fs::path document_tree(std::size_t files) {
  const fs::path root = fs::temp_directory_path() / ("quorvel-bench-document-v1-" + std::to_string(files));
  const fs::path marker = fs::path(root.string() + ".done");
  if (fs::exists(marker)) return root;
  fs::remove_all(root);
  fs::create_directories(root / "src");
  for (std::size_t f = 0; f < files; ++f) {
    std::string body;
    for (int line = 0; line < 40; ++line) body += "pub fn item_" + std::to_string(line) + "() {}\n";
    std::ofstream(root / "src" / ("f" + std::to_string(f) + ".rs"), std::ios::binary) << body;
  }
  std::ofstream(marker) << "";
  return root;
}

// Arguments: files (ten findings each).
void BM_SiblingDocument(benchmark::State& state) {
  const std::size_t files = static_cast<std::size_t>(state.range(0));
  const fs::path root = document_tree(files);
  auto run = quorvel::check::run_product_check(root, {});
  if (!run) {
    state.SkipWithError(run.error().display().c_str());
    return;
  }
  const auto rule = tolv::rules::parse_rule_id("SYS001");
  if (!rule) {
    state.SkipWithError("SYS001 is not a rule id");
    return;
  }
  for (std::size_t f = 0; f < files; ++f) {
    const tolv::text::FileId id = run->engine.file_table.intern_file("src/f" + std::to_string(f) + ".rs");
    for (std::uint32_t n = 0; n < 10; ++n) {
      tolv::rules::Finding finding{*rule};
      finding.message = "finding " + std::to_string(n);
      finding.span = tolv::text::Span{id, tolv::text::TextRange(n * 90, n * 90 + 10)};
      finding.severity = tolv::rules::Severity::Warn;
      run->engine.findings.push_back(std::move(finding));
    }
  }
  double wall = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(quorvel::check::build_sibling_document(*run));
    wall += wall_seconds(start);
  }
  const double findings = static_cast<double>(files * 10);
  state.counters["findings"] = findings;
  state.counters["us/finding"] = wall * 1e6 / (findings * static_cast<double>(state.iterations()));
}
BENCHMARK(BM_SiblingDocument)->Arg(100)->Arg(1000)->ArgName("files")->Unit(benchmark::kMillisecond);

}  // namespace
