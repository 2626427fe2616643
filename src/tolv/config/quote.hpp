// Quoted texts for the two formats the configuration layer writes: TOML basic strings
// (defaults, keys) and compact JSON strings (the canonical compute text).
#pragma once

#include <string>
#include <string_view>

namespace tolv::config {

enum class QuoteStyle {
  // Escapes every control character and DEL; \uXXXX in upper-case hex.
  TomlBasic,
  // Escapes control characters below U+0020; \u00xx in lower-case hex; DEL copied.
  Json,
};

// The text between double quotes: quote and backslash escaped, \b \t \n \f \r by
// letter, other escaped bytes as \u00XX; everything else (UTF-8 included) copied.
std::string quote_text(std::string_view text, QuoteStyle style);
// The same, appended to `out`.
void append_quoted(std::string& out, std::string_view text, QuoteStyle style);

}  // namespace tolv::config
