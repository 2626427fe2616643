// fuzz-link: tolv-symbols tolv-languages
// fuzz-seeds: *.cs
//
// C# extraction: the input is read as a C# file. Besides the properties of every
// extraction (extraction.hpp), a parsed file is never Failed, a tree holding an error
// or missing node is Partial, the summary records no calls, references or imports, and
// extracting the same text again prints the same term with the same details.
#include <cstdint>
#include <string>

#include "fuzz/extraction.hpp"
#include "tolv/ir/print.hpp"
#include "tolv/languages/parse.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 64 * 1024) return 0;
  const std::string_view text = fuzz::as_text(data, size);
  auto tree = tolv::languages::parse_source(tolv::languages::LanguageId::CSharp, text,
                                            tolv::symbols::extraction_options());
  const auto first = fuzz::extract_checked("src/App.cs", text);
  const auto& symbols = first.file_symbols;
  using Kind = tolv::symbols::ExtractStatus::Kind;
  if (tree) {
    FUZZ_CHECK(symbols.status.kind() != Kind::Failed);
    if (tree->has_error()) FUZZ_CHECK(symbols.status.kind() == Kind::Partial);
  }
  FUZZ_CHECK(symbols.calls.empty() && symbols.refs.empty() && symbols.imports.empty() &&
             symbols.import_bindings.empty());
  const auto second = fuzz::extract_checked("src/App.cs", text);
  FUZZ_CHECK(tolv::ir::print_subtree(first.term, first.term.root()) ==
             tolv::ir::print_subtree(second.term, second.term.root()));
  FUZZ_CHECK(symbols.status == second.file_symbols.status);
  FUZZ_CHECK(symbols.entries.size() == second.file_symbols.entries.size());
  for (std::size_t i = 0; i < symbols.entries.size(); ++i)
    FUZZ_CHECK(symbols.entries[i].facts == second.file_symbols.entries[i].facts);
  return 0;
}
