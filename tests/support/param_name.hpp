// Names and printed values of parameterised test cases that are the same on every run.
// Header-only, so that every test directory includes it as "../support/param_name.hpp"
// without linking tolv-testing.
//
// GoogleTest prints a parameter it has no printer for as its raw bytes, pointers and
// heap addresses included, and lists those bytes after each test name; CTest then takes
// them into the names of its tests. A suite gives its cases a name with `param_name` and
// its parameter type a `PrintTo` that writes `printable` text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tolv::testing {

// `text` as a test name: ASCII letters and digits kept, every other run of bytes one
// "_", cut to 24 characters, then "_" and `index`, which keeps the names of one suite
// distinct. For example ("a::b", 3) gives "a_b_3".
inline std::string param_name(std::string_view text, std::size_t index) {
  std::string out;
  for (const char c : text) {
    if (out.size() >= 24) break;
    const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (word) {
      out += c;
    } else if (!out.empty() && out.back() != '_') {
      out += '_';
    }
  }
  if (!out.empty() && out.back() != '_') out += '_';
  return out + std::to_string(index);
}

// `text` in double quotes, with `\`, `"` and every byte outside printable ASCII escaped,
// and cut after `max` bytes of the text with "...".
inline std::string printable(std::string_view text, std::size_t max = 32) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i == max) {
      out += "...";
      break;
    }
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '"' || byte == '\\') {
      out += '\\';
      out += static_cast<char>(byte);
    } else if (byte >= 0x20 && byte < 0x7f) {
      out += static_cast<char>(byte);
    } else {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
    }
  }
  return out + "\"";
}

}  // namespace tolv::testing
