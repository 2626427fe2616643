// Rendering of one command's outcome: the JSON document or the text view on standard
// output, or the failure on standard output (JSON) or standard error (text), with the
// exit code. Rendering is pure; `write_output` then writes both texts.
//
// A verb's raw data members can hold tens of megabytes read from a store. The document
// never copies them: `OutputText` keeps them as pieces spliced into the rendered text and
// writes every piece in place; only a caller that asks for one joined text gets a copy,
// made once into a buffer of the final size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tolv/cli/verb.hpp"

namespace tolv::cli {

struct RenderedOutput {
  std::string out;
  std::string err;
  std::uint32_t exit_code = 0;
};

// Text rendered here with other texts spliced in at given places; a spliced text is
// kept alive by its owner and never copied until `str` joins everything.
class OutputText {
 public:
  OutputText() = default;
  explicit OutputText(std::string text) : text_(std::move(text)) {}

  OutputText& operator+=(std::string_view text) {
    text_ += text;
    return *this;
  }
  OutputText& operator+=(char c) {
    text_ += c;
    return *this;
  }
  // Places `text` after everything appended so far.
  void splice(std::string_view text, std::shared_ptr<const void> owner);

  std::size_t size() const;
  // Every piece in order, joined in one allocation of the final size.
  std::string str() const;
  // Writes every piece in order; the reason when a write failed.
  std::optional<std::string> write_to(int fd) const;

 private:
  struct Splice {
    std::size_t at;  // offset in `text_` the spliced text goes before
    std::string_view text;
    std::shared_ptr<const void> owner;
  };
  std::vector<std::string_view> pieces() const;

  std::string text_;
  std::vector<Splice> splices_;
};

// An outcome as it is written, standard output in pieces.
struct RenderedParts {
  OutputText out;
  std::string err;
  std::uint32_t exit_code = 0;

  static RenderedParts of(RenderedOutput output);
  RenderedOutput joined() const;
};

// Exit code 0. JSON: the success document whatever `quiet` says; text: the text view
// unless `quiet`.
RenderedOutput render_success(std::string_view verb, VerbOutput output, bool json, bool quiet,
                              bool no_color);
// `verb` is absent for failures before a verb was chosen ("verb": null).
RenderedOutput render_failure(std::optional<std::string_view> verb, const VerbFailure& failure,
                              bool json);
// The same outcomes with the raw members' texts left in their owners (held by the parts).
RenderedParts render_success_parts(std::string_view verb, VerbOutput output, bool json, bool quiet,
                                   bool no_color);
RenderedParts render_failure_parts(std::optional<std::string_view> verb, const VerbFailure& failure,
                                   bool json);
// Writes both texts, standard output first. A failed write is logged ("writing stdout
// failed" / "writing stderr failed") and otherwise ignored: the exit code stands.
void write_output(const RenderedOutput& output);
void write_output(const RenderedParts& output);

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
