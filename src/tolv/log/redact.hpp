// Redaction of secrets in the output of external programs.
//
// Five fixed rules, applied in order, each on the result of the one before: bearer
// credentials, AWS access key IDs, GitHub tokens, the user information of URLs, and
// values assigned to keys that contain TOKEN, SECRET, PASSWORD or PASSWD. What they match
// becomes "[REDACTED]". Word boundaries and white space are meant in the Unicode sense.
#pragma once

#include <array>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

namespace tolv::log {

inline constexpr std::string_view kRedactionMask = "[REDACTED]";

struct RedactionPattern {
  std::shared_ptr<const re2::RE2> regex;  // compiled without the word-boundary assertions
  std::string replacement;      // "{M}" already expanded; "${1}" stands for group 1
  bool boundary_before = false; // a Unicode word boundary must hold where the match starts
  bool boundary_after = false;  // ... and where it ends
  // Optional: the leading part of `regex` before an unbounded tail. Candidates are searched
  // with it, so that a candidate refused at its start never costs a scan of its tail; the
  // whole regex is then matched at the candidate. Every match of `head` that starts inside
  // another one must end where that one ends (so a tail that fails after one fails after
  // all of them).
  std::shared_ptr<const re2::RE2> head;
  // Optional, for a rule with `boundary_before`: the lead bytes of every character a match
  // can start with. The search then skips text where no candidate could pass that check.
  std::shared_ptr<const std::array<bool, 256>> starts;
};

// Compiles `pattern` (and `head`, when not empty) and expands "{M}" in `replacement` to the
// mask.
RedactionPattern compile_redaction_pattern(std::string_view pattern, std::string_view replacement,
                                           bool boundary_before = false, bool boundary_after = false,
                                           std::string_view head = {});

// The five rules, built once on first use; safe to use from any thread.
const std::vector<RedactionPattern>& redaction_patterns();

// Applies the rules. Text without a match comes back as it went in, without a copy (pass
// it by move); otherwise the result is written over it. One scan for the literals the rules
// hold finds the lines they can touch, and only those lines go through the rules. Time is
// linear in the text's length: a candidate refused for its word boundary resumes the
// search at the next boundary, never one character further on.
std::string redact_secrets(std::string text);

// The arguments of a command as they may be shown (in messages and logs): each one
// redacted as captured output is, and, since a secret often comes as its own argument
// after a flag, the argument after a flag whose name holds TOKEN, SECRET, PASSWORD or
// PASSWD (in any case, written without "=", as `--api-token`) or after one that ends in
// the word "bearer" becomes the mask whole, unless it is a flag itself. A text made of
// several arguments joined by blanks should go through `redact_secrets` once more, for
// the secrets the join brings together (a "Bearer" and its credential).
std::vector<std::string> redact_arguments(std::span<const std::string> args);

// One line of a file quoted under an error message (a parse error's excerpt), redacted,
// with the place in it of byte `offset` of the line as given, so that a caret still
// points where it did: bytes before and after what changed keep their place, and an
// offset inside a masked stretch points at its start.
struct RedactedExcerpt {
  std::string text;
  std::size_t offset = 0;
};
RedactedExcerpt redact_excerpt(std::string_view line, std::size_t offset);

}  // namespace tolv::log
