// Per-file extraction: YAML and Markdown documents of growing size, and files without an
// adapter. Extraction should stay linear in the file's size (one copy of the source,
// allocations in proportion to the keys and sections found), and a file without an
// adapter should cost the same whatever its size, since its text is never read.
#include <benchmark/benchmark.h>

#include <string>

#include "tolv/symbols/pipeline.hpp"
#include "tolv/symbols/yaml.hpp"

namespace {

using namespace tolv;

std::string yaml_text(int keys) {
  std::string text;
  for (int i = 0; i < keys; ++i) {
    text += "job" + std::to_string(i) + ":\n  runs-on: linux\n  steps:\n    - run: make\n";
    text += "    - run: |\n        echo a: b\n        echo c\n";
  }
  return text;
}

std::string markdown_text(int sections) {
  std::string text;
  for (int i = 0; i < sections; ++i) {
    text += (i % 3 == 0 ? "# " : "## ") + std::string("Section ") + std::to_string(i % 50) + "\n\n";
    text += "Some text with a [link](docs/x" + std::to_string(i) + ".md) and `code [a](b)`.\n\n";
    text += "```\nfenced [no](link)\n```\n\n";
  }
  return text;
}

void run(benchmark::State& state, const std::string& path, const std::string& text) {
  walk::WalkedFile file{path, walk::lang_tag_of_path(path), text.size(),
                        walk::content_digest(text)};
  // One extraction before timing, so a size that runs a single iteration is not timed cold
  // (first-touch page faults, an allocator not yet grown) while smaller sizes average warm runs.
  benchmark::DoNotOptimize(symbols::extract_file(file, text));
  for (auto _ : state) {
    auto r = symbols::extract_file(file, text);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_Yaml(benchmark::State& state) {
  run(state, "ci.yml", yaml_text(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_Yaml)->Arg(100)->Arg(1000)->Arg(3000)->Arg(10000)->Arg(20000);

// 2 MiB YAML files of three shapes. Every key's text holds its whole block, so nesting
// multiplies the work of each byte by its depth; keys past the depth bound are left
// unmodelled, which keeps the deep shapes within a small factor of the flat one.
// flat: the workflow jobs above; staircase: each line one key deeper than the last, as
// deep as 2 MiB allows; deep_block: keys nested to the bound over a block filling the
// rest of the file, the costliest shape the bound admits.
constexpr std::size_t kTwoMiB = std::size_t{2} << 20;

std::string yaml_shape(int shape) {
  std::string text;
  if (shape == 0) {
    for (int i = 0; text.size() < kTwoMiB; ++i) {
      text += "job" + std::to_string(i) + ":\n  runs-on: linux\n  steps:\n    - run: make\n";
      text += "    - run: |\n        echo a: b\n        echo c\n";
    }
  } else if (shape == 1) {
    for (std::size_t depth = 0; text.size() < kTwoMiB; ++depth) {
      text.append(2 * depth, ' ');
      text += "a:\n";
    }
  } else {
    for (std::size_t depth = 0; depth < symbols::kYamlMaxDepth; ++depth) {
      text.append(2 * depth, ' ');
      text += "k" + std::to_string(depth) + ":\n";
    }
    const std::string item(2 * symbols::kYamlMaxDepth, ' ');
    while (text.size() < kTwoMiB) text += item + "- item: value\n";
  }
  text.resize(kTwoMiB);
  return text;
}

void BM_YamlTwoMiB(benchmark::State& state) {
  static const char* const kNames[] = {"flat", "staircase", "deep_block"};
  state.SetLabel(kNames[state.range(0)]);
  run(state, "shape.yml", yaml_shape(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_YamlTwoMiB)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

void BM_Markdown(benchmark::State& state) {
  run(state, "docs/guide.md", markdown_text(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_Markdown)->Arg(100)->Arg(1000)->Arg(5000);

void BM_NoAdapter(benchmark::State& state) {
  run(state, "assets/data.bin", std::string(static_cast<std::size_t>(state.range(0)), 'x'));
}
BENCHMARK(BM_NoAdapter)->Arg(1 << 10)->Arg(1 << 22);

}  // namespace
