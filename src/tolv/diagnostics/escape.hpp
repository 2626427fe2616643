// tolv-diagnostics: making outside text safe for a terminal.
//
// Paths, messages, reasons and fix titles come from files and tools; before they reach a
// report, control characters and invisible or direction-changing characters become
// visible escapes ("\u{1b}", "\u{202e}"), as tolv/log/visible.hpp writes them. Bytes that
// do not form UTF-8 are copied unchanged: no terminal in UTF-8 mode acts on them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolv::diagnostics {

bool is_dangerous_char(char32_t code_point);

// Decodes the UTF-8 sequence at `s[i]` into `out` and returns its length, or 0 when the
// bytes there are not well formed (overlong, a surrogate, past U+10FFFF, cut short).
std::size_t decode_utf8(std::string_view s, std::size_t i, char32_t& out);

// The input itself when it holds no dangerous character, else an escaped copy.
class EscapedText {
 public:
  explicit EscapedText(std::string_view borrowed) : borrowed_(borrowed) {}
  explicit EscapedText(std::string owned) : owned_(std::move(owned)) {}

  std::string_view view() const { return owned_ ? std::string_view(*owned_) : borrowed_; }
  bool escaped() const { return owned_.has_value(); }

 private:
  std::string_view borrowed_;
  std::optional<std::string> owned_;
};

// Logs "dangerous characters escaped in rendered text" once when it escapes anything.
// The line feed is kept: for a text that may span lines the program broke itself.
EscapedText escape_dangerous(std::string_view text);

// As `escape_dangerous`, and the line feed becomes "\u{a}" too: for outside text placed
// within one line of a text view (a path heading, a name, a message made of file or tool
// text), so that it can never start a line of its own.
EscapedText escape_inline(std::string_view text);

// Removes every terminal escape sequence (ESC-introduced: CSI, OSC, and two-byte forms).
std::string strip_escape_sequences(std::string_view text);

}  // namespace tolv::diagnostics
