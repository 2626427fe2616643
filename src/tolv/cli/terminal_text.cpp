/*
 * Copies text while replacing malformed bytes and characters that could steer or mislead a
 * terminal with visible escapes.
 */
#include "tolv/cli/terminal_text.hpp"

#include <cstdio>

#include "tolv/log/utf8.hpp"

namespace tolv::cli {
namespace {

bool dangerous(char32_t c) {
  return (c <= 0x1F && c != 0x0A) || (c >= 0x7F && c <= 0x9F) || c == 0xAD || c == 0x34F ||
         c == 0x61C || c == 0x115F || c == 0x1160 || c == 0x180E || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) || c == 0x3164 ||
         c == 0xFEFF || c == 0xFFA0 || (c >= 0xFFF9 && c <= 0xFFFC) ||
         (c >= 0xE0000 && c <= 0xE007F);
}

}  // namespace

std::string escape_for_terminal(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  char buf[16];
  for (std::size_t at = 0; at < text.size();) {
    char32_t code = 0;
    const std::size_t len = log::decode_utf8(text, at, code);
    // Only one byte is skipped, so decoding resumes at the next: 61 FF 62 becomes a\x{ff}b. The
    // cast stops a negative `char` from printing as ffffffff.
    if (len == 0) {
      std::snprintf(buf, sizeof buf, "\\x{%x}", static_cast<unsigned char>(text[at]));
      out += buf;
      ++at;
      continue;
    }
    if (dangerous(code)) {
      std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(code));
      out += buf;
    } else {
      out.append(text.substr(at, len));
    }
    at += len;
  }
  return out;
}

}  // namespace tolv::cli
