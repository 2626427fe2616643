// fuzz-link: tolv-symbols tolv-languages
// fuzz-seeds: *.rs
//
// Rust extraction: the input is read as a Rust file. Besides the properties of every
// extraction (extraction.hpp), a parsed file is never Failed, a tree holding an error
// or missing node is Partial, and extracting the same text again prints the same term.
#include <cstdint>
#include <string>

#include "fuzz/extraction.hpp"
#include "tolv/ir/print.hpp"
#include "tolv/languages/parse.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 64 * 1024) return 0;
  const std::string_view text = fuzz::as_text(data, size);
  auto tree = tolv::languages::parse_source(tolv::languages::LanguageId::Rust, text,
                                            tolv::symbols::extraction_options());
  const auto first = fuzz::extract_checked("src/net/lib.rs", text);
  const auto& status = first.file_symbols.status;
  using Kind = tolv::symbols::ExtractStatus::Kind;
  if (tree) {
    FUZZ_CHECK(status.kind() != Kind::Failed);
    if (tree->has_error()) FUZZ_CHECK(status.kind() == Kind::Partial);
  }
  const auto second = fuzz::extract_checked("src/net/lib.rs", text);
  FUZZ_CHECK(tolv::ir::print_subtree(first.term, first.term.root()) ==
             tolv::ir::print_subtree(second.term, second.term.root()));
  FUZZ_CHECK(first.file_symbols.status == second.file_symbols.status);
  FUZZ_CHECK(first.file_symbols.imports.size() == second.file_symbols.imports.size());
  return 0;
}
