// Comment spans per language, with and without a syntax tree, against a raw
// ts_parser_parse of the same corpus. Throughput is reported as bytes per second.
#include <benchmark/benchmark.h>
#include <tree_sitter/api.h>

#include <string>

#include "tolv/languages/comments.hpp"
#include "tolv/languages/parse.hpp"

namespace {

using namespace tolv::languages;

const char* snippet(LanguageId language) {
  switch (language) {
    case LanguageId::Rust:
      return "// A line comment with words.\n"
             "/// Doc comment: quorvel:binds flow.order\n"
             "pub fn total(items: &[u32]) -> u32 {\n"
             "    let s = \"// not a comment\"; /* inline */\n"
             "    items.iter().sum() // trailing\n"
             "}\n\n";
    case LanguageId::Markdown:
      return "# Section\n\nSome text with `code <!-- no -->` and <!-- quorvel:binds x -->.\n\n"
             "```rust\nfn f() {} <!-- hidden -->\n```\n\n- item one\n- item *two*\n\n";
    case LanguageId::Toml:
      return "# comment\n[table]\nkey = \"value # not\" # yes\nlit = 'a#b'\n"
             "multi = \"\"\"\n# hidden\n\"\"\"\n\n";
    case LanguageId::Yaml:
      return "# comment\nkey: value # yes\nurl: http://x/#frag\ntext: |\n  # hidden\n"
             "list: ['# no', \"# no\"] # yes\n\n";
    case LanguageId::Python:
      return "# comment\ndef f(x):\n    \"\"\"Doc # not a comment.\"\"\"\n"
             "    s = \"# no\"  # yes\n    return x\n\n";
    case LanguageId::CSharp:
      return "// comment\nclass A {\n  /* block */ string s = \"// no\";\n"
             "  string t = $\"{x /* hole */}\"; // yes\n  string v = @\"a \"\" // no\";\n}\n";
  }
  return "";
}

// The language's snippet repeated to at least the benchmark's argument in bytes.
std::string corpus(LanguageId language, const benchmark::State& state) {
  const std::string chunk = snippet(language);
  std::string text;
  while (text.size() < static_cast<std::size_t>(state.range(0))) text += chunk;
  return text;
}

ParseOptions generous() {
  ParseOptions options;
  options.timeout = std::chrono::seconds(60);
  return options;
}

void BM_CommentSpansWithoutTree(benchmark::State& state, LanguageId language) {
  const std::string text = corpus(language, state);
  for (auto _ : state) benchmark::DoNotOptimize(comment_spans(language, text, nullptr));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_CommentSpansWithTree(benchmark::State& state, LanguageId language) {
  const std::string text = corpus(language, state);
  auto tree = parse_source(language, text, generous());
  if (!tree) {
    state.SkipWithError(tree.error().display().c_str());
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(comment_spans(language, text, &*tree));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_RawParse(benchmark::State& state, LanguageId language) {
  const std::string text = corpus(language, state);
  const auto grammar = grammar_of(language);
  TSParser* parser = ts_parser_new();
  ts_parser_set_language(parser, grammar->entry());
  for (auto _ : state) {
    TSTree* tree = ts_parser_parse_string(parser, nullptr, text.data(),
                                          static_cast<std::uint32_t>(text.size()));
    benchmark::DoNotOptimize(tree);
    ts_tree_delete(tree);
  }
  ts_parser_delete(parser);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_ParseSource(benchmark::State& state, LanguageId language) {
  const std::string text = corpus(language, state);
  for (auto _ : state) benchmark::DoNotOptimize(parse_source(language, text, generous()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// Two corpus sizes, so that the throughput shows whether a cost grows faster than the text.
void sizes(benchmark::internal::Benchmark* b) {
  b->Arg(64 * 1024)->Arg(512 * 1024)->Unit(benchmark::kMillisecond);
}

#define TOLV_LANGUAGE_BENCHES(name, id)                                     \
  BENCHMARK_CAPTURE(BM_CommentSpansWithoutTree, name, id)->Apply(sizes); \
  BENCHMARK_CAPTURE(BM_CommentSpansWithTree, name, id)->Apply(sizes);    \
  BENCHMARK_CAPTURE(BM_RawParse, name, id)->Apply(sizes);                \
  BENCHMARK_CAPTURE(BM_ParseSource, name, id)->Apply(sizes)

TOLV_LANGUAGE_BENCHES(rust, LanguageId::Rust);
TOLV_LANGUAGE_BENCHES(markdown, LanguageId::Markdown);
TOLV_LANGUAGE_BENCHES(toml, LanguageId::Toml);
TOLV_LANGUAGE_BENCHES(python, LanguageId::Python);
TOLV_LANGUAGE_BENCHES(csharp, LanguageId::CSharp);
// YAML has no grammar: only its scanner.
BENCHMARK_CAPTURE(BM_CommentSpansWithoutTree, yaml, LanguageId::Yaml)->Apply(sizes);

}  // namespace
