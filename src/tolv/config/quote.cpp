/*
 * Quotes text in one pass over its bytes: a compile-time table per style says which bytes need an
 * escape, and the runs between them are copied whole. UTF-8 passes through because no byte from
 * 0x80 up is marked in either table.
 */
#include "tolv/config/quote.hpp"

#include <array>

namespace tolv::config {
namespace {

// The bytes each style escapes: controls below U+0020, quote and backslash, and DEL for
// TOML.
constexpr std::array<bool, 256> escaped_bytes(QuoteStyle style) {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[static_cast<std::size_t>(c)] = true;
  t['"'] = true;
  t['\\'] = true;
  if (style == QuoteStyle::TomlBasic) t[0x7F] = true;
  return t;
}

constexpr std::array<bool, 256> kTomlEscaped = escaped_bytes(QuoteStyle::TomlBasic);
constexpr std::array<bool, 256> kJsonEscaped = escaped_bytes(QuoteStyle::Json);

}  // namespace

void append_quoted(std::string& out, std::string_view text, QuoteStyle style) {
  const char* hex = style == QuoteStyle::Json ? "0123456789abcdef" : "0123456789ABCDEF";
  // Both tables are built at compile time, so choosing a style costs one reference.
  const std::array<bool, 256>& escaped = style == QuoteStyle::Json ? kJsonEscaped : kTomlEscaped;
  out += '"';
  // Bytes that need no escape are copied a run at a time.
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (!escaped[byte]) continue;
    // Flushes the unescaped run before this byte; the next run starts just after it, so the byte
    // itself appears only as its escape.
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
  // Room for the two quotes; escapes may still grow the string.
  out.reserve(text.size() + 2);
  append_quoted(out, text, style);
  return out;
}

}  // namespace tolv::config
