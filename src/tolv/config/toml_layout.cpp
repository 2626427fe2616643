/*
 * Walks the text once, front to back, with a single cursor that every helper advances. The main
 * loop classifies a line by its first non-blank character, and the value helpers call each other
 * recursively to find where a value ends, without keeping it. Any mismatch gives up the whole
 * scan, so helpers need not restore the cursor on failure. Lines adjoin without gaps: each begins
 * where the one before ended, so an insertion at a line's end splits nothing.
 */
#include "tolv/config/toml_layout.hpp"

#include "tolv/log/utf8.hpp"

namespace tolv::config {

namespace {

bool is_bare_key_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

class Scanner {
 public:
  explicit Scanner(std::string_view text) : t_(text) {}

  std::optional<TomlLayout> run() {
    TomlLayout layout;
    // The mark's three bytes are skipped, but offsets still count from the start of the text.
    if (t_.substr(0, 3) == "\xEF\xBB\xBF") p_ = 3;
    layout.content_begin = p_;
    std::size_t lf = t_.find('\n');
    // The test for lf > 0 keeps the look-back inside a text that starts with a line feed.
    if (lf != std::string_view::npos && lf > 0 && t_[lf - 1] == '\r') layout.crlf = true;
    while (p_ < t_.size()) {
      LayoutLine line;
      // Taken before the blanks are skipped, so indentation belongs to its line.
      line.begin = p_;
      skip_blanks();
      if (p_ >= t_.size() || at_newline()) {
        line.kind = LayoutLine::Kind::Blank;
        to_line_end();
      } else if (t_[p_] == '#') {
        line.kind = LayoutLine::Kind::Comment;
        to_line_end();
      } else if (t_[p_] == '[') {
        // Decides between "[a]" and "[[a]]", and so which closing bracket is required below.
        bool array = p_ + 1 < t_.size() && t_[p_ + 1] == '[';
        line.kind = array ? LayoutLine::Kind::ArrayOfTables : LayoutLine::Kind::Table;
        p_ += array ? 2 : 1;
        auto path = key_path();
        if (!path) return std::nullopt;
        line.path = std::move(*path);
        skip_blanks();
        if (!consume(array ? "]]" : "]")) return std::nullopt;
        if (!rest_of_line()) return std::nullopt;
      } else {
        line.kind = LayoutLine::Kind::KeyValue;
        auto path = key_path();
        if (!path) return std::nullopt;
        line.path = std::move(*path);
        skip_blanks();
        if (!consume("=")) return std::nullopt;
        skip_blanks();
        // Only moves the cursor past the value. An array spread over four lines therefore still
        // gives one KeyValue line, ending after the line of its closing bracket.
        if (!value()) return std::nullopt;
        if (!rest_of_line()) return std::nullopt;
      }
      line.end = p_;
      layout.lines.push_back(std::move(line));
    }
    return layout;
  }

 private:
  // substr shortens at the end of the text, so a token cut off there compares unequal rather than
  // reading beyond it.
  bool at(std::string_view s) const { return t_.substr(p_, s.size()) == s; }
  bool consume(std::string_view s) {
    if (!at(s)) return false;
    p_ += s.size();
    return true;
  }
  // A carriage return counts only together with the line feed after it.
  bool at_newline() const { return at("\n") || at("\r\n"); }
  void skip_blanks() {
    while (p_ < t_.size() && (t_[p_] == ' ' || t_[p_] == '\t')) ++p_;
  }
  // Consumes the rest of the line and its line feed.
  void to_line_end() {
    while (p_ < t_.size() && t_[p_] != '\n') ++p_;
    if (p_ < t_.size()) ++p_;
  }
  // After a header or a value: blanks, an optional comment, the end of the line.
  bool rest_of_line() {
    skip_blanks();
    if (p_ >= t_.size() || t_[p_] == '#' || at_newline()) {
      to_line_end();
      return true;
    }
    return false;
  }
  // Blanks, line breaks and comments inside an array.
  void skip_trivia() {
    for (;;) {
      skip_blanks();
      if (p_ < t_.size() && t_[p_] == '#') {
        while (p_ < t_.size() && t_[p_] != '\n') ++p_;
      } else if (at_newline()) {
        p_ += t_[p_] == '\r' ? 2 : 1;
      } else {
        return;
      }
    }
  }

  // Blanks around the dots are allowed and a quoted segment keeps its own dots: a . "b.c" gives
  // the two segments a and b.c. Blanks after the last segment are consumed too.
  std::optional<std::vector<std::string>> key_path() {
    std::vector<std::string> path;
    for (;;) {
      skip_blanks();
      auto key = simple_key();
      if (!key) return std::nullopt;
      path.push_back(std::move(*key));
      skip_blanks();
      if (!consume(".")) return path;
    }
  }

  std::optional<std::string> simple_key() {
    if (p_ >= t_.size()) return std::nullopt;
    if (t_[p_] == '"') return basic_string();
    if (t_[p_] == '\'') return literal_string();
    std::size_t start = p_;
    while (p_ < t_.size() && is_bare_key_char(t_[p_])) ++p_;
    // No key character at all, as in "= 1" or after a trailing dot.
    if (p_ == start) return std::nullopt;
    return std::string(t_.substr(start, p_ - start));
  }

  // Moves the cursor only once all digits have proved valid. "00e9" accumulates 0, 0, 14, then 14
  // * 16 + 9 = 233.
  std::optional<char32_t> hex_scalar(std::size_t digits) {
    if (p_ + digits > t_.size()) return std::nullopt;
    char32_t cp = 0;
    for (std::size_t i = 0; i < digits; ++i) {
      char c = t_[p_ + i];
      int v = is_digit(c)              ? c - '0'
              : (c >= 'a' && c <= 'f') ? c - 'a' + 10
              : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                       : -1;
      if (v < 0) return std::nullopt;
      cp = cp * 16 + static_cast<char32_t>(v);
    }
    p_ += digits;
    return cp;
  }

  // A one-line basic string, unescaped.
  std::optional<std::string> basic_string() {
    // Steps over the opening quote, which the callers have already seen.
    ++p_;
    std::string out;
    while (p_ < t_.size()) {
      char c = t_[p_];
      if (c == '"') {
        ++p_;
        return out;
      }
      // A raw line feed cannot stand in a one-line string; an escaped one is handled below.
      if (c == '\n') return std::nullopt;
      if (c != '\\') {
        out += c;
        ++p_;
        continue;
      }
      // Moves from the backslash to the escape letter, which must exist before it is read.
      if (++p_ >= t_.size()) return std::nullopt;
      char e = t_[p_++];
      switch (e) {
        case 'b':
          out += '\b';
          break;
        case 't':
          out += '\t';
          break;
        case 'n':
          out += '\n';
          break;
        case 'f':
          out += '\f';
          break;
        case 'r':
          out += '\r';
          break;
        case 'e':
          out += '\x1b';
          break;
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case 'x':
        case 'u':
        case 'U': {
          auto cp = hex_scalar(e == 'x' ? 2 : e == 'u' ? 4 : 8);
          if (!cp) return std::nullopt;
          log::append_utf8(out, *cp);
          break;
        }
        default:
          return std::nullopt;
      }
    }
    return std::nullopt;
  }

  std::optional<std::string> literal_string() {
    // Literal strings have no escapes, so the next single quote is the closing one.
    std::size_t close = t_.find('\'', p_ + 1);
    if (close == std::string_view::npos) return std::nullopt;
    std::string out(t_.substr(p_ + 1, close - p_ - 1));
    if (out.find('\n') != std::string::npos) return std::nullopt;
    p_ = close + 1;
    return out;
  }

  // A multi-line string opened by three `quote`s; up to two more quotes may end it.
  bool multiline_string(char quote) {
    p_ += 3;
    while (p_ < t_.size()) {
      // Skips the escaped character as well, so an escaped quote never counts towards the closing
      // run. Literal strings take backslashes as they are.
      if (quote == '"' && t_[p_] == '\\') {
        p_ += 2;
        continue;
      }
      if (t_[p_] == quote) {
        std::size_t run = 0;
        while (p_ + run < t_.size() && t_[p_ + run] == quote) ++run;
        // One or two quotes are content. Three close the string, and four or five are one or two
        // content quotes followed by the closing three; six or more cannot occur.
        if (run >= 3) {
          if (run > 5) return false;
          p_ += run;
          return true;
        }
        p_ += run;
        continue;
      }
      ++p_;
    }
    return false;
  }

  bool value() {
    if (p_ >= t_.size()) return false;
    char c = t_[p_];
    // The three-quote test comes first, since a one-line reading of """ would end at once as an
    // empty string. The unescaped text is discarded; only success matters.
    if (c == '"') return at("\"\"\"") ? multiline_string('"') : basic_string().has_value();
    if (c == '\'') return at("'''") ? multiline_string('\'') : literal_string().has_value();
    if (c == '[') return array();
    if (c == '{') return inline_table();
    return scalar();
  }

  bool array() {
    ++p_;
    for (;;) {
      skip_trivia();
      // Tested at the top of each round, which accepts both an empty array and a trailing comma,
      // as in [1, 2, ].
      if (consume("]")) return true;
      if (!value()) return false;
      skip_trivia();
      if (consume(",")) continue;
      return consume("]");
    }
  }

  bool inline_table() {
    ++p_;
    for (;;) {
      skip_trivia();
      if (consume("}")) return true;
      // Keys inside an inline table are only stepped over; they do not become part of the line's
      // path.
      if (!key_path()) return false;
      skip_blanks();
      if (!consume("=")) return false;
      skip_blanks();
      if (!value()) return false;
      skip_trivia();
      if (consume(",")) continue;
      return consume("}");
    }
  }

  // Numbers, booleans, dates and times; a date may be followed by a blank and a time.
  bool scalar() {
    auto is_end = [&](char ch) {
      return ch == ' ' || ch == '\t' || ch == ',' || ch == ']' || ch == '}' || ch == '#' ||
             ch == '\n' || ch == '\r';
    };
    std::size_t start = p_;
    while (p_ < t_.size() && !is_end(t_[p_])) ++p_;
    // Nothing stood where a value must be, as in "a = # note".
    if (p_ == start) return false;
    std::string_view word = t_.substr(start, p_ - start);
    // Judges by shape alone, as in 1979-05-27: ten characters with dashes at positions 4 and 7.
    bool is_date = word.size() == 10 && word[4] == '-' && word[7] == '-';
    // The digit after the blank tells a time from a trailing comment: "1979-05-27 07:32:00" is one
    // value, while "1979-05-27 # note" ends at the blank.
    if (is_date && p_ + 1 < t_.size() && t_[p_] == ' ' && is_digit(t_[p_ + 1])) {
      ++p_;
      while (p_ < t_.size() && !is_end(t_[p_])) ++p_;
    }
    return true;
  }

  // A view, not a copy: the text must outlive the scanner.
  std::string_view t_;
  std::size_t p_ = 0;
};

}  // namespace

// The result holds offsets and its own key strings, so the offsets fit only this exact text and go
// stale after an edit.
std::optional<TomlLayout> scan_toml_layout(std::string_view text) { return Scanner(text).run(); }

}  // namespace tolv::config
