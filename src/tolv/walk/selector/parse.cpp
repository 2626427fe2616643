/*
 * Turns selector text into a tree by recursive descent and writes a tree back as canonical text.
 * The text is lexed in full first; a Parser then moves one cursor forward over the tokens, and its
 * methods call each other from the loosest operator down to single atoms, with `(` leading back to
 * the loosest. An error passes unchanged up through the callers and ends the parse, so nothing is
 * retried or skipped. Printing walks the tree the same way, but works out parentheses from
 * operator precedence, since the tree does not store them.
 */
#include "tolv/walk/selector/parse.hpp"

#include <algorithm>
#include <array>

#include "tolv/walk/utf8.hpp"

namespace tolv::walk {
namespace {

using base::fail;
using base::Result;

// A time unit may stand alone or after the `/` of a rate, but not before it: `5 min` and `req/min`
// pass, `s/min` does not.
constexpr std::array<std::string_view, 7> kTimeUnits = {"ns", "us", "ms", "s", "min", "h", "d"};
// Units that may stand before "/" in a rate: sizes, counts and the ratio.
constexpr std::array<std::string_view, 10> kRateBaseUnits = {"B",  "KiB", "MiB", "GiB", "TiB",
                                                             "op", "req", "msg", "evt", "%"};

bool contains(auto& table, std::string_view unit) {
  return std::find(table.begin(), table.end(), unit) != table.end();
}

// Holds a reference to the tokens, not a copy, so the vector must outlive the parser and stay
// unchanged while token references are in use. It serves one parse: neither the cursor nor the
// depth is reset.
class Parser {
 public:
  explicit Parser(const std::vector<SelectorToken>& tokens) : tokens_(tokens) {}

  // An any-of stops at the first token it cannot use, so the check for End is what refuses
  // leftovers: in `"a" "b"` the second string is the error.
  Result<Selector, SyntaxErrors> parse_selector() {
    auto sel = parse_any_of();
    if (!sel) return sel;
    const SelectorToken& next = peek();
    if (next.kind != TokenKind::End) {
      return error(next.span,
                   "unexpected " + describe_selector_token(next) + ", expected `|`, `&` or end of selector");
    }
    return sel;
  }

 private:
  // The clamp keeps reads on the last token, but needs at least one token: with none, `size() - 1`
  // would wrap around. The End token from the lexer guarantees that.
  const SelectorToken& peek() const { return tokens_[std::min(cursor_, tokens_.size() - 1)]; }
  const SelectorToken& take() {
    const SelectorToken& tok = peek();
    // End is never stepped over, so a method that runs out of input sees End again, however often
    // it asks.
    if (tok.kind != TokenKind::End) ++cursor_;
    return tok;
  }

  static base::Failure<SyntaxErrors> error(Span span, std::string message) {
    return fail(SyntaxErrors{SyntaxError{span, std::move(message)}});
  }

  // The token is consumed even when it has the wrong kind, which does no harm because the error
  // ends the parse.
  Result<const SelectorToken*, SyntaxErrors> expect_token(TokenKind kind, std::string_view what) {
    const SelectorToken& tok = take();
    if (tok.kind != kind) {
      return error(tok.span, "unexpected " + describe_selector_token(tok) + ", expected " + std::string(what));
    }
    return &tok;
  }
  Result<const SelectorToken*, SyntaxErrors> expect_identifier(std::string_view what) {
    return expect_token(TokenKind::Identifier, what);
  }

  // Entering a `(` or `!`: refuses nesting deeper than kMaxSelectorDepth.
  Result<void, SyntaxErrors> enter(const SelectorToken& tok) {
    // Counts before comparing, so 128 open levels pass and the 129th is refused. The caller lowers
    // the count once the operand is parsed, so neighbours do not add up: `("a") & ("b")` reaches
    // only depth 1.
    if (++depth_ > kMaxSelectorDepth) {
      return error(tok.span, "selector nests deeper than " + std::to_string(kMaxSelectorDepth) +
                                 " levels of `(` and `!`");
    }
    return {};
  }

  // Parses operands separated by `joiner` and wraps them in a `Variant` node. `operand` is the
  // parser of the next tighter level, which gives the operators their precedence: `"a" & "b" |
  // "c"` becomes an any-of holding an all-of and a glob.
  template <class Variant>
  Result<Selector, SyntaxErrors> parse_chain(TokenKind joiner,
                                             Result<Selector, SyntaxErrors> (Parser::*operand)()) {
    auto first = (this->*operand)();
    // A lone operand is returned as it is, which keeps the rule that All and Any hold two or more
    // operands.
    if (!first || peek().kind != joiner) return first;
    std::vector<Selector> operands;
    operands.push_back(std::move(*first));
    // A loop rather than recursion, so a long chain adds no stack depth and needs no count against
    // the nesting limit.
    while (peek().kind == joiner) {
      take();
      auto next = (this->*operand)();
      if (!next) return next;
      operands.push_back(std::move(*next));
    }
    const Span span(operands.front().span().start(), operands.back().span().end());
    return Selector(Variant{std::move(operands)}, span);
  }

  Result<Selector, SyntaxErrors> parse_any_of() {
    return parse_chain<Selector::Any>(TokenKind::Bar, &Parser::parse_all_of);
  }
  Result<Selector, SyntaxErrors> parse_all_of() {
    return parse_chain<Selector::All>(TokenKind::Amp, &Parser::parse_unary);
  }

  // The operand of `!` is another unary, not a chain, so `!"a" & "b"` negates only `"a"`. Each `!`
  // recurses once and therefore counts as a nesting level.
  Result<Selector, SyntaxErrors> parse_unary() {
    if (peek().kind != TokenKind::Bang) return parse_atom();
    const SelectorToken& bang = take();
    TOLV_TRY(enter(bang));
    auto operand = parse_unary();
    --depth_;
    if (!operand) return operand;
    const Span span(bang.span.start(), operand->span().end());
    // The operand sits behind a pointer because a Selector cannot contain another Selector by
    // value.
    return Selector(Selector::Not{std::make_shared<const Selector>(std::move(*operand))}, span);
  }

  Result<Selector, SyntaxErrors> parse_atom() {
    const SelectorToken& tok = take();
    switch (tok.kind) {
      case TokenKind::LParen: {
        TOLV_TRY(enter(tok));
        auto inner = parse_any_of();
        --depth_;
        if (!inner) return inner;
        TOLV_TRY(expect_token(TokenKind::RParen, "`)`"));
        // Parentheses leave no node: the inner selector comes back with its own span. Its shape
        // still counts, as `("a" | "b") | "c"` stays an any-of within an any-of.
        return inner;
      }
      case TokenKind::String: return parse_glob(tok);
      case TokenKind::Identifier:
        if (tok.text == "lang" || tok.text == "kind" || tok.text == "attr") return parse_predicate(tok);
        return error(tok.span, "unknown predicate `" + tok.text + "`, expected `lang`, `kind` or `attr`");
      default:
        return error(tok.span, "unexpected " + describe_selector_token(tok) +
                                   ", expected a glob string, `lang`, `kind`, `attr`, `!` or `(`");
    }
  }

  static Result<Selector, SyntaxErrors> parse_glob(const SelectorToken& tok) {
    auto glob = compile_glob(tok.text);
    if (glob) return Selector(Selector::Glob{std::move(*glob)}, tok.span);
    const GlobError& err = glob.error();
    // Map the offset in the decoded text back to the source byte it came from; an
    // offset at the end of the text points at the closing quote.
    const Position p = err.offset < tok.positions.size() ? tok.positions[err.offset]
                                                         : tok.span.end() - 1;
    return error(Span(p, std::min<Position>(p + 1, tok.span.end())), err.message);
  }

  Result<Selector, SyntaxErrors> parse_predicate(const SelectorToken& keyword) {
    TOLV_TRY(expect_token(TokenKind::LParen, "`(`"));
    // Each branch below either fills this or returns an error, so it holds a value when it is
    // dereferenced at the end.
    std::optional<Selector::Node> node;
    if (keyword.text == "lang") {
      auto tag = expect_identifier("a language tag");
      if (!tag) return fail(std::move(tag).error());
      node = Selector::Lang{(*tag)->text};
    } else if (keyword.text == "kind") {
      Selector::Kind kind;
      auto first = expect_identifier("a unit kind");
      if (!first) return fail(std::move(first).error());
      kind.kinds.push_back((*first)->text);
      while (peek().kind == TokenKind::Comma) {
        take();
        auto next = expect_identifier("a unit kind");
        if (!next) return fail(std::move(next).error());
        kind.kinds.push_back((*next)->text);
      }
      node = std::move(kind);
    } else {
      auto name = expect_identifier("an attribute name");
      if (!name) return fail(std::move(name).error());
      Selector::Attr attr{(*name)->text, std::nullopt};
      std::optional<AttrOp> op;
      // Only looks at the token: without an operator, as in `attr(name)`, the `)` must remain for
      // the closing check and the comparison stays empty.
      switch (peek().kind) {
        case TokenKind::Eq: op = AttrOp::Eq; break;
        case TokenKind::Ne: op = AttrOp::Ne; break;
        case TokenKind::Tilde: op = AttrOp::Match; break;
        case TokenKind::Le: op = AttrOp::Le; break;
        default: break;
      }
      if (op) {
        take();
        auto value = parse_value(*op);
        if (!value) return fail(std::move(value).error());
        attr.comparison = AttrComparison{*op, std::move(*value)};
      }
      node = std::move(attr);
    }
    auto close = expect_token(TokenKind::RParen, "`)`");
    if (!close) return fail(std::move(close).error());
    return Selector(std::move(*node), Span(keyword.span.start(), (*close)->span.end()));
  }

  // Reads one value and checks that it suits `op`. `last` follows the final token taken, so that
  // error spans cover the whole value, unit included.
  Result<SelectorValue, SyntaxErrors> parse_value(AttrOp op) {
    const SelectorToken& first = take();
    const SelectorToken* last = &first;
    SelectorValue value;
    switch (first.kind) {
      case TokenKind::String: value = {SelectorValue::Kind::Str, first.text, {}}; break;
      case TokenKind::Identifier: value = {SelectorValue::Kind::Ident, first.text, {}}; break;
      case TokenKind::Number: {
        std::optional<std::string> unit;
        if (peek().kind == TokenKind::Percent) {
          last = &take();
          unit = "%";
        } else if (peek().kind == TokenKind::Identifier) {
          last = &take();
          unit = last->text;
        }
        // A slash is taken only after a unit. In `5/s` the value ends as the plain number 5, and
        // the caller then reports the `/` where it expected `)`.
        if (unit && peek().kind == TokenKind::Slash) {
          take();
          auto time = expect_identifier("a time unit after `/`");
          if (!time) return fail(std::move(time).error());
          last = *time;
          *unit += "/" + last->text;
        }
        if (!unit) {
          value = {SelectorValue::Kind::Number, first.text, {}};
          break;
        }
        // Checked once the unit is joined, since the parts alone do not decide: `s` and `min` are
        // both units, yet `s/min` is refused.
        if (!is_known_unit(*unit)) {
          return error(Span(first.span.end(), last->span.end()),
                       "unit `" + *unit + "` is not in the closed unit table");
        }
        value = {SelectorValue::Kind::Quantity, first.text, std::move(*unit)};
        break;
      }
      default:
        return error(first.span, "unexpected " + describe_selector_token(first) +
                                     ", expected a string, number, quantity or identifier");
    }
    const Span span(first.span.start(), last->span.end());
    // `op` is checked after the value has been read in full, so the error marks all of `10 KiB`,
    // not just its number.
    if (op == AttrOp::Match && value.kind != SelectorValue::Kind::Str) {
      return error(span, "`~` needs a string on its right");
    }
    if (op == AttrOp::Le && value.kind != SelectorValue::Kind::Number &&
        value.kind != SelectorValue::Kind::Quantity) {
      return error(span, "`<=` needs a number or quantity on its right");
    }
    return value;
  }

  const std::vector<SelectorToken>& tokens_;
  std::size_t cursor_ = 0;
  std::size_t depth_ = 0;
};

// Higher binds tighter. The numbers only have meaning against the `context` that write_selector
// receives.
int precedence(const Selector::Node& node) {
  if (std::holds_alternative<Selector::Not>(node)) return 2;
  if (std::holds_alternative<Selector::All>(node)) return 1;
  if (std::holds_alternative<Selector::Any>(node)) return 0;
  return 3;
}

void write_value(std::string& out, const SelectorValue& value) {
  switch (value.kind) {
    case SelectorValue::Kind::Str: utf8::append_quoted(out, value.text); break;
    case SelectorValue::Kind::Number:
    case SelectorValue::Kind::Ident: out += value.text; break;
    case SelectorValue::Kind::Quantity:
      out += value.text;
      // `50%` and `50%/s` are written without a space, `10 KiB` with one.
      if (value.unit.empty() || value.unit.front() != '%') out.push_back(' ');
      out += value.unit;
      break;
  }
}

// Declared early because write_joined and write_selector call each other.
void write_selector(std::string& out, const Selector& sel, int context);

void write_joined(std::string& out, const std::vector<Selector>& operands, std::string_view joiner,
                  int context) {
  for (std::size_t i = 0; i < operands.size(); ++i) {
    if (i > 0) out += joiner;
    write_selector(out, operands[i], context);
  }
}

// `context` is the lowest precedence that may stand here without parentheses. An all-of (1) inside
// an any-of (context 1) needs none; an any-of (0) inside an all-of (context 2) gets them.
void write_selector(std::string& out, const Selector& sel, int context) {
  const bool parens = precedence(sel.node()) < context;
  if (parens) out.push_back('(');
  std::visit(
      [&out](const auto& node) {
        using T = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<T, Selector::Glob>) {
          utf8::append_quoted(out, node.glob.source_text());
        } else if constexpr (std::is_same_v<T, Selector::Lang>) {
          out += "lang(" + node.tag + ")";
        } else if constexpr (std::is_same_v<T, Selector::Kind>) {
          out += "kind(";
          for (std::size_t i = 0; i < node.kinds.size(); ++i) {
            if (i > 0) out += ", ";
            out += node.kinds[i];
          }
          out += ")";
        } else if constexpr (std::is_same_v<T, Selector::Attr>) {
          out += "attr(" + node.name;
          if (node.comparison) {
            out.push_back(' ');
            out += attr_op_text(node.comparison->op);
            out.push_back(' ');
            write_value(out, node.comparison->value);
          }
          out += ")";
        } else if constexpr (std::is_same_v<T, Selector::Not>) {
          out.push_back('!');
          // Context 2 lets a nested negation print as `!!"a"`, while chains are put in
          // parentheses.
          write_selector(out, *node.operand, 2);
        } else if constexpr (std::is_same_v<T, Selector::All>) {
          // An all-of passes 2, one above its own precedence, so an all-of nested directly in it
          // keeps its parentheses and is not merged when parsed again.
          write_joined(out, node.operands, " & ", 2);
        } else {
          write_joined(out, node.operands, " | ", 1);
        }
      },
      sel.node());
  if (parens) out.push_back(')');
}

}  // namespace

std::string_view attr_op_text(AttrOp op) {
  switch (op) {
    case AttrOp::Eq: return "=";
    case AttrOp::Ne: return "!=";
    case AttrOp::Match: return "~";
    case AttrOp::Le: return "<=";
  }
  return "=";
}

// Splits at the first slash only: `KiB/s` gives `KiB` and `s`, both listed, while `KiB/s/s` leaves
// `s/s`, which matches no time unit. Case matters.
bool is_known_unit(std::string_view unit) {
  const auto slash = unit.find('/');
  if (slash == std::string_view::npos) return contains(kTimeUnits, unit) || contains(kRateBaseUnits, unit);
  return contains(kRateBaseUnits, unit.substr(0, slash)) && contains(kTimeUnits, unit.substr(slash + 1));
}

Result<Selector, SyntaxErrors> lex_and_parse_selector(std::string_view text, Position base) {
  auto tokens = lex_selector(text, base);
  if (!tokens) return fail(std::move(tokens).error());
  // `tokens` is a local that outlives this temporary parser, as the references held by the parser
  // require.
  return Parser(*tokens).parse_selector();
}

Result<Selector, SyntaxErrors> Selector::parse(std::string_view text) {
  return lex_and_parse_selector(text, 0);
}

// With base 100, the selector `"a"` gets the span [100, 103).
Result<Selector, SyntaxErrors> Selector::parse_at(std::string_view text, Position base) {
  return lex_and_parse_selector(text, base);
}

std::string Selector::fmt() const {
  std::string out;
  fmt(out);
  return out;
}

// Context 0 is the lowest precedence there is, so the outermost selector never gets parentheses.
void Selector::fmt(std::string& out) const { write_selector(out, *this, 0); }

std::ostream& operator<<(std::ostream& out, const Selector& selector) {
  return out << selector.fmt();
}

}  // namespace tolv::walk
