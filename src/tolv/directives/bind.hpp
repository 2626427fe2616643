// tolv-directives: which symbol of a file a directive belongs to.
//
// A directive written on the comment lines directly above an item (attribute lines and
// further comment lines in between allowed) belongs to that item; one written inside an
// item, or in an inner doc comment, to the innermost item around it; anything else to
// the whole file. A blank line or a line of code ends the search for a following item.
//
// Of each symbol of the file's symbol view it reads the symref, the kind and the span.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "tolv/symbols/python/test_code.hpp"
#include "tolv/symbols/view.hpp"
#include "tolv/text/line_index.hpp"
#include "tolv/text/size.hpp"

namespace tolv::directives {

struct BindRequest {
  std::size_t offset = 0;      // the comment segment's first byte
  std::size_t end = 0;         // just past the segment
  bool may_follow = true;      // the directive may bind to a following symbol
  bool hash_comments = false;  // the language writes comments with "#"
};

// The chosen symbol of `view` (in its stored order), or null for the whole file.
const symbols::ViewSymbol* bind_directive(const text::LineIndex& lines, std::string_view text,
                                          std::span<const symbols::ViewSymbol> view,
                                          const BindRequest& request);

// Whether `symbol` is test code: a Python test function, a file under a `tests/`
// directory, a `test` or `tests` name segment, or a test attribute line above it.
bool is_test_symbol(const text::LineIndex& lines, std::string_view text,
                    const symbols::ViewSymbol& symbol);

// A Python test function, as the Python adapter decides it.
using symbols::python::is_python_test_unit;

}  // namespace tolv::directives
