// tolv-directives: which symbol of a file a directive belongs to.
//
// A directive written on the comment lines directly above an item (attribute lines and
// further comment lines in between allowed) belongs to that item; one written inside an
// item, or in an inner doc comment, to the innermost item around it; anything else to
// the whole file. A blank line or a line of code ends the search for a following item.
//
// Attachment reads few facts of a symbol, gathered in `DirectiveSymbol` so that any
// symbol view can feed it: its symref, a coarse kind, its byte range and its parent.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "tolv/directives/symref.hpp"
#include "tolv/text/line_index.hpp"
#include "tolv/text/size.hpp"

namespace tolv::directives {

struct DirectiveSymbol {
  enum class Kind : std::uint8_t { Other, Function, Method };

  Symref symref;
  Kind kind = Kind::Other;
  text::TextRange span;  // the unit's bytes in the file
  std::optional<Symref> parent;
};

struct BindRequest {
  std::size_t offset = 0;   // the comment segment's first byte
  std::size_t end = 0;      // just past the segment
  bool may_follow = true;   // the directive may bind to a following symbol
  bool hash_comments = false;  // the language writes comments with "#"
};

// The chosen symbol among `symbols` (in their stored order), or null for the whole file.
const DirectiveSymbol* bind_directive(const text::LineIndex& lines, std::string_view text,
                                      std::span<const DirectiveSymbol> symbols,
                                      const BindRequest& request);

// Whether `symbol` is test code: a Python test function, a file under a `tests/`
// directory, a `test` or `tests` name segment, or a test attribute line above it.
bool is_test_symbol(const text::LineIndex& lines, std::string_view text,
                    const DirectiveSymbol& symbol);

// A Python test function: a module-level function or a method one class deep whose name
// begins with "test" and is longer than that, in a test file (`test*.py`, `*_test.py`,
// `*_tests.py`, at least four characters before ".py").
bool is_python_test_unit(const DirectiveSymbol& symbol);

}  // namespace tolv::directives
