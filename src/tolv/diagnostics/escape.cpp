/*
 * Decodes single UTF-8 sequences, rewrites dangerous characters as visible escapes, and removes
 * terminal escape sequences. Both public escape functions go through one helper and differ only in
 * how the line feed is treated; finding and rewriting characters is left to the log module.
 * Stripping works on bytes and is independent of the other two.
 */
#include "tolv/diagnostics/escape.hpp"

#include "tolv/log/event.hpp"
#include "tolv/log/visible.hpp"

namespace tolv::diagnostics {

bool is_dangerous_char(char32_t c) { return log::is_dangerous_char(c); }

// The caller must pass i < s.size(), since the first byte is read unchecked. On a return of 0, out
// is left untouched. Example: E2 82 AC starts with cp = 0x02, becomes 0x82, then 0x20AC, and 3 is
// returned.
std::size_t decode_utf8(std::string_view s, std::size_t i, char32_t& out) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const unsigned char c = b(0);
  if (c < 0x80) {
    out = c;
    return 1;
  }
  std::size_t len;
  char32_t cp;
  // Starting at C2 leaves out C0 and C1, which could only begin overlong two-byte forms; that is
  // why the later overlong test covers just lengths 3 and 4.
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    if ((b(k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(k) & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not well formed.
  if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF)) {
    return 0;
  }
  out = cp;
  return len;
}

namespace {

EscapedText escape(std::string_view text, log::LineFeeds line_feeds) {
  const std::size_t first = log::find_invisible(text, line_feeds);
  // With nothing to escape, the result borrows the caller's bytes without copying, so `text` must
  // outlive it.
  if (first == std::string_view::npos) return EscapedText(text);
  std::string out;
  out.reserve(text.size() + 16);
  out.append(text.substr(0, first));
  log::append_visible(out, text.substr(first), line_feeds);
  TOLV_DEBUG("tolv_diagnostics::escape", "dangerous characters escaped in rendered text");
  return EscapedText(std::move(out));
}

}  // namespace

EscapedText escape_dangerous(std::string_view text) { return escape(text, log::LineFeeds::Kept); }

EscapedText escape_inline(std::string_view text) { return escape(text, log::LineFeeds::Escaped); }

// Example: ESC "[31mred" ESC "[0m" gives "red": '3' and '1' lie below 0x40 and are skipped, and
// 'm' ends each sequence. A lone ESC at the end is dropped, and an unterminated sequence consumes
// the rest of the text.
std::string strip_escape_sequences(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '\x1b') {
      out.push_back(text[i++]);
      continue;
    }
    ++i;  // ESC
    if (i >= text.size()) break;
    const char kind = text[i++];
    if (kind == '[') {
      // CSI: parameter and intermediate bytes, then one final byte 0x40..0x7E.
      while (i < text.size() && !(text[i] >= 0x40 && text[i] <= 0x7E)) ++i;
      if (i < text.size()) ++i;
    } else if (kind == ']' || kind == 'P' || kind == '_' || kind == '^' || kind == 'X') {
      // String sequences end at BEL or ST (ESC \).
      while (i < text.size()) {
        if (text[i] == '\x07') {
          ++i;
          break;
        }
        if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '\\') {
          i += 2;
          break;
        }
        ++i;
      }
    } else {
      // Two-byte form (ESC followed by one byte), possibly after intermediate bytes.
      std::size_t j = i - 1;
      while (j < text.size() && text[j] >= 0x20 && text[j] <= 0x2F) ++j;
      // The scan restarted at `kind` itself, so for ESC ( B it steps over '(' and this line
      // consumes 'B'.
      i = j < text.size() ? j + 1 : j;
    }
  }
  return out;
}

}  // namespace tolv::diagnostics
