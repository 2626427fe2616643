// Extraction through the per-file entry, as the check runs it, and the properties every
// extraction keeps: the adapter builds a well-formed term, every symbol lies inside the
// file, and every symbol reference prints and parses back to itself.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "fuzz/fuzz.hpp"
#include "tolv/languages/language.hpp"
#include "tolv/symbols/pipeline.hpp"
#include "tolv/symbols/symref.hpp"
#include "tolv/walk/lang_tag.hpp"

namespace fuzz {

// A repository path for a file of each language, as the walk would hand it over.
struct SampleFile {
  tolv::languages::LanguageId language;
  const char* path;
};
inline constexpr std::array<SampleFile, 6> kSampleFiles{{
    {tolv::languages::LanguageId::Rust, "src/lib.rs"},
    {tolv::languages::LanguageId::Markdown, "docs/guide.md"},
    {tolv::languages::LanguageId::Toml, "Cargo.toml"},
    {tolv::languages::LanguageId::Yaml, "config/ci.yml"},
    {tolv::languages::LanguageId::Python, "pkg/mod.py"},
    {tolv::languages::LanguageId::CSharp, "src/App.cs"},
}};

inline void check_symref(const tolv::symbols::Symref& ref) {
  auto parsed = tolv::symbols::parse_symref(ref.text());
  FUZZ_CHECK(parsed.has_value());
  FUZZ_CHECK(*parsed == ref);
}

inline tolv::symbols::FileExtraction extract_checked(const std::string& path, std::string_view text) {
  const tolv::walk::WalkedFile file{path, tolv::walk::lang_tag_of_path(path), text.size(),
                                    tolv::walk::content_digest(text)};
  auto result = tolv::symbols::extract_file(file, text);
  FUZZ_CHECK(result.has_value());
  for (const auto& symbol : result->file_symbols.symbols) {
    FUZZ_CHECK(symbol.span.end() <= text.size());
    FUZZ_CHECK(symbol.symref.file() == path);
    check_symref(symbol.symref);
    if (symbol.parent) check_symref(*symbol.parent);
  }
  FUZZ_CHECK(result->file_symbols.entries.size() == result->file_symbols.symbols.size());
  return std::move(*result);
}

}  // namespace fuzz
