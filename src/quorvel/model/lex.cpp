/*
 * Scans model text in one forward pass, choosing what to read next from the byte at `pos_`. `run`
 * calls `step` until the text is used up, and each branch of `step` has to move `pos_` forward or
 * the loop would not end. Tokens, comments and diagnostics gather in the shared `out_`, which
 * `run` moves out at the end, so a `Lexer` serves one run. Token text views the input where it
 * can, while strings with escapes view decoded copies in `out_.strings`. The functions after the
 * lexer word tokens for messages and test names against the reserved table.
 */
#include "quorvel/model/lex.hpp"

#include <utility>

#include "tolv/log/event.hpp"
#include "tolv/log/utf8.hpp"

namespace quorvel::model {
namespace {

// Indexed by the number of the `Punct` value, so the entries must keep the enum's order:
// `punct_text` goes from number to spelling, and `lex_punct` casts a found index back to `Punct`.
constexpr std::array<std::string_view, kPunctCount> kPunctTexts = {
    "{", "}", "(",  ")",  "[", "]", ";", ",", ":",  "::",
    ".", "=", "->", "<=", "&", "|", "!", "~", "!=",
};

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_alpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ident_start(unsigned char c) { return is_alpha(c) || c == '_'; }
bool is_ident_continue(unsigned char c) { return is_ident_start(c) || is_digit(c); }

// Returns -1 for a byte that is no hex digit, which is how `lex_code_escape` finds the end of the
// digits.
int hex_value(unsigned char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}


class Lexer {
 public:
  explicit Lexer(std::string_view text) : text_(text) {}

  LexOutput run() {
    // Model files hold about one token per five bytes. Reserving up front keeps a large file
    // from relocating its token vector into fresh pages again and again as it grows.
    out_.tokens.reserve(text_.size() / 4 + 1);
    while (pos_ < text_.size()) step();
    MdlToken eof;
    eof.kind = MdlTokenKind::Eof;
    eof.span = span(text_.size(), text_.size());
    out_.tokens.push_back(std::move(eof));
    TOLV_TRACE("quorvel_model::lex", "lexed", {"tokens", out_.tokens.size()},
               {"comments", out_.comments.size()}, {"diags", out_.diagnostics.size()});
    return std::move(out_);
  }

 private:
  // Reads 0 past the end, so lookahead needs no bounds check of its own. A NUL byte in the text
  // reads the same; `has` tells the two apart.
  unsigned char at(std::size_t i) const {
    return i < text_.size() ? static_cast<unsigned char>(text_[i]) : 0;
  }
  bool has(std::size_t i) const { return i < text_.size(); }
  static ByteSpan span(std::size_t start, std::size_t end) { return ByteSpan{start, end}; }

  void diag(std::string message, std::size_t start, std::size_t end) {
    out_.diagnostics.push_back(
        make_diagnostic(std::move(message), rule_mdl_syntax(), span(start, end)));
  }

  // `text` is stored as a view, so it must point into the source or into `out_.strings`, not at a
  // temporary.
  void push(MdlTokenKind kind, std::size_t start, std::size_t end, std::string_view text = {}) {
    MdlToken token;
    token.kind = kind;
    token.text = text;
    token.span = span(start, end);
    out_.tokens.push_back(token);
  }

  // Leaves `pos_` alone; the caller must move past the bad text itself.
  void invalid(std::string message, std::size_t start, std::size_t end) {
    diag(std::move(message), start, end);
    push(MdlTokenKind::Invalid, start, end);
  }

  // A `/` that opens no comment ends in the last branch as an unexpected character. `lex_punct`
  // sits inside a condition, so a printable byte that starts no punctuator, such as `@` or a lone
  // `-`, falls through to the same place.
  void step() {
    const unsigned char c = at(pos_);
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      ++pos_;
    } else if (c == '"') {
      lex_string();
    } else if (c == '/' && at(pos_ + 1) == '*' && has(pos_ + 1)) {
      lex_block_comment();
    } else if (c == '/' && at(pos_ + 1) == '/' && has(pos_ + 1)) {
      lex_line_comment();
    } else if (is_digit(c)) {
      lex_number();
    } else if (is_ident_start(c)) {
      const std::size_t start = pos_;
      while (has(pos_) && is_ident_continue(at(pos_))) ++pos_;
      push(MdlTokenKind::Ident, start, pos_, text_.substr(start, pos_ - start));
    } else if (c >= '!' && c <= '~' && c != '/' && lex_punct()) {
      // done
    } else if (c >= 0x80) {
      // The whole multi-byte character is taken at once, so it gives one diagnostic and not one
      // per byte. The clamp keeps the span inside a text that is cut off in the middle of a
      // character.
      std::size_t end = pos_ + tolv::log::utf8_sequence_length(c);
      if (end > text_.size()) end = text_.size();
      invalid(
          "identifiers and punctuation are ASCII; non-ASCII text belongs in strings and comments",
          pos_, end);
      pos_ = end;
    } else {
      invalid("unexpected character `" + std::string(1, static_cast<char>(c)) + "`", pos_,
              pos_ + 1);
      ++pos_;
    }
  }

  // Two-byte spellings are tried first, or `::` would come out as two `:` tokens. Returns false
  // with `pos_` unmoved when nothing matches.
  bool lex_punct() {
    static constexpr std::array<std::pair<std::string_view, Punct>, 4> kTwo = {{
        {"::", Punct::ColonColon},
        {"->", Punct::Arrow},
        {"<=", Punct::Le},
        {"!=", Punct::Ne},
    }};
    for (const auto& [spelling, punct] : kTwo) {
      if (text_.substr(pos_, 2) == spelling) {
        push_punct(punct, 2);
        return true;
      }
    }
    const char c = text_[pos_];
    // The size test passes over the two-byte entries, so a lone `<` does not match the first byte
    // of `<=`.
    for (std::size_t i = 0; i < kPunctCount; ++i) {
      if (kPunctTexts[i].size() == 1 && kPunctTexts[i][0] == c) {
        push_punct(static_cast<Punct>(i), 1);
        return true;
      }
    }
    return false;
  }

  void push_punct(Punct punct, std::size_t width) {
    MdlToken token;
    token.kind = MdlTokenKind::Punct;
    token.punct = punct;
    token.span = span(pos_, pos_ + width);
    out_.tokens.push_back(token);
    pos_ += width;
  }

  void lex_line_comment() {
    const std::size_t start = pos_;
    std::size_t end = text_.find('\n', pos_);
    if (end == std::string_view::npos) end = text_.size();
    // Only the stored text loses its trailing CRs. The span still runs up to the newline, so with
    // CR LF endings it is longer than the text.
    std::size_t text_end = end;
    while (text_end > start && text_[text_end - 1] == '\r') --text_end;
    MdlComment comment;
    comment.text = std::string(text_.substr(start, text_end - start));
    comment.span = span(start, end);
    const std::string_view body = comment.text;
    // Exactly three slashes make a doc comment; four or more make a plain line comment.
    const bool doc = body.substr(0, 3) == "///" && body.substr(0, 4) != "////";
    comment.kind = doc ? CommentKind::Doc : CommentKind::Line;
    out_.comments.push_back(std::move(comment));
    pos_ = end;
  }

  // Block comments nest; a depth counter keeps this iterative whatever the input.
  void lex_block_comment() {
    const std::size_t start = pos_;
    std::size_t depth = 0;
    bool closed = false;
    while (has(pos_)) {
      if (at(pos_) == '/' && at(pos_ + 1) == '*' && has(pos_ + 1)) {
        ++depth;
        pos_ += 2;
      } else if (at(pos_) == '*' && at(pos_ + 1) == '/' && has(pos_ + 1)) {
        pos_ += 2;
        if (--depth == 0) {
          closed = true;
          break;
        }
      } else {
        ++pos_;
      }
    }
    MdlComment comment;
    comment.kind = CommentKind::Block;
    comment.span = span(start, pos_);
    const std::string_view raw = text_.substr(start, pos_ - start);
    comment.text.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
      // Only a CR right before an LF is dropped; a lone CR stays.
      if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
      comment.text.push_back(raw[i]);
    }
    out_.comments.push_back(std::move(comment));
    // The comment is kept even when it runs to the end of the text, and this error leaves no
    // `Invalid` token.
    if (!closed) diag("unterminated block comment", start, pos_);
  }

  std::size_t digit_run(std::size_t from) const {
    std::size_t i = from;
    while (has(i) && is_digit(at(i))) ++i;
    return i - from;
  }

  void lex_number() {
    const std::size_t start = pos_;
    const std::size_t run = digit_run(start);
    std::size_t end = start + run;
    // For `2024-05-17`, `end` is 4, the digit runs at 5 and 8 are both 2 long, and `pos_` becomes
    // 4 + 6 = 10. Only the shape is checked, so `2024-99-99` is a date here too. When the shape
    // fails, as in `2024-5`, just `2024` is taken, as a number.
    if (run == 4 && at(end) == '-' && has(end + 1) && is_digit(at(end + 1))) {
      if (digit_run(end + 1) == 2 && at(end + 3) == '-' && has(end + 3) &&
          digit_run(end + 4) == 2) {
        pos_ = end + 6;
        push(MdlTokenKind::Date, start, pos_, text_.substr(start, 10));
      } else {
        pos_ = end;
        push(MdlTokenKind::Number, start, end, text_.substr(start, run));
      }
      return;
    }
    // The dot joins only when a digit follows, so `1.5` is one token, while in `1.x` the dot is
    // left to be a punctuator.
    if (at(end) == '.' && has(end + 1) && is_digit(at(end + 1))) end += 1 + digit_run(end + 1);
    const std::string_view number = text_.substr(start, end - start);

    // Blanks may stand before the unit, but not a newline. There is no list of units, so `3 node`
    // becomes a quantity as well.
    std::size_t u = end;
    while (has(u) && (at(u) == ' ' || at(u) == '\t')) ++u;
    std::size_t unit_end = u;
    if (has(u) && at(u) == '%') {
      unit_end = u + 1;
    } else {
      while (has(unit_end) && is_alpha(at(unit_end))) ++unit_end;
    }
    if (unit_end == u) {
      pos_ = end;
      push(MdlTokenKind::Number, start, end, number);
      return;
    }
    // The slash needs a letter after it, so a comment right behind `5 s` stays a comment. In `3
    // req/s`, `unit_end` goes from 5 to 7.
    if (at(unit_end) == '/' && has(unit_end + 1) && is_alpha(at(unit_end + 1))) {
      ++unit_end;
      while (has(unit_end) && is_alpha(at(unit_end))) ++unit_end;
    }
    pos_ = unit_end;
    push(MdlTokenKind::Quantity, start, unit_end, number);
    // The text holds only the number, so the unit is found by its offset: `3 req/s` has `unit_at`
    // 2, and `unit()` reads 7 - 2 = 5 bytes from there.
    out_.tokens.back().unit_at = static_cast<std::uint32_t>(u - start);
  }

  void lex_string() {
    const std::size_t start = pos_;
    // The value views the source until the first escape, and is copied out from there.
    std::string value;
    bool copied = false;
    std::size_t i = start + 1;
    while (true) {
      if (!has(i)) {
        invalid("unterminated string", start, text_.size());
        pos_ = text_.size();
        return;
      }
      const unsigned char c = at(i);
      if (c == '"') {
        pos_ = i + 1;
        if (!copied) {
          push(MdlTokenKind::Str, start, pos_, text_.substr(start + 1, i - start - 1));
        } else {
          // The value moves into `out_.strings` first and the token views it there, because
          // `value` dies with this call.
          push(MdlTokenKind::Str, start, pos_, out_.strings.emplace_back(std::move(value)));
        }
        return;
      }
      if (c == '\n' || c == '\r') {
        invalid("a string contains no raw newline", start, i);
        // Stopping at the newline lets the following lines be lexed as usual after a missing
        // quote.
        pos_ = i;
        return;
      }
      if (c != '\\') {
        if (copied) value.push_back(static_cast<char>(c));
        ++i;
        continue;
      }
      if (!copied) {
        // The plain bytes read so far are copied at the first escape; from then on each character
        // must be appended to `value`.
        value.assign(text_.substr(start + 1, i - start - 1));
        copied = true;
      }
      if (!has(i + 1)) {  // a trailing backslash; the string is unterminated
        ++i;
        continue;
      }
      i = lex_escape(i, value);
    }
  }

  // Reads the escape at the backslash `at_backslash`; returns where the string goes on.
  std::size_t lex_escape(std::size_t at_backslash, std::string& value) {
    const unsigned char e = at(at_backslash + 1);
    switch (e) {
      case '\\':
        value.push_back('\\');
        return at_backslash + 2;
      case '"':
        value.push_back('"');
        return at_backslash + 2;
      case 'n':
        value.push_back('\n');
        return at_backslash + 2;
      case 'r':
        value.push_back('\r');
        return at_backslash + 2;
      case 't':
        value.push_back('\t');
        return at_backslash + 2;
      case 'u':
        return lex_code_escape(at_backslash, value);
      default:
        break;
    }
    // An unknown escape adds nothing to the value, and the string goes on after it and still
    // becomes a `Str` token.
    std::size_t end = at_backslash + 1 + tolv::log::utf8_sequence_length(e);
    if (end > text_.size()) end = text_.size();
    diag("unknown escape `\\" +
             std::string(text_.substr(at_backslash + 1, end - at_backslash - 1)) + "`",
         at_backslash, end);
    return end;
  }

  std::size_t lex_code_escape(std::size_t at_backslash, std::string& value) {
    const std::size_t after_u = at_backslash + 2;
    std::size_t i = after_u;
    bool shape = has(i) && at(i) == '{';
    std::size_t digits = 0;
    if (shape) {
      ++i;
      while (has(i) && hex_value(at(i)) >= 0) {
        ++i;
        ++digits;
      }
      shape = digits > 0 && has(i) && at(i) == '}';
    }
    if (!shape) {
      diag("invalid unicode escape", at_backslash, after_u);
      return after_u;
    }
    const std::size_t close = i;
    std::uint64_t code = 0;
    bool overflow = false;
    for (std::size_t k = after_u + 1; k < close; ++k) {
      // For `{41}` this gives 4 * 16 + 1 = 65, the letter `A`. Pinning the value just past 32 bits
      // keeps a long run of digits from wrapping the 64-bit number round to a valid code.
      code = code * 16 + static_cast<std::uint64_t>(hex_value(at(k)));
      if (code > 0xFFFFFFFFull) overflow = true;
      if (overflow) code = 0xFFFFFFFFull + 1;  // keep it saturated; the escape is bad anyway
    }
    // UTF-8 can encode scalar values only, which end at 0x10FFFF and leave out the surrogates.
    const bool scalar = !overflow && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
    if (!scalar) {
      diag("invalid unicode escape", at_backslash, close + 1);
      return close + 1;
    }
    tolv::log::append_utf8(value, static_cast<char32_t>(code));
    return close + 1;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  LexOutput out_;
};

}  // namespace

std::string_view punct_text(Punct punct) { return kPunctTexts[static_cast<std::size_t>(punct)]; }

LexOutput lex_model(std::string_view text) { return Lexer(text).run(); }

std::string describe_token(const MdlToken& token) {
  switch (token.kind) {
    case MdlTokenKind::Ident:
      return "`" + std::string(token.text) + "`";
    case MdlTokenKind::Number:
      return "number `" + std::string(token.text) + "`";
    case MdlTokenKind::Quantity:
      // One space joins number and unit whatever the source had, so `5ms` is shown as `5 ms`.
      return "quantity `" + std::string(token.text) + " " + std::string(token.unit()) + "`";
    case MdlTokenKind::Date:
      return "date `" + std::string(token.text) + "`";
    case MdlTokenKind::Str:
      return "a string";
    case MdlTokenKind::Punct:
      return "`" + std::string(punct_text(token.punct)) + "`";
    case MdlTokenKind::Eof:
      return "end of file";
    case MdlTokenKind::Invalid:
      return "an invalid token";
  }
  return "an invalid token";
}

namespace {

// Must not be less than the longest reserved word, now `renamed_from`, and must stay below 16 so
// that each length has a bit in the 16-bit mask.
constexpr std::size_t kLongestReservedWord = 12;

// For each first byte, a bit per length that some reserved word starting with it has:
// most names are refused here without scanning the table.
constexpr std::array<std::uint16_t, 256> reserved_lengths() {
  std::array<std::uint16_t, 256> out{};
  for (std::string_view word : RESERVED_WORDS) {
    // The words in `n` have 4, 6 and 9 letters, so its mask is 16 + 64 + 512 = 592.
    out[static_cast<unsigned char>(word.front())] |= static_cast<std::uint16_t>(1u << word.size());
  }
  return out;
}

constexpr std::array<std::uint16_t, 256> kReservedLengths = reserved_lengths();

constexpr bool reserved_lengths_fit() {
  for (std::string_view word : RESERVED_WORDS) {
    if (word.empty() || word.size() > kLongestReservedWord) return false;
  }
  return true;
}
static_assert(reserved_lengths_fit());

}  // namespace

bool is_reserved_word(std::string_view word) {
  if (word.empty() || word.size() > kLongestReservedWord) return false;
  // A clear bit proves that no word has this first byte and length, so `nodes` stops here. A set
  // bit proves nothing: `note` still goes through the scan.
  if ((kReservedLengths[static_cast<unsigned char>(word.front())] & (1u << word.size())) == 0) return false;
  for (std::string_view reserved : RESERVED_WORDS) {
    if (reserved == word) return true;
  }
  return false;
}

}  // namespace quorvel::model
