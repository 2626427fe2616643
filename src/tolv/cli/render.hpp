// Rendering of one command's outcome: the JSON document or the text view on standard
// output, or the failure on standard output (JSON) or standard error (text), with the
// exit code. Rendering is pure; `write_output` then writes both texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tolv/cli/verb.hpp"

namespace tolv::cli {

struct RenderedOutput {
  std::string out;
  std::string err;
  std::uint32_t exit_code = 0;
};

// Exit code 0. JSON: the success document whatever `quiet` says; text: the text view
// unless `quiet`.
RenderedOutput render_success(std::string_view verb, VerbOutput output, bool json, bool quiet,
                              bool no_color);
// `verb` is absent for failures before a verb was chosen ("verb": null).
RenderedOutput render_failure(std::optional<std::string_view> verb, const VerbFailure& failure,
                              bool json);
// Writes both texts, standard output first. A failed write is logged ("writing stdout
// failed" / "writing stderr failed") and otherwise ignored: the exit code stands.
void write_output(const RenderedOutput& output);

// The data outline of the text view, two blanks per depth level.
std::string render_data_text(const nlohmann::json& value, int depth);

// The printed document: "verb" (null when absent), "already", then the envelope's
// six keys, compact on one line, followed by "\n".
std::string serialize_envelope(const diagnostics::Envelope& envelope, std::optional<std::string_view> verb,
                               bool already);

// The lines of `text` that begin with "Usage:" (a trailing "\r" removed), in order.
std::vector<std::string> usage_lines(std::string_view text);

// Two-blank indented JSON; invalid UTF-8 in strings becomes U+FFFD instead of throwing.
std::string dump_pretty(const nlohmann::json& value);

}  // namespace tolv::cli
