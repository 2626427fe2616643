// The line layout of a TOML text, for editing it without touching what is there.
//
// The scanner splits a text (already known to be valid TOML) into logical lines:
// blank lines, comment lines, table and array-of-tables headers, and key/value lines,
// where a key/value line runs to the end of its value (a multi-line array or string
// included) and the rest of that line. Header and key paths are unquoted.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolv::config {

struct LayoutLine {
  enum class Kind { Blank, Comment, Table, ArrayOfTables, KeyValue };

  Kind kind = Kind::Blank;
  // Bytes [begin, end) of the text, end just after the final line feed (or at the end of
  // a text without a final line feed).
  std::size_t begin = 0;
  std::size_t end = 0;
  // The header's table path, or the key/value's dotted key.
  std::vector<std::string> path;
};

struct TomlLayout {
  std::vector<LayoutLine> lines;
  // Where the content starts (after a byte-order mark).
  std::size_t content_begin = 0;
  // Whether the text's first line ends with a carriage return and a line feed.
  bool crlf = false;

  // The line ending for inserted lines: the one the text's first line uses.
  std::string_view line_ending() const { return crlf ? "\r\n" : "\n"; }
};

// nullopt when the text does not have the shape of TOML lines.
std::optional<TomlLayout> scan_toml_layout(std::string_view text);

}  // namespace tolv::config
