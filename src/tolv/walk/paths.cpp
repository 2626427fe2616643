/*
 * Converts between raw file-name bytes and the valid UTF-8 text that stands for them.
 * `walked_path_text` escapes bytes that do not decode, `walked_path_bytes` undoes it, and both
 * return plain ASCII unchanged without decoding. Opening a file and displaying a name both go back
 * through the raw bytes when the text may hold escapes.
 */
#include "tolv/walk/paths.hpp"

#include <algorithm>

#include "tolv/exec/decode.hpp"
#include "tolv/log/utf8.hpp"

namespace tolv::walk {
namespace {

constexpr char32_t kEscapeBase = 0x10FF00;
// Bytes below 0x80 are well-formed by themselves, so escapes start at byte 0x80; byte 0xFF gives
// U+10FFFF, the last code point.
constexpr char32_t kFirstEscape = kEscapeBase + 0x80;

// Every escape code point is encoded in four bytes starting with F4; a text without
// that byte holds none.
constexpr char kEscapeLead = '\xF4';

bool all_ascii(std::string_view bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

void append_escaped(std::string& out, std::string_view bytes) {
  for (char c : bytes) log::append_utf8(out, kEscapeBase + static_cast<unsigned char>(c));
}

}  // namespace

std::string walked_path_text(std::string_view bytes) {
  if (all_ascii(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  for (std::size_t pos = 0; pos < bytes.size();) {
    char32_t code = 0;
    const std::size_t len = log::decode_utf8(bytes, pos, code);
    if (len == 0) {
      append_escaped(out, bytes.substr(pos, 1));
      pos += 1;
    } else {
      // A genuine U+10FF80, bytes F4 8F BE 80, would read back as the single byte 0x80 if copied,
      // so it becomes four escapes.
      if (code >= kFirstEscape) {
        append_escaped(out, bytes.substr(pos, len));
      } else {
        out.append(bytes.substr(pos, len));
      }
      pos += len;
    }
  }
  return out;
}

bool walked_path_escapes(std::string_view text) { return text.find(kEscapeLead) != std::string_view::npos; }

std::string walked_path_bytes(std::string_view text) {
  if (!walked_path_escapes(text)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t code = 0;
    const std::size_t len = log::decode_utf8(text, pos, code);
    if (len == 0) {
      out.push_back(text[pos]);
      pos += 1;
      continue;
    }
    // U+100000 also starts with F4 but lies below the escapes, so it is copied unchanged.
    if (code >= kFirstEscape) {
      out.push_back(static_cast<char>(code - kEscapeBase));
    } else {
      out.append(text.substr(pos, len));
    }
    pos += len;
  }
  return out;
}

std::filesystem::path walked_file_path(const std::filesystem::path& root, std::string_view text) {
  // The text must be relative: joining an absolute path would discard `root`.
  return root / walked_path_bytes(text);
}

std::string walked_path_display(std::string_view text) {
  if (text.find(kEscapeLead) == std::string_view::npos) return lossy_text(text);
  return lossy_text(walked_path_bytes(text));
}

std::string lossy_text(std::string_view bytes) {
  if (all_ascii(bytes)) return std::string(bytes);
  return exec::decode_utf8_lossy(std::string(bytes));
}

}  // namespace tolv::walk
