/*
 * Turns selector text into a list of tokens and names tokens for messages. lex_selector checks
 * that every position will fit, then a Lexer scans the text once from left to right, with
 * lex_string taking over at each opening quote. Spans and positions are byte offsets plus `base`,
 * so a selector embedded in a larger text can be given positions within that text. The first error
 * ends the scan and is the only one returned.
 */
#include "tolv/walk/selector/lex.hpp"

#include <limits>
#include <optional>

#include "tolv/walk/utf8.hpp"

namespace tolv::walk {
namespace {

using base::fail;
using base::Result;

// These are the code points with the Unicode White_Space property, so a no-break space separates
// tokens just as a blank does.
bool is_white_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Identifiers are ASCII only. That lets run() test single bytes after the first character: a byte
// of a multi-byte character is 0x80 or more and ends the identifier.
bool is_ident_start(char32_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_ident_continue(char32_t c) { return is_ident_start(c) || is_digit(c); }

// The value of `\u{X}`: X as an unsigned 32-bit hexadecimal number (one leading "+"
// allowed) that is a Unicode scalar value.
std::optional<char32_t> parse_unicode_escape(std::string_view hex) {
  if (!hex.empty() && hex.front() == '+') hex.remove_prefix(1);
  if (hex.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : hex) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    value = value * 16 + static_cast<std::uint64_t>(digit);
    // Checked after every digit, so value is below 2^32 before each multiplication and the 64-bit
    // product cannot overflow, however long the input. Leading zeros change nothing: `00041` gives
    // 65.
    if (value > 0xFFFFFFFFu) return std::nullopt;
  }
  // Surrogates are refused along with values past 0x10FFFF, because neither are scalar values that
  // UTF-8 can encode.
  if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  return static_cast<char32_t>(value);
}

// Good for a single run(), which moves the collected tokens out. It keeps only a view of the text,
// which must stay alive during the scan.
class Lexer {
 public:
  Lexer(std::string_view text, Position base) : text_(text), base_(base) {}

  Result<std::vector<SelectorToken>, SyntaxErrors> run() {
    std::size_t pos = 0;
    while (pos < text_.size()) {
      const utf8::Decoded d = utf8::decode(text_, pos);
      if (!d.valid) return error(pos, pos + 1, "selector text is not valid UTF-8");
      const char32_t c = d.cp;
      if (is_white_space(c)) {
        pos += d.len;
        continue;
      }
      const std::size_t start = pos;
      std::optional<TokenKind> single;
      switch (c) {
        case '(': single = TokenKind::LParen; break;
        case ')': single = TokenKind::RParen; break;
        case ',': single = TokenKind::Comma; break;
        case '|': single = TokenKind::Bar; break;
        case '&': single = TokenKind::Amp; break;
        case '=': single = TokenKind::Eq; break;
        case '~': single = TokenKind::Tilde; break;
        case '%': single = TokenKind::Percent; break;
        case '/': single = TokenKind::Slash; break;
        default: break;
      }
      if (single) {
        push(*single, {}, start, start + 1);
        pos += 1;
      } else if (c == '!') {
        const bool ne = next_is(pos + 1, '=');
        push(ne ? TokenKind::Ne : TokenKind::Bang, {}, start, start + (ne ? 2 : 1));
        pos += ne ? 2 : 1;
      } else if (c == '<') {
        if (!next_is(pos + 1, '=')) return error(start, start + 1, "`<` must be written `<=`");
        push(TokenKind::Le, {}, start, start + 2);
        pos += 2;
      } else if (is_ident_start(c)) {
        while (pos < text_.size() && is_ident_continue(static_cast<unsigned char>(text_[pos]))) ++pos;
        push(TokenKind::Identifier, std::string(text_.substr(start, pos - start)), start, pos);
      } else if (is_digit(c)) {
        while (pos < text_.size() && is_digit(static_cast<unsigned char>(text_[pos]))) ++pos;
        // The point belongs to the number only if a digit follows. `1.5` is one token; `1.` yields
        // the number `1` and then fails on the `.`, which starts no token.
        if (pos + 1 < text_.size() && text_[pos] == '.' &&
            is_digit(static_cast<unsigned char>(text_[pos + 1]))) {
          ++pos;
          while (pos < text_.size() && is_digit(static_cast<unsigned char>(text_[pos]))) ++pos;
        }
        push(TokenKind::Number, std::string(text_.substr(start, pos - start)), start, pos);
      } else if (c == '"') {
        auto end = lex_string(start);
        if (!end) return fail(std::move(end).error());
        pos = *end;
      } else {
        return error(start, start + d.len,
                     "unexpected character `" + std::string(text_.substr(start, d.len)) + "`");
      }
    }
    // A successful list ends with End even for empty text, so a reader can stop on it without
    // checking the size. Its empty span sits at the end of the text.
    push(TokenKind::End, {}, text_.size(), text_.size());
    return std::move(tokens_);
  }

 private:
  bool next_is(std::size_t pos, char c) const { return pos < text_.size() && text_[pos] == c; }
  // The caller has checked that base + size fits in a Position.
  Position at(std::size_t offset) const { return static_cast<Position>(base_ + offset); }

  void push(TokenKind kind, std::string text, std::size_t start, std::size_t end,
            std::vector<Position> positions = {}) {
    tokens_.push_back(SelectorToken{kind, std::move(text), std::move(positions),
                                    Span(at(start), at(end))});
  }

  base::Failure<SyntaxErrors> error(std::size_t start, std::size_t end, std::string message) const {
    return fail(SyntaxErrors{SyntaxError{Span(at(start), at(end)), std::move(message)}});
  }

  // Reads the string opening at `quote`; returns the offset after its closing quote.
  Result<std::size_t, SyntaxErrors> lex_string(std::size_t quote) {
    std::string decoded;
    // Holds one entry per byte of `decoded`: the source position of the character or escape that
    // byte came from. For `"é\n"` with its opening quote at 0 and base 0, the two bytes of é both
    // get 1 and the newline gets 3. Each branch below must extend both together.
    std::vector<Position> positions;
    std::size_t pos = quote + 1;
    const std::size_t end = text_.size();
    while (true) {
      if (pos >= end) return error(quote, end, "unterminated string");
      const utf8::Decoded d = utf8::decode(text_, pos);
      if (!d.valid) return error(pos, pos + 1, "selector text is not valid UTF-8");
      // An escaped quote does not get here, since the escape branch consumes the backslash and the
      // quote as a pair.
      if (d.cp == '"') break;
      if (d.cp == '\n' || d.cp == '\r') return error(pos, pos + 1, "raw newline in string");
      if (d.cp != '\\') {
        decoded.append(text_.substr(pos, d.len));
        positions.insert(positions.end(), d.len, at(pos));
        pos += d.len;
        continue;
      }
      const std::size_t bs = pos;
      if (bs + 1 >= end) return error(bs, end, "unterminated escape");
      const utf8::Decoded e = utf8::decode(text_, bs + 1);
      std::optional<char> simple;
      switch (e.cp) {
        case '"': simple = '"'; break;
        case '\\': simple = '\\'; break;
        case 'n': simple = '\n'; break;
        case 'r': simple = '\r'; break;
        case 't': simple = '\t'; break;
        default: break;
      }
      if (simple) {
        decoded.push_back(*simple);
        positions.push_back(at(bs));
        pos = bs + 2;
        continue;
      }
      if (e.cp != 'u') return error(bs, bs + 1 + e.len, "unknown escape");
      if (!next_is(bs + 2, '{')) return error(bs, bs + 2, "expected `{` after `\\u`");
      const std::size_t close = text_.find('}', bs + 3);
      if (close == std::string_view::npos) return error(bs, end, "unterminated `\\u{...}` escape");
      const auto cp = parse_unicode_escape(text_.substr(bs + 3, close - (bs + 3)));
      if (!cp) return error(bs, close + 1, "invalid unicode escape");
      const std::size_t before = decoded.size();
      utf8::append(decoded, *cp);
      positions.insert(positions.end(), decoded.size() - before, at(bs));
      pos = close + 1;
    }
    push(TokenKind::String, std::move(decoded), quote, pos + 1, std::move(positions));
    return pos + 1;
  }

  std::string_view text_;
  Position base_;
  std::vector<SelectorToken> tokens_;
};

}  // namespace

Result<std::vector<SelectorToken>, SyntaxErrors> lex_selector(std::string_view text,
                                                              Position base) {
  // The difference is the room left above `base`, so the highest offset, that of End at
  // text.size(), still fits. at() narrows to Position on the strength of this check.
  if (text.size() > std::numeric_limits<Position>::max() - base) {
    return fail(SyntaxErrors{SyntaxError{Span::empty_at(base), "selector text is too long"}});
  }
  return Lexer(text, base).run();
}

// Identifiers and numbers are quoted with their own text, while a string is named only by its
// kind, which keeps its contents out of messages.
std::string describe_selector_token(const SelectorToken& token) {
  switch (token.kind) {
    case TokenKind::LParen: return "`(`";
    case TokenKind::RParen: return "`)`";
    case TokenKind::Comma: return "`,`";
    case TokenKind::Bar: return "`|`";
    case TokenKind::Amp: return "`&`";
    case TokenKind::Bang: return "`!`";
    case TokenKind::Eq: return "`=`";
    case TokenKind::Ne: return "`!=`";
    case TokenKind::Tilde: return "`~`";
    case TokenKind::Le: return "`<=`";
    case TokenKind::Percent: return "`%`";
    case TokenKind::Slash: return "`/`";
    case TokenKind::String: return "a string";
    case TokenKind::Identifier:
    case TokenKind::Number: return "`" + token.text + "`";
    case TokenKind::End: return "end of selector";
  }
  return "a token";
}

}  // namespace tolv::walk
