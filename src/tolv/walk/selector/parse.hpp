// tolv-walk: the parsed selector tree, its parser and its canonical printer.
//
// Grammar, loosest first:
//   any-of  := all-of ("|" all-of)*
//   all-of  := unary ("&" unary)*
//   unary   := "!" unary | atom
//   atom    := "(" any-of ")" | STRING | lang(IDENT) | kind(IDENT ("," IDENT)*)
//            | attr(IDENT [op value])          op: = != ~ <=
//   value   := STRING | IDENT | NUMBER [unit ["/" time-unit]]
// A STRING is a glob (see glob.hpp). Every node carries its source span. The printer
// writes the canonical form (`!"a" & lang(rust)`), which parses back into the same
// tree. Nesting of `(` and `!` is bounded (kMaxSelectorDepth) so that no input can
// exhaust the stack of the parser, the printer or the matcher.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tolv/base/result.hpp"
#include "tolv/walk/selector/glob.hpp"
#include "tolv/walk/selector/lex.hpp"

namespace tolv::walk {

// Deepest nesting of parentheses and `!` that a selector may have.
inline constexpr std::size_t kMaxSelectorDepth = 128;

enum class AttrOp : std::uint8_t { Eq, Ne, Match, Le };
// "=", "!=", "~", "<="
std::string_view attr_op_text(AttrOp op);

struct SelectorValue {
  enum class Kind : std::uint8_t { Str, Number, Quantity, Ident };
  Kind kind = Kind::Str;
  std::string text;  // Str: decoded text; Number/Quantity: the number as written; Ident
  std::string unit;  // Quantity only: a unit of the closed table ("KiB", "req/min", "%")
  friend bool operator==(const SelectorValue&, const SelectorValue&) = default;
};

struct AttrComparison {
  AttrOp op = AttrOp::Eq;
  SelectorValue value;
  friend bool operator==(const AttrComparison&, const AttrComparison&) = default;
};

class Selector {
 public:
  struct Glob {
    SelectorGlob glob;
  };
  struct Lang {
    std::string tag;
  };
  struct Kind {
    std::vector<std::string> kinds;  // never empty, in the order written
  };
  struct Attr {
    std::string name;
    std::optional<AttrComparison> comparison;
  };
  struct Not {
    std::shared_ptr<const Selector> operand;  // never null
  };
  struct All {
    std::vector<Selector> operands;  // two or more
  };
  struct Any {
    std::vector<Selector> operands;  // two or more
  };
  using Node = std::variant<Glob, Lang, Kind, Attr, Not, All, Any>;

  Selector(Node node, Span span) : node_(std::move(node)), span_(span) {}

  static base::Result<Selector, SyntaxErrors> parse(std::string_view text);
  // Parses a selector that sits at byte position `base` of its enclosing file.
  static base::Result<Selector, SyntaxErrors> parse_at(std::string_view text, Position base);

  const Node& node() const { return node_; }
  Span span() const { return span_; }

  // The canonical text: the display form of a selector everywhere.
  std::string fmt() const;
  void fmt(std::string& out) const;

 private:
  Node node_;
  Span span_;
};

std::ostream& operator<<(std::ostream& out, const Selector& selector);

base::Result<Selector, SyntaxErrors> lex_and_parse_selector(std::string_view text,
                                                            Position base);

// Whether `unit` is in the closed unit table of quantities.
bool is_known_unit(std::string_view unit);

}  // namespace tolv::walk
