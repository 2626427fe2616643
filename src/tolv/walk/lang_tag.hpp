// tolv-walk: the language tag of a file, read from its extension.
//
// The walk tags every file with a `LangTag`; the selector predicate `lang(...)`
// compares a tag's language name with the name written in the selector.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tolv::walk {

class LangTag {
 public:
  enum class Kind : std::uint8_t { Rust, Markdown, Toml, Other };

  static LangTag rust() { return LangTag(Kind::Rust, {}); }
  static LangTag markdown() { return LangTag(Kind::Markdown, {}); }
  static LangTag toml() { return LangTag(Kind::Toml, {}); }
  // An extension the table does not know, already in lower case ("" for none).
  static LangTag other(std::string extension) { return LangTag(Kind::Other, std::move(extension)); }

  Kind kind() const { return kind_; }
  // The extension held by an `Other` tag; empty for the named languages.
  const std::string& other_text() const { return other_; }

  // The name `lang(...)` compares with: "rust", "markdown", "toml", or the lower-case
  // extension of an `Other` tag.
  std::string_view language_name() const;

  friend bool operator==(const LangTag&, const LangTag&) = default;

 private:
  LangTag(Kind kind, std::string other) : kind_(kind), other_(std::move(other)) {}
  Kind kind_;
  std::string other_;
};

// The tag of a "/"-separated path from the extension of its last component: the text
// after its last "." (none for "Makefile" or ".gitignore", "" for "a."), ASCII letters
// lower-cased. "rs" is Rust, "md"/"markdown" Markdown, "toml" TOML; an extension that
// is not valid UTF-8 counts as none.
LangTag lang_tag_of_path(std::string_view path);

}  // namespace tolv::walk
