/*
 * Writes code points and quoted strings as UTF-8, decoding the quoted text one character at a
 * time.
 */
#include "tolv/walk/utf8.hpp"

namespace tolv::walk::utf8 {

void append(std::string& out, char32_t cp) { log::append_utf8(out, cp); }

void append_quoted(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (std::size_t pos = 0; pos < text.size();) {
    const Decoded d = decode(text, pos);
    // Each ill-formed byte comes out as one U+FFFD, because decode reports it with length 1.
    const char32_t c = d.valid ? d.cp : U'\uFFFD';
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
          out += "\\u{";
          if (c >= 0x10) out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
          out.push_back('}');
        } else if (d.valid) {
          out.append(text.substr(pos, d.len));
        } else {
          append(out, c);
        }
    }
    pos += d.len;
  }
  out.push_back('"');
}

}  // namespace tolv::walk::utf8
