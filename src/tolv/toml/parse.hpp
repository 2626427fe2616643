// tolv-toml: the one way the product parses TOML text.
//
// Every TOML text the product reads (`quorvel.toml`, the sibling's `nerl.toml`, the lock
// file) can be written by anyone who opens a pull request. toml++ recurses once per level
// of dotted keys, table headers, arrays and inline tables, so a few tens of kilobytes of
// nesting exhaust the stack. `parse` first scans the text once, without recursion, and
// refuses nesting deeper than `kMaxNesting` at the line and column where it passes the
// bound; only a text within the bound reaches toml++. Depends on tolv-base and toml++.
//
// The namespace also brings in toml++'s own names, so that code inside `tolv::` that
// writes `toml::table` keeps meaning toml++'s table, while `toml::parse` there means the
// guarded parse below.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <toml++/toml.h>

#include "tolv/base/result.hpp"

namespace tolv::toml {

using namespace ::toml;

// Deepest nesting accepted: the segments of a table header; the segments of a dotted key
// plus the arrays and inline tables its value opens, each inline table's keys counting
// their segments too. Far above what any real file holds.
inline constexpr std::size_t kMaxNesting = 128;

struct ParseError {
  // Where the fault is: 1-based line, and column in Unicode scalar values (0 when the
  // reader gives no place).
  std::size_t line = 0;
  std::size_t column = 0;
  std::string description;
  // "line L, column C: description", then the offending line and a caret under the
  // column (tabs kept so the caret lines up).
  std::string message;
};

// Parses a TOML text into its root table, or the first fault: nesting past the bound,
// or what toml++ reports. Never throws.
tolv::base::Result<::toml::table, ParseError> parse(std::string_view text);

// The first place where the text nests deeper than `kMaxNesting`, or nullopt. Linear in
// the text's size, no recursion, no allocation that the text's size controls beyond the
// bound. Correct for every valid TOML text; on an invalid one it never misses nesting
// that toml++ would reach before the fault.
std::optional<ParseError> find_deep_nesting(std::string_view text);

}  // namespace tolv::toml
