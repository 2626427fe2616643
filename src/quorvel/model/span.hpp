// quorvel-model: byte spans and diagnostics of the model language.
//
// Every token and syntax node of a `.qvrl` file carries a `ByteSpan` into the file's
// UTF-8 text. Problems found while reading a model file are `QvrlDiagnostic`s: a
// message, the id of the model rule that reports it ("MDL000" syntax, "MDL007" version
// header, "MDL009" selector) and the span it points at.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvel::model {

// A half-open byte range [start, end) of a model file's text; start is never after end.
struct ByteSpan {
  std::uint64_t start = 0;
  std::uint64_t end = 0;

  std::uint64_t length() const { return end - start; }
  bool operator==(const ByteSpan&) const = default;
};

// "12..19"
std::string to_string(ByteSpan span);

// The smallest span that covers both.
ByteSpan cover(ByteSpan a, ByteSpan b);

inline constexpr std::string_view kRuleSyntax = "MDL000";
inline constexpr std::string_view kRuleVersion = "MDL007";
inline constexpr std::string_view kRuleSelector = "MDL009";

struct QvrlDiagnostic {
  std::string message;
  std::string rule;
  ByteSpan span;

  bool operator==(const QvrlDiagnostic&) const = default;
};

// Builds a diagnostic. Every diagnostic of the lexer and the parser is made here.
QvrlDiagnostic make_diagnostic(std::string message, std::string_view rule, ByteSpan span);

}  // namespace quorvel::model
