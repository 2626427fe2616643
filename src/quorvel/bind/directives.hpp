// quorvel-bind: `quorvel:binds` directives in the comments of code files.
//
// `scan_binds_directives` reads the directives of the folded files that kept their text
// (it holds the marker "quorvel:binds") and produced an extraction, with one scanner that
// honours the "quorvel" namespace only. A directive attaches to the symbol the scanner
// gives it or to the whole file; scan findings are logged at debug level and dropped.
// Nothing is sorted or merged: two identical directives give two records. Never fails.
// Events go to "quorvel_bind::directives".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quorvel/bind/code.hpp"

namespace quorvel::bind {

struct BindsDirective {
  std::string file;         // the code file's path
  std::string attached_to;  // the symbol the directive attaches to, or `file` for the whole file
  std::string operand;      // the first argument as written: "design:node/cli" or a symbol reference
  std::optional<std::string> role;
  std::optional<std::string> via;
  std::uint64_t start = 0;  // the directive's byte range in `file`
  std::uint64_t end = 0;
  bool operator==(const BindsDirective&) const = default;
};

// In the fold's order (by path), then in source order.
std::vector<BindsDirective> scan_binds_directives(const CodeFold& fold);

}  // namespace quorvel::bind
