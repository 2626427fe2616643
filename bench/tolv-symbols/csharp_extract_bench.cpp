// C# extraction over the example programs of Debian's gtk-sharp2-examples and
// gtk-sharp3-examples (unpacked with `apt-get download` and `dpkg -x`; the directory
// QUORVEL_GTK_SHARP_EXAMPLES names, every *.cs below it) and over seeded generated
// 1 MiB files of mixed declarations and #if regions, extracted file by file on oneTBB at
// 1 and 8 threads, against the floor of parsing each file and visiting every node with
// a cursor. Extraction should stay within 1.5x of the floor at 8 threads.
// The second argument picks the files: 0 all, 1 the examples, 2 the generated files;
// the "worker_cpu_ms" counter is the CPU time of all threads per iteration.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "parallel_files.hpp"
#include "tolv/languages/parse.hpp"
#include "tolv/languages/tree_walk.hpp"
#include "tolv/symbols/pipeline.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tolv;

using bench::Source;

const std::vector<Source>& example_sources() {
  static const std::vector<Source> sources = [] {
    std::vector<Source> out;
    const char* dir = std::getenv("QUORVEL_GTK_SHARP_EXAMPLES");
    std::error_code ec;
    if (dir == nullptr || !fs::is_directory(dir, ec)) return out;
    std::vector<fs::path> files;
    for (auto it = fs::recursive_directory_iterator(dir, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (ec) break;
      if (it->is_regular_file(ec) && it->path().extension() == ".cs") files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());
    for (const fs::path& f : files) {
      std::ifstream in(f, std::ios::binary);
      std::string text((std::istreambuf_iterator<char>(in)), {});
      if (text.size() > symbols::kExtractMaxBytes) continue;
      out.push_back({fs::relative(f, dir).string(), std::move(text)});
    }
    return out;
  }();
  return sources;
}

// About 1 MiB of namespaces, classes, fields, properties, methods with bodies and
// #if regions around members, from a fixed seed.
std::string generated_file(unsigned seed) {
  std::mt19937 rng(seed);
  std::string out = "using System;\nnamespace Gen.N" + std::to_string(seed) + " {\n";
  int n = 0;
  while (out.size() < (1u << 20)) {
    const std::string c = std::to_string(n++);
    out += "  [Serializable]\n  public partial class C" + c + " : Base, IThing {\n";
    const int members = 3 + static_cast<int>(rng() % 8);
    for (int m = 0; m < members; ++m) {
      const std::string id = c + "_" + std::to_string(m);
      switch (rng() % 5) {
        case 0:
          out += "    private const int K" + id + " = " + std::to_string(rng() % 100) + ", L" + id +
                 " = 2;\n";
          break;
        case 1:
          out += "    public string P" + id + " { get; set; } = \"v\";\n";
          break;
        case 2:
          out += "#if DEBUG\n    void D" + id + "() { Console.WriteLine(" + id.substr(0, 1) +
                 "); }\n#else\n    void R" + id + "() {}\n#endif\n";
          break;
        case 3:
          out += "    public int M" + id + "(int a, int b) {\n      var x = a * b + " +
                 std::to_string(rng() % 9) + ";\n      if (x > 3) { return x; }\n"
                 "      int Local(int y) => y + 1;\n      return Local(x);\n    }\n";
          break;
        default:
          out += "    public event EventHandler E" + id + ";\n";
          break;
      }
    }
    out += "  }\n";
  }
  out += "}\n";
  return out;
}

const std::vector<Source>& generated_sources() {
  static const std::vector<Source> sources = [] {
    std::vector<Source> out;
    for (unsigned seed = 1; seed <= 4; ++seed)
      out.push_back({"gen/File" + std::to_string(seed) + ".cs", generated_file(seed)});
    return out;
  }();
  return sources;
}

const std::vector<Source>& all_sources() {
  static const std::vector<Source> sources = [] {
    std::vector<Source> out = example_sources();
    out.insert(out.end(), generated_sources().begin(), generated_sources().end());
    return out;
  }();
  return sources;
}


template <class PerFile>
void run_parallel(benchmark::State& state, PerFile&& per_file) {
  static const char* const kLabels[] = {"all", "examples", "generated"};
  const std::int64_t set = state.range(1);
  const std::vector<Source>& sources =
      set == 1 ? example_sources() : set == 2 ? generated_sources() : all_sources();
  state.SetLabel(kLabels[set]);
  bench::run_parallel_with_cpu(state, sources, "no C# sources", per_file);
}

void BM_CSharpExtract(benchmark::State& state) {
  run_parallel(state, bench::extract_source);
}
BENCHMARK(BM_CSharpExtract)
    ->ArgsProduct({{1, 8}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The floor: the parse and one cursor pass over every node.
void BM_CSharpParseFloor(benchmark::State& state) {
  run_parallel(state, [](const Source& s) { bench::parse_and_visit(languages::LanguageId::CSharp, s); });
}
BENCHMARK(BM_CSharpParseFloor)
    ->ArgsProduct({{1, 8}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
