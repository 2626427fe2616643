// fuzz-link: tolv-symbols tolv-languages
// fuzz-seeds: *.py
//
// Python extraction: the input is read as a Python file. Besides the properties of every
// extraction (extraction.hpp), a parsed file is never Failed, a tree holding an error
// or missing node is Partial, every call and import record names a unit of the file or
// none, and extracting the same text again gives the same term and records.
#include <cstdint>
#include <string>

#include "fuzz/extraction.hpp"
#include "tolv/ir/print.hpp"
#include "tolv/languages/parse.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 64 * 1024) return 0;
  const std::string_view text = fuzz::as_text(data, size);
  auto tree = tolv::languages::parse_source(tolv::languages::LanguageId::Python, text,
                                            tolv::symbols::extraction_options());
  const auto first = fuzz::extract_checked("pkg/app/views.py", text);
  const auto& symbols = first.file_symbols;
  using Kind = tolv::symbols::ExtractStatus::Kind;
  if (tree) {
    FUZZ_CHECK(symbols.status.kind() != Kind::Failed);
    if (tree->has_error()) FUZZ_CHECK(symbols.status.kind() == Kind::Partial);
  }
  FUZZ_CHECK(symbols.imports.size() == symbols.import_bindings.size());
  for (const auto& call : symbols.calls) FUZZ_CHECK(call.source.file() == "pkg/app/views.py");
  for (const auto& ref : symbols.refs) FUZZ_CHECK(ref.source.file() == "pkg/app/views.py");
  const auto second = fuzz::extract_checked("pkg/app/views.py", text);
  FUZZ_CHECK(tolv::ir::print_subtree(first.term, first.term.root()) ==
             tolv::ir::print_subtree(second.term, second.term.root()));
  FUZZ_CHECK(symbols.status == second.file_symbols.status);
  FUZZ_CHECK(symbols.calls.size() == second.file_symbols.calls.size());
  FUZZ_CHECK(symbols.refs.size() == second.file_symbols.refs.size());
  FUZZ_CHECK(symbols.imports.size() == second.file_symbols.imports.size());
  return 0;
}
