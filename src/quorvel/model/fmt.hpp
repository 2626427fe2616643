// quorvel-model: the canonical ("alpha-normal") formatter of model files.
//
// `format_model_file` prints a parsed model file back in one fixed form: items and
// clauses in a fixed order, fixed spacing and indentation, normalised doc comments,
// repeated clauses removed, and lines over 100 characters broken after list separators.
// Two files that differ only in order, spacing or duplicates print the same, and
// formatting the output again changes nothing.
//
// A file is printed only when printing cannot lose its text: a file that is not parsed,
// has a hole, or has a lexical error (a bad escape, an unterminated block comment) is
// refused with a reason, and the `fmt` verb leaves it as it is.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "quorvel/model/span.hpp"
#include "quorvel/model/syntax_tree.hpp"

namespace quorvel::model {

// Why a file was not rewritten. `span` points at the offending text when one is known.
struct FmtRefusal {
  std::optional<ByteSpan> span;
  std::string path;
  std::string reason;
  bool operator==(const FmtRefusal&) const = default;
};

// The canonical text of the file, or why it was refused.
struct FmtOutcome {
  std::variant<std::string, FmtRefusal> value;

  const std::string* formatted() const { return std::get_if<std::string>(&value); }
  const FmtRefusal* refused() const { return std::get_if<FmtRefusal>(&value); }
};

FmtOutcome format_model_file(const ParsedFile& file);

// "design/model.qvrl: not rewritten, the file contains a hole"
std::string print_fmt_refusal(const FmtRefusal& refusal);

// Appends one output line: `indent` blanks, `text` and a line feed. A line longer than
// 100 characters (Unicode scalar values) is broken after the last "& ", ", " or "| "
// outside string literals that keeps the piece within 100 characters, and continues
// indented 4 more; a piece without such a point stays long. A text holding line feeds
// (a selector kept as written) is re-flowed one physical line at a time.
void write_line(std::string& out, std::size_t indent, std::string_view text);

}  // namespace quorvel::model
