/*
 * Maps a path to a language by its extension, and a language to its name, its grammar and a
 * fingerprint text. The name is also the first part of the fingerprint, so renaming a language
 * changes its fingerprint. A new language needs an entry in both switches and in the extension
 * table.
 */
#include "tolv/languages/language.hpp"

#include <tree_sitter/api.h>

#include "tolv/log/event.hpp"
#include "tolv/log/utf8.hpp"

namespace tolv::languages {

namespace gr = tolv::grammars;

std::string_view language_name(LanguageId language) {
  switch (language) {
    case LanguageId::Rust: return "rust";
    case LanguageId::Markdown: return "markdown";
    case LanguageId::Toml: return "toml";
    case LanguageId::Yaml: return "yaml";
    case LanguageId::Python: return "python";
    case LanguageId::CSharp: return "csharp";
  }
  // Reached only by a value outside the enumerators.
  return "unknown";
}

std::optional<Grammar> grammar_of(LanguageId language) {
  switch (language) {
    case LanguageId::Rust: return Grammar{tree_sitter_rust, gr::kRustGrammar};
    case LanguageId::Markdown: return Grammar{tree_sitter_markdown, gr::kMarkdownGrammar};
    case LanguageId::Toml: return Grammar{tree_sitter_toml, gr::kTomlGrammar};
    case LanguageId::Python: return Grammar{tree_sitter_python, gr::kPythonGrammar};
    case LanguageId::CSharp: return Grammar{tree_sitter_c_sharp, gr::kCSharpGrammar};
    case LanguageId::Yaml: break;
  }
  return std::nullopt;
}

namespace {

// The extension of the last path component, as std::filesystem-style paths see it:
// none without a dot, none for a name whose only dot leads it (".gitignore").
std::optional<std::string_view> extension_of(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  // Trailing slashes are gone by now, so "a/b.rs/" yields the name "b.rs".
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name == "." || name == "..") return std::nullopt;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  // Only the text after the last dot counts: "a.toml.md" gives "md". A name ending in a dot gives
  // an empty extension, which matches no table entry.
  return name.substr(dot + 1);
}

// `lower` must already be lowercase, since only `text` is folded. The fold covers A to Z without
// using the locale, so "RS" matches "rs" and bytes beyond ASCII must match exactly.
bool equals_ascii_lower(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<LanguageId> detect_language(std::string_view path) {
  const auto ext = extension_of(path);
  // Only the extension has to be valid UTF-8; the rest of the path is not checked.
  if (!ext || !tolv::log::is_valid_utf8(*ext)) return std::nullopt;
  struct Entry {
    std::string_view ext;
    LanguageId language;
  };
  // Entries must be lowercase for equals_ascii_lower to match them.
  static constexpr Entry kByExtension[] = {
      {"rs", LanguageId::Rust},   {"md", LanguageId::Markdown}, {"markdown", LanguageId::Markdown},
      {"toml", LanguageId::Toml}, {"yml", LanguageId::Yaml},    {"yaml", LanguageId::Yaml},
      {"py", LanguageId::Python}, {"pyi", LanguageId::Python},  {"cs", LanguageId::CSharp},
  };
  std::optional<LanguageId> found;
  for (const Entry& e : kByExtension) {
    if (equals_ascii_lower(*ext, e.ext)) {
      found = e.language;
      break;
    }
  }
  TOLV_TRACE("tolv_languages::language", "language detect", {"path", path},
             {"found", found ? language_name(*found) : std::string_view("none")});
  return found;
}

std::string grammar_fingerprint(LanguageId language) {
  const auto grammar = grammar_of(language);
  // Returned for any language without a grammar, which today is YAML alone. Another such language
  // would need a text of its own here to keep fingerprints distinct.
  if (!grammar) return "yaml:line-scanner";
  const std::uint32_t abi = ts_language_abi_version(grammar->entry());
  std::string out(language_name(language));
  out += ':';
  out += grammar->package.name;
  out += '@';
  out += grammar->package.version;
  out += ":abi";
  out += std::to_string(abi);
  out += ":ts";
  out += tolv::grammars::kTreeSitterRuntime.version;
  return out;
}

}  // namespace tolv::languages
