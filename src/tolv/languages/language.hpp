// tolv-languages: the source languages the checker reads, the tree-sitter grammar that
// parses each, the fingerprint text naming the grammar build, and the choice of a
// language from a file name.
//
// Grammar identity is taken from what is linked into the binary (package name and
// version recorded by the build, ABI reported by the grammar at run time, runtime
// version), so a fingerprint changes by itself when another grammar is linked in.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tolv/grammars/grammar_versions.hpp"

namespace tolv::languages {

// The order and values are fixed: other components index tables by them.
enum class LanguageId : std::uint8_t {
  Rust = 0,
  Markdown = 1,
  Toml = 2,
  Yaml = 3,
  Python = 4,
  CSharp = 5,
};

inline constexpr std::array<LanguageId, 6> kAllLanguages{
    LanguageId::Rust, LanguageId::Markdown, LanguageId::Toml,
    LanguageId::Yaml, LanguageId::Python,   LanguageId::CSharp};

// "rust", "markdown", "toml", "yaml", "python", "csharp".
std::string_view language_name(LanguageId language);

// A tree-sitter grammar: its entry point and the npm package it was built from.
struct Grammar {
  const TSLanguage* (*entry)();
  tolv::grammars::GrammarPackage package;
};

// The grammar of `language`; none for YAML, which is read by a line scanner.
std::optional<Grammar> grammar_of(LanguageId language);

// The language of a file from the extension of its last path component ("rs", "md",
// "markdown", "toml", "yml", "yaml", "py", "pyi", "cs"; ASCII case ignored); none for
// any other extension or a name without one.
std::optional<LanguageId> detect_language(std::string_view path);

// "{name}:{package}@{version}:abi{N}:ts{runtime}", N read from the loaded grammar;
// "yaml:line-scanner" for YAML.
std::string grammar_fingerprint(LanguageId language);

}  // namespace tolv::languages
