// Scanning a directive-heavy Rust file: the whole scan (parse, comment segments, lexing,
// validation, attachment) against the comment segments alone, at two file sizes.
// Throughput is reported as bytes per second.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "tolv/directives/comments.hpp"
#include "tolv/directives/scan.hpp"

namespace {

using namespace tolv::directives;
using tolv::languages::LanguageId;

// The symbol spans in `file` are byte offsets into `text`, so the two must be built together and
// the text left unchanged afterwards.
struct Corpus {
  std::string text;
  tolv::symbols::FileSymbols file;
};

// Each function brings three directives: two in the comments above it and one inside its body. A
// corpus of 100 functions therefore holds 300.
Corpus rust_corpus(int functions) {
  Corpus corpus;
  corpus.file.path = "src/lib.rs";
  for (int i = 0; i < functions; ++i) {
    const std::string name = "f" + std::to_string(i);
    corpus.text += "/// Adds the items.\n// nerl:effects reads(src/db.rs::Store.get) clock total\n";
    corpus.text += "// quorvel:binds design:node/core role=producer via=\"manual\"\n#[inline]\n";
    // Taken after the comments and the attribute, so the span begins at "pub fn" and the leading
    // directives lie outside it.
    const std::size_t start = corpus.text.size();
    corpus.text += "pub fn " + name + "(items: &[u32]) -> u32 {\n";
    corpus.text += "    // nerl:calls src/a.rs::g src/b.rs::h\n    items.iter().sum()\n}\n\n";
    tolv::symbols::ViewSymbol symbol;
    // The path part must equal corpus.file.path, so that the symbol belongs to the scanned file.
    symbol.symref = *tolv::symbols::parse_symref("src/lib.rs::" + name);
    symbol.kind = tolv::symbols::SymbolKind::Function;
    // The text now ends in two newlines. Taking one off ends the span after the closing brace's
    // line and leaves out the blank line.
    symbol.span = tolv::text::TextRange(static_cast<tolv::text::TextSize>(start),
                                        static_cast<tolv::text::TextSize>(corpus.text.size() - 1));
    corpus.file.symbols.push_back(std::move(symbol));
  }
  return corpus;
}

void BM_ScanSource(benchmark::State& state) {
  const Corpus corpus = rust_corpus(static_cast<int>(state.range(0)));
  // The scanner is built once, outside the timed loop, and serves every iteration, so its setup is
  // not in the rate.
  const DirectiveScanner scanner({default_namespaces(), "quorvel"});
  for (auto _ : state) {
    auto scan = scanner.scan_source(LanguageId::Rust, corpus.text, corpus.file);
    benchmark::DoNotOptimize(scan);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus.text.size()));
}
// Twenty times more functions in the second run: a scan linear in file size keeps about the same
// bytes per second.
BENCHMARK(BM_ScanSource)->Arg(100)->Arg(2000);

void BM_CommentSegmentsWithoutTree(benchmark::State& state) {
  const Corpus corpus = rust_corpus(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // The null argument means no syntax tree is handed in, and the symbols in corpus.file are not
    // used either.
    auto segments = comment_segments(LanguageId::Rust, corpus.text, nullptr);
    benchmark::DoNotOptimize(segments);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus.text.size()));
}
// The same sizes as BM_ScanSource, so the gap between matching rows is the cost of the rest of the
// scan.
BENCHMARK(BM_CommentSegmentsWithoutTree)->Arg(100)->Arg(2000);

}  // namespace
