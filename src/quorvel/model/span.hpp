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

#include "tolv/rules/id.hpp"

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

// The rules that report problems of the model language: MDL000 syntax errors and
// opaque files, MDL007 the version header, MDL009 selectors that do not parse.
const tolv::rules::RuleId& rule_mdl_syntax();
const tolv::rules::RuleId& rule_mdl_version();
const tolv::rules::RuleId& rule_mdl_selector();

struct QvrlDiagnostic {
  std::string message;
  tolv::rules::RuleId rule;
  ByteSpan span;

  bool operator==(const QvrlDiagnostic&) const = default;
};

// Builds a diagnostic and logs it at debug level. Every diagnostic of the lexer and the
// parser is made here, so each is logged once.
QvrlDiagnostic make_diagnostic(std::string message, const tolv::rules::RuleId& rule, ByteSpan span);

}  // namespace quorvel::model
