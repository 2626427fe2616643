#include "tolv/config/quote.hpp"

namespace tolv::config {

void append_quoted(std::string& out, std::string_view text, QuoteStyle style) {
  const char* hex = style == QuoteStyle::Json ? "0123456789abcdef" : "0123456789ABCDEF";
  out += '"';
  // Bytes that need no escape are copied a run at a time.
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const bool control = byte < 0x20 || (byte == 0x7F && style == QuoteStyle::TomlBasic);
    if (!control && byte != '"' && byte != '\\') continue;
    out.append(text, run, i - run);
    run = i + 1;
    switch (byte) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out += hex[byte >> 4];
        out += hex[byte & 0xF];
    }
  }
  out.append(text, run, text.size() - run);
  out += '"';
}

std::string quote_text(std::string_view text, QuoteStyle style) {
  std::string out;
  out.reserve(text.size() + 2);
  append_quoted(out, text, style);
  return out;
}

}  // namespace tolv::config
