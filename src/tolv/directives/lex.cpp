/*
 * Splits the argument text of a directive into owned positional and keyed values, each with its
 * file range. Lexer::run skips white space, measures a bare run, and lets the character that ended
 * the run decide between a bare word, a quoted value and a key=value pair. The reading helpers
 * hand back the end offset, from which the loop goes on. The first error abandons the arguments
 * gathered so far.
 */
#include "tolv/directives/lex.hpp"

#include "tolv/directives/text_util.hpp"

namespace tolv::directives {

using base::fail;

// The returned view borrows the stored string, so it must not outlive this object or a change to
// `keyed`.
std::optional<std::string_view> DirectiveArgs::get(std::string_view key) const {
  for (const KeyedArg& arg : keyed) {
    if (arg.key == key) return std::string_view(arg.value);
  }
  return std::nullopt;
}

// Plain range comparisons keep the answer independent of the locale. `a-b` passes only with
// allow_hyphen, and `-a` or `9a` fails either way because of the first character.
bool is_directive_word(std::string_view text, bool allow_hyphen) {
  if (text.empty() || text[0] < 'a' || text[0] > 'z') return false;
  for (char c : text.substr(1)) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || (allow_hyphen && c == '-');
    if (!ok) return false;
  }
  return true;
}

namespace {

class Lexer {
 public:
  Lexer(std::string_view text, std::uint64_t base) : text_(text), base_(base) {}

  base::Result<DirectiveArgs, LexError> run() {
    DirectiveArgs args;
    std::size_t pos = 0;
    while (true) {
      pos = skip_white_space(pos);
      if (pos >= text_.size()) return args;
      const std::size_t p = pos;
      // The run may be empty: text starting with a quote or "=" gives h == p.
      const std::size_t h = run_end(p);
      if (h >= text_.size() || is_white_space(h)) {
        args.positional.push_back({std::string(text_.substr(p, h - p)), range(p, h), false});
        pos = h;
        continue;
      }
      if (text_[h] == '"') {
        if (h != p) return error("unexpected quote inside a bare argument", h, h + 1);
        std::string value;
        std::size_t e = 0;
        TOLV_TRY(read_quoted(p, value, e));
        TOLV_TRY(after_quote(e));
        args.positional.push_back({std::move(value), range(p, e), true});
        pos = e;
        continue;
      }
      // "=": a key=value pair.
      const std::string_view key = text_.substr(p, h - p);
      // An argument that starts with "=" has an empty key and is refused here too; the range
      // includes the "=".
      if (!is_directive_word(key, true)) {
        return error("invalid argument key `" + std::string(key) + "`", p, h + 1);
      }
      // With base 20 and the text ` n=5`, p is 1, h is 2, v is 3 and e is 4, so the key is at 21
      // to 22 and the value at 23 to 24.
      const std::size_t v = h + 1;
      std::string value;
      std::size_t e = 0;
      bool quoted = false;
      if (v < text_.size() && text_[v] == '"') {
        TOLV_TRY(read_quoted(v, value, e));
        quoted = true;
      } else {
        // A bare value runs to the next white space and may itself hold "=": `a=b=c` gives key `a`
        // and value `b=c`.
        e = find_white_space(text_, v);
        const std::string_view bare = text_.substr(v, e - v);
        if (const std::size_t quote = bare.find('"'); quote != std::string_view::npos) {
          return error("unexpected quote inside a bare argument", v + quote, v + quote + 1);
        }
        if (bare.empty()) return error("`" + std::string(key) + "=` has no value", p, v);
        value = std::string(bare);
      }
      // Can fail only for a quoted value, since a bare one already ends at white space or the end
      // of the text.
      TOLV_TRY(after_quote(e));
      args.keyed.push_back({std::string(key), std::move(value), range(p, h), range(v, e), quoted});
      pos = e;
    }
  }

 private:
  text::TextRange range(std::size_t start, std::size_t end) const {
    return file_range(base_, start, end);
  }

  base::Failure<LexError> error(std::string message, std::size_t start, std::size_t end) const {
    return fail(LexError{std::move(message), range(start, end)});
  }

  bool is_white_space(std::size_t at) const {
    std::size_t length = 0;
    return white_space_at(text_, at, length);
  }

  std::size_t skip_white_space(std::size_t pos) const {
    std::size_t length = 0;
    while (pos < text_.size() && white_space_at(text_, pos, length)) pos += length;
    return pos;
  }

  // End of the run of characters that are neither white space, a quote nor "=".
  std::size_t run_end(std::size_t pos) const {
    std::size_t length = 0;
    while (pos < text_.size() && text_[pos] != '"' && text_[pos] != '=' &&
           !white_space_at(text_, pos, length)) {
      // white_space_at sets the length even for a character that is not white space; without that
      // this loop would not advance.
      pos += length;
    }
    return pos;
  }

  // The quoted value opened at `q`; `end` is set just past the closing quote.
  base::Result<void, LexError> read_quoted(std::size_t q, std::string& value,
                                           std::size_t& end) const {
    std::size_t pos = q + 1;
    while (pos < text_.size()) {
      const char c = text_[pos];
      if (c == '"') {
        end = pos + 1;
        return {};
      }
      if (c == '\\') {
        // A backslash as the last byte cannot close the value, so it falls through to the
        // unterminated error, which blames the opening quote alone.
        if (pos + 1 >= text_.size()) break;
        const char next = text_[pos + 1];
        if (next == '"' || next == '\\') {
          value += next;
          pos += 2;
          continue;
        }
        value += '\\';
        ++pos;
        continue;  // the following character is added as it stands
      }
      value += c;
      ++pos;
    }
    return error("unterminated quoted value", q, q + 1);
  }

  base::Result<void, LexError> after_quote(std::size_t e) const {
    if (e >= text_.size()) return {};
    std::size_t length = 0;
    if (white_space_at(text_, e, length)) return {};
    return error("text directly after a closing quote", e, e + length);
  }

  std::string_view text_;
  std::uint64_t base_;
};

}  // namespace

base::Result<DirectiveArgs, LexError> lex_args(std::string_view text, std::uint64_t base) {
  return Lexer(text, base).run();
}

}  // namespace tolv::directives
