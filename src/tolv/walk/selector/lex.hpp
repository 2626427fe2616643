// tolv-walk: the lexer of the selector language.
//
// Selectors name files and code units in model files: glob strings, the predicates
// `lang(...)`, `kind(...)` and `attr(...)`, and the operators `!`, `&` and `|`. The
// lexer turns a selector text into tokens with byte spans. Every position is a byte
// offset into the text plus a base, the text's position in its enclosing file, so
// spans and errors point into that file. String tokens also record, for each byte
// of their decoded text, the source position it came from; the parser uses that to
// place glob errors on the source byte that caused them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tolv/base/result.hpp"
#include "tolv/text/size.hpp"

namespace tolv::walk {

// A source position, and a byte span [start, end) of them.
using Position = text::TextSize;
using Span = text::TextRange;

// One syntax error: where, and what. A failed lex or parse returns a list of them;
// lexing and parsing stop at the first error, so the list holds exactly one.
struct SyntaxError {
  Span span;
  std::string message;
  friend bool operator==(const SyntaxError&, const SyntaxError&) = default;
};
using SyntaxErrors = std::vector<SyntaxError>;

enum class TokenKind : std::uint8_t {
  LParen,     // (
  RParen,     // )
  Comma,      // ,
  Bar,        // |
  Amp,        // &
  Bang,       // !
  Eq,         // =
  Ne,         // !=
  Tilde,      // ~
  Le,         // <=
  Percent,    // %
  Slash,      // /
  String,     // "..."; text is the decoded content
  Identifier, // text is the identifier
  Number,     // text is the number as written
  End,        // after the last character
};

struct SelectorToken {
  TokenKind kind = TokenKind::End;
  std::string text;
  // String tokens: one source position per byte of `text`. A literal character's
  // bytes record the character's position, an escape's bytes that of its backslash.
  std::vector<Position> positions;
  Span span;
};

// The tokens of `text`, ending with one End token at (base + size, base + size), or
// the first error. A text whose positions would not fit in 32 bits is refused.
base::Result<std::vector<SelectorToken>, SyntaxErrors> lex_selector(std::string_view text,
                                                                    Position base);

// The token as error messages name it: "`(`", "a string", "`lang`", "end of selector".
std::string describe_selector_token(const SelectorToken& token);

}  // namespace tolv::walk
