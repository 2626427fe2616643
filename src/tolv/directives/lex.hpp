// tolv-directives: the argument lexer of comment directives.
//
// A directive line reads `namespace:verb args`; the lexer turns `args` into positional
// values and `key=value` pairs, each with the exact file bytes it occupies, so that every
// later complaint points at the offending token. Values are bare words or double-quoted
// texts in which `\"` and `\\` are the only escapes. The lexer knows no verbs: it keeps
// any number of arguments in any order, repeated keys included; the verb's validator
// decides what fits. It stops at the first error and returns nothing else.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tolv/base/result.hpp"
#include "tolv/text/size.hpp"

namespace tolv::directives {

struct PositionalArg {
  std::string value;      // the word, or the quoted content with escapes resolved
  text::TextRange range;  // as written, quotes included
  bool quoted = false;
  friend bool operator==(const PositionalArg&, const PositionalArg&) = default;
};

struct KeyedArg {
  std::string key;
  std::string value;
  text::TextRange key_range;    // the key without the "="
  text::TextRange value_range;  // as written, quotes included
  bool quoted = false;
  friend bool operator==(const KeyedArg&, const KeyedArg&) = default;
};

struct DirectiveArgs {
  std::vector<PositionalArg> positional;
  std::vector<KeyedArg> keyed;  // source order, repeated keys kept

  // The value of the first pair whose key equals `key` byte for byte.
  std::optional<std::string_view> get(std::string_view key) const;
  friend bool operator==(const DirectiveArgs&, const DirectiveArgs&) = default;
};

struct LexError {
  std::string message;
  text::TextRange range;  // the offending bytes in the file
  friend bool operator==(const LexError&, const LexError&) = default;
};

// Lexes the argument text of one directive; `base` is the file offset of its first
// byte, so every range is a file range (saturated at 4294967295).
base::Result<DirectiveArgs, LexError> lex_args(std::string_view text, std::uint64_t base);

// A non-empty text of a lower-case ASCII letter followed by lower-case ASCII letters,
// digits, "_" and, when `allow_hyphen`, "-". Namespaces take no hyphen; verbs and keys do.
bool is_directive_word(std::string_view text, bool allow_hyphen);

}  // namespace tolv::directives
