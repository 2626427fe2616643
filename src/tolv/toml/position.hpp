// Places in a TOML text and the error built at one (internal to tolv-toml).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "tolv/toml/parse.hpp"

namespace tolv::toml {

struct TextPosition {
  std::size_t line = 0;
  std::size_t column = 0;
};

// The 1-based line and column (in Unicode scalar values, a stray byte counting as one) of
// byte `offset`.
TextPosition position_of(std::string_view text, std::size_t offset);

// The error at `where`, its message showing the offending line with a caret.
ParseError make_parse_error(std::string_view text, TextPosition where, std::string description);

}  // namespace tolv::toml
