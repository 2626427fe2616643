/*
 * Parses the JSON output of external checkers, assigns each result a rule and a severity, and
 * turns it into a finding with a source position. parse_tool_output picks a record reader and
 * read_document runs it over a JsonPull, which hands out tokens one at a time without building a
 * tree. The readers only return false on failure while the error itself waits in the JsonPull, so
 * a false must be passed up at once. map_tool_finding then drops a result or returns the rule and
 * severity that convert_tool_finding takes, and ToolTextCache supplies the line index for results
 * given by line and column.
 */
#include "tolv/check/tool_parse.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <unordered_set>

#include "tolv/exec/decode.hpp"
#include "tolv/log/event.hpp"
#include "tolv/log/utf8.hpp"
#include "tolv/platform/file_read.hpp"

namespace tolv::check {
namespace {

constexpr std::string_view kParseTarget = "tolv_check::tool_parse";
constexpr std::string_view kToolsTarget = "tolv_check::tools";

// Both formats nest a few levels; unknown values may nest deeper, up to this bound.
constexpr std::size_t kMaxNesting = 128;
// Texts and numbers quoted in an error are cut to this many bytes.
constexpr std::size_t kShownBytes = 80;

enum class Tok : std::uint8_t {
  BeginArray,
  EndArray,
  BeginObject,
  EndObject,
  Colon,
  Comma,
  String,
  Number,
  True,
  False,
  Null,
  End,
};

// A string token does not carry its text: that sits in the reader's buffer and is overwritten by
// the next string, so string_value must be used before reading on. The number view points into the
// input and means something only when kind is Number.
struct Token {
  Tok kind = Tok::End;
  // The source text of a number.
  std::string_view number;
};

bool is_scalar(Tok kind) {
  return kind == Tok::String || kind == Tok::Number || kind == Tok::True || kind == Tok::False || kind == Tok::Null;
}

// `text` cut at a character boundary to at most `kShownBytes` bytes, "..." marking a cut.
std::string shown(std::string_view text) {
  if (text.size() <= kShownBytes) return std::string(text);
  // The byte at cut is the first one dropped. If it continues a character, cut moves back to that
  // character's first byte: a three-byte character at bytes 79 to 81 is left out whole and 79
  // bytes remain.
  std::size_t cut = kShownBytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut)) + "...";
}

// A pull reader over one JSON text. It never recurses: the record readers below nest as
// deep as the formats (a fixed, small depth) and unknown values are skipped with an
// explicit stack. The first problem stops reading; its position is where reading stopped.
class JsonPull {
 public:
  // Only the bytes from begin to end are read, but the whole text is kept, so that error positions
  // count from the start of the original output, leading blanks included.
  JsonPull(std::string_view whole, std::size_t begin, std::size_t end) : text_(whole), pos_(begin), end_(end) {}

  // Splits off one token and knows nothing of the grammar: a comma or closing bracket is a success
  // wherever it stands. The end of the input is a success too, reported as Tok::End, so callers
  // have to judge the kind.
  bool next(Token& token) {
    skip_blank();
    if (pos_ >= end_) {
      token.kind = Tok::End;
      return true;
    }
    const char c = text_[pos_++];
    switch (c) {
      case '[': token.kind = Tok::BeginArray; return true;
      case ']': token.kind = Tok::EndArray; return true;
      case '{': token.kind = Tok::BeginObject; return true;
      case '}': token.kind = Tok::EndObject; return true;
      case ':': token.kind = Tok::Colon; return true;
      case ',': token.kind = Tok::Comma; return true;
      case '"': token.kind = Tok::String; return read_string();
      case 't': token.kind = Tok::True; return literal("rue");
      case 'f': token.kind = Tok::False; return literal("alse");
      case 'n': token.kind = Tok::Null; return literal("ull");
      default:
        if (c == '-' || (c >= '0' && c <= '9')) {
          token.kind = Tok::Number;
          return read_number(token);
        }
        return fail("expected value");
    }
  }

  // The decoded text of the last string token.
  const std::string& string_value() const { return string_; }

  bool at_end() {
    skip_blank();
    return pos_ >= end_;
  }
  // Fails on the next byte that is not a blank, counting it as read.
  bool fail_at_next(std::string message) {
    skip_blank();
    return fail_here(std::move(message));
  }
  // Fails on the byte at the reading position, counting it as read.
  bool fail_here(std::string message) {
    if (pos_ < end_) ++pos_;
    return fail(std::move(message));
  }

  bool fail(std::string message) {
    if (!error_) {
      JsonReadError error{std::move(message), 1, 0};
      std::size_t line_start = 0;
      for (std::size_t i = 0; i < pos_; ++i) {
        if (text_[i] == '\n') {
          ++error.line;
          line_start = i + 1;
        }
      }
      error.column = pos_ - line_start;
      error_ = std::move(error);
    }
    return false;
  }

  // Counts one more open array or object.
  bool enter() {
    // The depth is shared by the record readers and skip_value, so the bound holds for both
    // together: 128 open containers pass and the 129th fails. While reading goes well, an enter
    // needs its leave; after a failure the count no longer matters.
    if (++depth_ > kMaxNesting) return fail("recursion limit exceeded");
    return true;
  }
  void leave() { --depth_; }

  // The message is moved out, so this is meant to be called once, after reading has failed. The
  // general text stands in when no error was recorded.
  JsonReadError take_error() { return error_ ? std::move(*error_) : JsonReadError{"malformed JSON", 0, 0}; }

  // A value of the wrong kind where `expected` was wanted; a token that is no value at
  // all is a syntax error.
  bool invalid_type(const Token& token, std::string_view expected) {
    switch (token.kind) {
      // The text comes from the shared buffer, so this must run before another string is read.
      case Tok::String:
        return fail("invalid type: string " + quote(shown(string_)) + ", expected " + std::string(expected));
      case Tok::Number:
        return fail("invalid type: " + number_kind(token.number) + " `" + shown(token.number) + "`, expected " +
                    std::string(expected));
      case Tok::True: return fail("invalid type: boolean `true`, expected " + std::string(expected));
      case Tok::False: return fail("invalid type: boolean `false`, expected " + std::string(expected));
      case Tok::Null: return fail("invalid type: null, expected " + std::string(expected));
      case Tok::BeginArray: return fail("invalid type: sequence, expected " + std::string(expected));
      case Tok::BeginObject: return fail("invalid type: map, expected " + std::string(expected));
      case Tok::End: return fail("EOF while parsing a value");
      default: return fail("expected value");
    }
  }

  // Reads and drops one whole value of any kind.
  bool skip_value() {
    // Per open container: '[' or '{'.
    std::vector<char> open;
    // Example: for {"a":[1]} the brace is pushed, object_key reads the key and leaves the bracket
    // in token, and that is pushed too. The 1 completes a value, the closing bracket pops the
    // array, the closing brace pops the object, and the empty stack ends the walk.
    Token token;
    if (!next(token)) return false;
    while (true) {
      // `token` stands where a value is expected.
      if (token.kind == Tok::BeginArray || token.kind == Tok::BeginObject) {
        if (!enter()) return false;
        open.push_back(token.kind == Tok::BeginArray ? '[' : '{');
        if (!next(token)) return false;
        // Straight after the opening token is the one place where a closing token may stand
        // without a member before it; after a comma, separator rejects it.
        if (token.kind == (open.back() == '[' ? Tok::EndArray : Tok::EndObject)) {
          open.pop_back();
          leave();
        } else {
          // In an object the token just read is a key, and object_key replaces it with the first
          // token of the value. In an array it already begins the element. Either way the outer
          // loop starts again at a value.
          if (open.back() == '{' && !object_key(token)) return false;
          continue;
        }
      } else if (!is_scalar(token.kind)) {
        return token.kind == Tok::End ? fail("EOF while parsing a value") : fail("expected value");
      }
      // One value is complete: close what ends here, or move to the next member.
      while (true) {
        // This is tested before separator is called, so nothing after the skipped value is
        // consumed and the caller can still read its own comma or closing token.
        if (open.empty()) return true;
        const bool array = open.back() == '[';
        bool more = false;
        if (!separator(array, token, more)) return false;
        if (!more) {
          open.pop_back();
          leave();
          // A container that closes is itself a finished value of the one around it, so the same
          // question is asked again one level up.
          continue;
        }
        if (!array && !object_key(token)) return false;
        break;
      }
    }
  }

  // After a member of an array or an object: either its closing token (`more` false), or
  // a comma and the first token of the next member, left in `token`.
  bool separator(bool array, Token& token, bool& more) {
    // For "1, 2]" the call after the 1 eats the comma and leaves 2 in token with more true; the
    // call after the 2 meets the bracket and sets more to false. In an object the token left
    // behind is the next key, not yet checked to be a string.
    const Tok close = array ? Tok::EndArray : Tok::EndObject;
    if (!next(token)) return false;
    more = token.kind != close;
    if (!more) return true;
    if (token.kind == Tok::End) return fail(array ? "EOF while parsing a list" : "EOF while parsing an object");
    if (token.kind != Tok::Comma) return fail(array ? "expected `,` or `]`" : "expected `,` or `}`");
    if (!next(token)) return false;
    return token.kind == close ? fail("trailing comma") : true;
  }

  // After `{` or `,` inside an object: `token` must be a key, then `:`; leaves the
  // member's value in `token`.
  bool object_key(Token& token) {
    if (token.kind == Tok::End) return fail("EOF while parsing an object");
    // The text of the key is not looked at, so a key repeated inside a skipped value passes, while
    // read_record rejects a repeat in the objects it reads.
    if (token.kind != Tok::String) return fail("key must be a string");
    return colon() && next(token);
  }

  bool colon() {
    Token token;
    if (!next(token)) return false;
    if (token.kind == Tok::Colon) return true;
    return token.kind == Tok::End ? fail("EOF while parsing an object") : fail("expected `:`");
  }

 private:
  // Escaping as JSON keeps a line feed in the quoted text from breaking the error message over two
  // lines.
  static std::string quote(std::string_view s) {
    return nlohmann::json(std::string(s)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  static std::string number_kind(std::string_view number) {
    return number.find_first_of(".eE") == std::string_view::npos ? "integer" : "floating point";
  }

  // These four are the only blanks JSON allows between tokens; other white space reaches next and
  // fails there.
  void skip_blank() {
    while (pos_ < end_) {
      const char c = text_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
      ++pos_;
    }
  }

  bool literal(std::string_view rest) {
    // The first letter was consumed by next. What follows the word is not checked here: in "truex"
    // the x is left for the next read to reject.
    for (char want : rest) {
      if (pos_ >= end_) return fail("EOF while parsing a value");
      if (text_[pos_++] != want) return fail("expected ident");
    }
    return true;
  }

  bool digits() {
    const std::size_t from = pos_;
    while (pos_ < end_ && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
    return pos_ > from;
  }

  bool read_number(Token& token) {
    const std::size_t start = pos_ - 1;
    // The first character has already been read. After a minus sign a digit must follow, which
    // also makes the index below valid; without a sign, reading steps back so that the first digit
    // is examined again.
    if (text_[start] == '-') {
      if (pos_ >= end_ || text_[pos_] < '0' || text_[pos_] > '9') return fail_here("invalid number");
    } else {
      --pos_;
    }
    // A leading zero stands alone. "012" therefore yields the number 0, and the 12 after it is met
    // as a second number where separator wants a comma or a closing token.
    if (text_[pos_] == '0') {
      ++pos_;
    } else {
      digits();
    }
    if (pos_ < end_ && text_[pos_] == '.') {
      ++pos_;
      // At least one digit is required after the point, so "1." fails; the exponent below has the
      // same rule, so "1e+" fails as well.
      if (!digits()) return fail_here("invalid number");
    }
    if (pos_ < end_ && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < end_ && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
      if (!digits()) return fail_here("invalid number");
    }
    token.number = text_.substr(start, pos_ - start);
    return true;
  }

  static int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  bool hex4(char32_t& out) {
    out = 0;
    // Exactly four digits are taken, each shifting the earlier ones up by one hex place: "00e9"
    // gives 233. A fifth digit would be ordinary text.
    for (int i = 0; i < 4; ++i) {
      if (pos_ >= end_) return fail("EOF while parsing a string");
      const int v = hex_value(text_[pos_++]);
      if (v < 0) return fail("invalid escape");
      out = out * 16 + static_cast<char32_t>(v);
    }
    return true;
  }

  bool read_string() {
    string_.clear();
    while (true) {
      const std::size_t run = pos_;
      // Plain ASCII is passed over here and appended in one piece. The loop stops at the closing
      // quote, a backslash, a control character or a byte of a longer UTF-8 sequence, and each of
      // these has its own branch below.
      while (pos_ < end_) {
        const auto c = static_cast<unsigned char>(text_[pos_]);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++pos_;
      }
      string_.append(text_.substr(run, pos_ - run));
      if (pos_ >= end_) return fail("EOF while parsing a string");
      const auto c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c < 0x20) {
        ++pos_;
        return fail("control character (\\u0000-\\u001F) found while parsing a string");
      }
      if (c >= 0x80) {
        char32_t code = 0;
        // The view is cut at end_ but still begins at 0, so pos_ remains a valid index into it and
        // a character broken off by the end cannot be completed with bytes from beyond.
        const std::size_t len = log::decode_utf8(text_.substr(0, end_), pos_, code);
        if (len == 0) {
          ++pos_;
          return fail("invalid unicode code point");
        }
        string_.append(text_.substr(pos_, len));
        pos_ += len;
        continue;
      }
      // A backslash escape.
      ++pos_;
      if (pos_ >= end_) return fail("EOF while parsing a string");
      const char e = text_[pos_++];
      switch (e) {
        case '"': string_ += '"'; break;
        case '\\': string_ += '\\'; break;
        case '/': string_ += '/'; break;
        case 'b': string_ += '\b'; break;
        case 'f': string_ += '\f'; break;
        case 'n': string_ += '\n'; break;
        case 'r': string_ += '\r'; break;
        case 't': string_ += '\t'; break;
        case 'u': {
          char32_t code = 0;
          if (!hex4(code)) return false;
          if (code >= 0xDC00 && code <= 0xDFFF) return fail("lone trailing surrogate in hex escape");
          if (code >= 0xD800 && code <= 0xDBFF) {
            // A leading surrogate has meaning only with a second escape right behind it, so both
            // the backslash and the u must be present before they are stepped over.
            if (pos_ + 1 >= end_ || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') {
              return fail("unexpected end of hex escape");
            }
            pos_ += 2;
            char32_t low = 0;
            if (!hex4(low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) return fail("lone leading surrogate in hex escape");
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          }
          log::append_utf8(string_, code);
          break;
        }
        default: return fail("invalid escape");
      }
    }
  }

  std::string_view text_;
  std::size_t pos_;
  std::size_t end_;
  std::size_t depth_ = 0;
  std::string string_;
  std::optional<JsonReadError> error_;
};

// Reads one record: `first` must open an object named `name`; `field(key)` reads the
// value of each key and returns false on an error. Every key may appear once.
template <class Field>
bool read_record(JsonPull& in, const Token& first, std::string_view name, Field&& field) {
  if (first.kind != Tok::BeginObject) return in.invalid_type(first, name);
  if (!in.enter()) return false;
  std::unordered_set<std::string> seen;
  Token token;
  if (!in.next(token)) return false;
  if (token.kind != Tok::EndObject) {
    while (true) {
      if (token.kind == Tok::End) return in.fail("EOF while parsing an object");
      if (token.kind != Tok::String) return in.fail("key must be a string");
      // The set owns a copy of the key, since reading the value may overwrite the reader's buffer;
      // the reference passed to field stays valid throughout. Unknown keys are entered too, so
      // repeating one is also an error.
      const auto [at, fresh] = seen.insert(in.string_value());
      if (!fresh) return in.fail("duplicate field `" + shown(*at) + "`");
      // The callback must consume exactly one whole value, by skip_value if it does not know the
      // key, because separator expects to stand right behind it.
      if (!in.colon() || !field(*at)) return false;
      bool more = false;
      if (!in.separator(false, token, more)) return false;
      if (!more) break;
    }
  }
  in.leave();
  return true;
}

// For values whose first token nobody has looked at yet. The overload above serves callers that
// already hold it, such as array elements or values that may be null.
template <class Field>
bool read_record(JsonPull& in, std::string_view name, Field&& field) {
  Token first;
  return in.next(first) && read_record(in, first, name, std::forward<Field>(field));
}

// Reads an array whose elements `element(first_token)` reads.
template <class Element>
bool read_array(JsonPull& in, const Token& first, Element&& element) {
  if (first.kind != Tok::BeginArray) return in.invalid_type(first, "a sequence");
  if (!in.enter()) return false;
  Token token;
  if (!in.next(token)) return false;
  if (token.kind != Tok::EndArray) {
    while (true) {
      // The element's first token has already been read, since only that token tells an element
      // from a closing bracket; the callback must go on from it and not fetch it again.
      if (!element(token)) return false;
      bool more = false;
      if (!in.separator(true, token, more)) return false;
      if (!more) break;
    }
  }
  in.leave();
  return true;
}

bool read_string(JsonPull& in, std::string& out) {
  Token token;
  if (!in.next(token)) return false;
  if (token.kind != Tok::String) return in.invalid_type(token, "a string");
  out = in.string_value();
  return true;
}

bool read_bool(JsonPull& in, bool& out) {
  Token token;
  if (!in.next(token)) return false;
  if (token.kind == Tok::True || token.kind == Tok::False) {
    out = token.kind == Tok::True;
    return true;
  }
  return in.invalid_type(token, "a boolean");
}

bool read_u32(JsonPull& in, std::uint32_t& out) {
  Token token;
  if (!in.next(token)) return false;
  // Whole numbers in another notation, such as 1.0 or 1e3, are refused as the wrong type and not
  // converted.
  if (token.kind != Tok::Number || token.number.find_first_of(".eE") != std::string_view::npos) {
    return in.invalid_type(token, "u32");
  }
  const bool negative = token.number[0] == '-';
  std::uint64_t value = 0;
  bool fits = true;
  for (char c : token.number.substr(negative ? 1 : 0)) {
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Testing after each digit keeps the 64-bit sum from overflowing however long the number is.
    // 4294967295 passes; 4294967296 stops at its last digit.
    if (value > std::numeric_limits<std::uint32_t>::max()) {
      fits = false;
      break;
    }
  }
  // A minus sign is accepted on zero alone: "-0" gives 0 and "-1" is an invalid value.
  if (!fits || (negative && value != 0)) {
    return in.fail("invalid value: integer `" + shown(token.number) + "`, expected u32");
  }
  out = static_cast<std::uint32_t>(value);
  return true;
}

// Checks, in declaration order, that every required key was given.
bool require(JsonPull& in, std::initializer_list<std::pair<std::string_view, bool>> fields) {
  for (const auto& [key, present] : fields) {
    if (!present) return in.fail("missing field `" + std::string(key) + "`");
  }
  return true;
}

// What read_zlocation gathers from one location. Empty kind or annotation means the key was absent
// or its text empty; path is unset when the location names no local file, and offsets when it has
// no concrete part.
struct ZLocationRead {
  std::string kind;
  std::string annotation;
  std::optional<std::string> path;
  std::optional<ToolOffsets> offsets;
};

bool read_zoffsets(JsonPull& in, ToolOffsets& out) {
  // The two flags are for require, which runs only after the record was read without error, so a
  // syntax error is reported ahead of a missing field. The order of start and end is not checked
  // here; convert_tool_finding passes both to TextRange::clamped.
  bool has_start = false, has_end = false;
  return read_record(in, "struct ZOffsets",
                     [&](const std::string& key) {
                       if (key == "start") {
                         has_start = true;
                         return read_u32(in, out.start);
                       }
                       if (key == "end") {
                         has_end = true;
                         return read_u32(in, out.end);
                       }
                       return in.skip_value();
                     }) &&
         require(in, {{"start", has_start}, {"end", has_end}});
}

bool read_zconcrete(JsonPull& in, const Token& first, ToolOffsets& out) {
  // The offsets lie two objects down: {"location":{"offset_span":{"start":5,"end":9}}} yields 5
  // and 9. Both wrapping keys are required, and other keys beside them are skipped.
  bool has_location = false;
  return read_record(in, first, "struct ZConcrete",
                     [&](const std::string& key) {
                       if (key != "location") return in.skip_value();
                       has_location = true;
                       bool has_span = false;
                       return read_record(in, "struct ZSpanHolder",
                                          [&](const std::string& inner) {
                                            if (inner != "offset_span") return in.skip_value();
                                            has_span = true;
                                            return read_zoffsets(in, out);
                                          }) &&
                              require(in, {{"offset_span", has_span}});
                     }) &&
         require(in, {{"location", has_location}});
}

bool read_zkey(JsonPull& in, std::optional<std::string>& path) {
  return read_record(in, "struct ZKey", [&](const std::string& key) {
    // A key object with no Local member, or with Local set to null, is accepted and leaves the
    // path unset; such a finding gets no span later. A Local object without verbatim_path is an
    // error.
    if (key != "Local") return in.skip_value();
    Token token;
    if (!in.next(token)) return false;
    path.reset();
    if (token.kind == Tok::Null) return true;
    bool has_path = false;
    std::string verbatim;
    if (!read_record(in, token, "struct ZLocal", [&](const std::string& inner) {
          if (inner != "verbatim_path") return in.skip_value();
          has_path = true;
          return read_string(in, verbatim);
        })) {
      return false;
    }
    if (!require(in, {{"verbatim_path", has_path}})) return false;
    path = std::move(verbatim);
    return true;
  });
}

bool read_zlocation(JsonPull& in, const Token& first, ZLocationRead& out) {
  bool has_symbolic = false;
  return read_record(in, first, "struct ZLocation",
                     [&](const std::string& key) {
                       if (key == "symbolic") {
                         has_symbolic = true;
                         bool has_key = false;
                         return read_record(in, "struct ZSymbolic",
                                            [&](const std::string& inner) {
                                              if (inner == "key") {
                                                has_key = true;
                                                return read_zkey(in, out.path);
                                              }
                                              if (inner == "annotation") return read_string(in, out.annotation);
                                              if (inner == "kind") return read_string(in, out.kind);
                                              return in.skip_value();
                                            }) &&
                                require(in, {{"key", has_key}});
                       }
                       if (key == "concrete") {
                         Token token;
                         if (!in.next(token)) return false;
                         // A null concrete part counts the same as an absent one: the location is
                         // kept without offsets.
                         if (token.kind == Tok::Null) return true;
                         ToolOffsets offsets;
                         if (!read_zconcrete(in, token, offsets)) return false;
                         out.offsets = offsets;
                         return true;
                       }
                       return in.skip_value();
                     }) &&
         require(in, {{"symbolic", has_symbolic}});
}

// A null filter means the text is used unchanged.
std::string filtered(ToolTextFilter filter, std::string text) {
  return filter == nullptr ? text : filter(std::move(text));
}

bool read_zfinding(JsonPull& in, const Token& first, ToolTextFilter filter, std::vector<ToolFinding>& out) {
  std::optional<std::string> ident, desc;
  bool ignored = false;
  // The first location, and the first whose kind is "Primary".
  std::optional<ZLocationRead> first_location, primary;
  const bool ok = read_record(in, first, "struct ZFinding", [&](const std::string& key) {
    // emplace does two jobs: it gives read_string a place to write and marks the key as present
    // for require. An empty string therefore counts as given.
    if (key == "ident") return read_string(in, ident.emplace());
    if (key == "desc") return read_string(in, desc.emplace());
    if (key == "ignored") return read_bool(in, ignored);
    if (key == "locations") {
      first_location.reset();
      primary.reset();
      Token token;
      return in.next(token) && read_array(in, token, [&](const Token& element) {
               ZLocationRead location;
               if (!read_zlocation(in, element, location)) return false;
               // The copy into primary must come before the move below, because the same location
               // can be both the first one and the primary one.
               if (!primary && location.kind == "Primary") primary = location;
               if (!first_location) first_location = std::move(location);
               return true;
             });
    }
    return in.skip_value();
  });
  if (!ok || !require(in, {{"ident", ident.has_value()}, {"desc", desc.has_value()}})) return false;
  // Ignored findings are dropped only after they were read and checked in full, so one that lacks
  // a required field still fails the whole document.
  if (ignored) return true;
  // Path, annotation and offsets all come from this single location; gaps are not filled from the
  // others. If the list was absent or empty nothing is chosen, and the finding has just its id and
  // message.
  const std::optional<ZLocationRead>& chosen = primary ? primary : first_location;
  ToolFinding finding;
  finding.tool_id = filtered(filter, std::move(*ident));
  finding.message = filtered(filter, std::move(*desc));
  if (chosen) {
    if (chosen->path) finding.path = filtered(filter, *chosen->path);
    // With the text "unpinned action" and the annotation "this step" the message becomes "unpinned
    // action (this step)". The two parts are filtered separately before they are joined.
    if (!chosen->annotation.empty()) finding.message += " (" + filtered(filter, chosen->annotation) + ")";
    if (chosen->offsets) finding.location = *chosen->offsets;
  }
  out.push_back(std::move(finding));
  return true;
}

bool read_afinding(JsonPull& in, const Token& first, ToolTextFilter filter, std::vector<ToolFinding>& out) {
  std::optional<std::string> message, filepath, kind;
  std::optional<std::uint32_t> line, column;
  std::uint32_t end_column = 0;
  const bool ok = read_record(in, first, "struct AFinding", [&](const std::string& key) {
    if (key == "message") return read_string(in, message.emplace());
    if (key == "filepath") return read_string(in, filepath.emplace());
    if (key == "line") return read_u32(in, line.emplace());
    if (key == "column") return read_u32(in, column.emplace());
    if (key == "kind") return read_string(in, kind.emplace());
    if (key == "end_column") return read_u32(in, end_column);
    return in.skip_value();
  });
  if (!ok || !require(in, {{"message", message.has_value()},
                           {"filepath", filepath.has_value()},
                           {"line", line.has_value()},
                           {"column", column.has_value()},
                           {"kind", kind.has_value()}})) {
    return false;
  }
  // A missing end_column is 0 here, and the larger of it and column + 1 is used, so the range
  // spans at least one column: column 5 ends at 6 without an end and at 12 with end_column 12. The
  // test for the maximum keeps the addition from wrapping to 0.
  const std::uint32_t after_start =
      *column == std::numeric_limits<std::uint32_t>::max() ? *column : *column + 1;
  out.push_back(ToolFinding{filtered(filter, std::move(*filepath)), filtered(filter, std::move(*kind)),
                            filtered(filter, std::move(*message)),
                            ToolLineColumn{*line, *column, std::max(end_column, after_start)}});
  return true;
}

// One top-level array of records over [begin, end) of `text`, then only blanks.
template <class Record>
base::Result<std::vector<ToolFinding>, ToolParseError> read_document(std::string_view label, std::string_view text,
                                                                     std::size_t begin, std::size_t end,
                                                                     ToolTextFilter filter, Record&& record) {
  JsonPull in(text, begin, end);
  std::vector<ToolFinding> findings;
  Token first;
  // All or nothing: when one record fails, the findings read before it are discarded and the
  // caller receives only the error.
  bool ok = in.next(first) && read_array(in, first, [&](const Token& element) {
              return record(in, element, filter, findings);
            });
  if (ok && !in.at_end()) ok = in.fail_at_next("trailing characters");
  if (!ok) return base::fail(ToolParseError{std::string(label), in.take_error()});
  return findings;
}

// Unicode white space around the output; bytes that are not UTF-8 end the trim.
std::pair<std::size_t, std::size_t> trimmed_bounds(std::string_view text) {
  const std::string_view inner = log::trim_unicode_whitespace(text);
  // Offsets are returned instead of the trimmed view so that the reader can work on the full text
  // and report positions in it. The subtraction needs the trimmed view to be a part of text.
  const auto begin = static_cast<std::size_t>(inner.data() - text.data());
  return {begin, begin + inner.size()};
}

struct DefaultTarget {
  std::string_view tool_id;
  std::string_view rule;
};

// Consulted by map_tool_finding for zizmor stages when id_map has no entry for the id. An id that
// is not listed keeps the fallback rule.
constexpr std::array<DefaultTarget, 5> kZizmorDefaults{{
    {"unpinned-uses", "CI001"},
    {"dangerous-triggers", "CI006"},
    {"template-injection", "CI007"},
    {"artipacked", "CI010"},
    {"excessive-permissions", "CI003"},
}};

// Both texts must be valid rule ids: map_tool_finding falls back on them and uses the parsed
// result without testing it again.
std::string_view fallback_rule(ToolParser parser) { return parser == ToolParser::ActionlintJson ? "CI014" : "TOOL002"; }

// The severity follows the rule finally chosen, not the tool's own id. By default "artipacked"
// becomes CI010 and is advisory; if id_map sends it to CI006 it is an error.
rules::Severity severity_of(std::string_view rule) {
  if (rule == "CI006" || rule == "CI007") return rules::Severity::Error;
  if (rule == "CI001" || rule == "CI003" || rule == "CI014") return rules::Severity::Warn;
  return rules::Severity::Advisory;
}

// The label of an actionlint `label "x" ...` message, when the closing quote is there.
std::optional<std::string_view> runner_label(std::string_view message) {
  // Example: from label "gpu-box" is unknown the result is gpu-box. It is a view into the message
  // and lives no longer than that.
  constexpr std::string_view kPrefix = "label \"";
  if (!message.starts_with(kPrefix)) return std::nullopt;
  const std::size_t close = message.find('"', kPrefix.size());
  if (close == std::string_view::npos) return std::nullopt;
  return message.substr(kPrefix.size(), close - kPrefix.size());
}

}  // namespace

std::string ToolParseError::display() const { return "output is not valid " + label + " JSON: " + error.display(); }

base::Result<std::vector<ToolFinding>, ToolParseError> parse_tool_output(ToolParser parser, std::string_view output,
                                                                         ToolTextFilter filter) {
  switch (parser) {
    case ToolParser::None: return std::vector<ToolFinding>{};
    case ToolParser::ZizmorJsonV1: return read_document("zizmor json-v1", output, 0, output.size(), filter, read_zfinding);
    case ToolParser::ActionlintJson: {
      // This trim removes more kinds of white space than the four blanks the reader skips, so it
      // has to happen before reading starts.
      const auto [begin, end] = trimmed_bounds(output);
      const std::string_view rest = output.substr(begin, end - begin);
      // For actionlint, empty output and a bare null both mean no findings. Zizmor output has no
      // such exception: an empty text fails with "EOF while parsing a value".
      if (rest.empty() || rest == "null") return std::vector<ToolFinding>{};
      return read_document("actionlint", output, begin, end, filter, read_afinding);
    }
  }
  return std::vector<ToolFinding>{};
}

std::optional<std::pair<rules::RuleId, rules::Severity>> map_tool_finding(const ToolStage& stage,
                                                                          const ToolFinding& finding) {
  bool advisory = false;
  // Three outcomes for an unknown runner label: one listed in the stage's labels is dropped, one
  // missing from a non-empty list is reported with the rule's usual severity, and with no list at
  // all the finding is only advisory, as there is nothing to compare it with.
  if (stage.parser == ToolParser::ActionlintJson && finding.tool_id == "runner-label") {
    if (const auto label = runner_label(finding.message)) {
      if (std::find(stage.labels.begin(), stage.labels.end(), *label) != stage.labels.end()) {
        TOLV_DEBUG(kParseTarget, "runner label is configured; dropped", {"stage", stage.name}, {"label", *label});
        return std::nullopt;
      }
    }
    // This also applies when no label could be read from the message.
    advisory = stage.labels.empty();
  }

  // The target is settled from weakest to strongest: the fallback stands unless the table of
  // defaults has the id, and an id_map entry beats both.
  std::string_view target = fallback_rule(stage.parser);
  if (const auto it = stage.id_map.find(finding.tool_id); it != stage.id_map.end()) {
    target = it->second;
  } else if (stage.parser == ToolParser::ZizmorJsonV1) {
    for (const DefaultTarget& entry : kZizmorDefaults) {
      if (entry.tool_id == finding.tool_id) target = entry.rule;
    }
  }
  auto rule = rules::parse_rule_id(target);
  if (!rule) {
    TOLV_WARN(kParseTarget, "bad id_map target; using the fallback", {"stage", stage.name},
              {"tool_id", finding.tool_id}, {"err", rule.error().display()});
    // A target that is not a rule id costs the finding its mapping but not its place in the
    // report.
    rule = rules::parse_rule_id(fallback_rule(stage.parser));
  }
  // The severity is taken from the parsed rule and not from target, which may still hold the
  // rejected text.
  const rules::Severity severity = advisory ? rules::Severity::Advisory : severity_of(rule->text());
  return std::pair{std::move(*rule), severity};
}

const text::LineIndex* ToolTextCache::lookup(const std::string& key, const std::filesystem::path& file) {
  // The entry is made before the file is read and stays empty if reading, the size limit, the
  // UTF-8 check or the index fails, so a bad file is tried once per cache. A known key returns
  // without looking at file, so a key must stand for the same file each time.
  auto [it, inserted] = entries_.try_emplace(key);
  if (inserted) {
    auto read = platform::read_file_bounded(file, read_limit_);
    if (read && !read->over_limit && log::is_valid_utf8(read->bytes)) {
      if (auto index = text::LineIndex::build(read->bytes)) it->second = std::move(*index);
    }
  }
  return it->second ? &*it->second : nullptr;
}

std::string tool_relative_path(std::string_view path, const std::filesystem::path& root) {
  // Example with root /w/repo: for /w/repo/./a.yml the prefix takes 7 characters, the slash makes
  // 8, the "./" makes 10, and a.yml remains. Backslashes are turned on both sides first, so the
  // comparison does not depend on the separator used. A path equal to the root comes out empty.
  std::string rel(path);
  std::replace(rel.begin(), rel.end(), '\\', '/');
  std::string prefix = exec::decode_utf8_lossy(root.string());
  std::replace(prefix.begin(), prefix.end(), '\\', '/');
  while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
  // Only a whole leading component sequence counts: /w/repo2/a.yml is not under /w/repo.
  std::size_t cut = 0;
  // A root of "/" has become an empty prefix by now. The slash test still holds then: /a.yml loses
  // its slash, while a.yml is left as it is.
  if (rel.starts_with(prefix) && (rel.size() == prefix.size() || rel[prefix.size()] == '/')) {
    cut = prefix.size();
    while (cut < rel.size() && rel[cut] == '/') ++cut;
  }
  while (rel.compare(cut, 2, "./") == 0) cut += 2;
  rel.erase(0, cut);
  return rel;
}

rules::Finding convert_tool_finding(const ToolStage& stage, const ToolFinding& finding, const rules::RuleId& rule,
                                    rules::Severity severity, const std::filesystem::path& root,
                                    text::FileTable& files, ToolTextCache& texts) {
  const std::string rel = tool_relative_path(finding.path, root);
  // Stays unset when the path is empty, the location is of neither kind or the position cannot be
  // resolved. The finding is returned all the same, with its path still part of the fingerprint.
  std::optional<text::Span> span;
  if (!rel.empty()) {
    if (const auto* offsets = std::get_if<ToolOffsets>(&finding.location)) {
      // Byte offsets need no look at the file. Line and column, in the other branch, can be turned
      // into offsets only with the file's line index.
      span = text::Span{files.intern_file(rel), text::TextRange::clamped(offsets->start, offsets->end)};
    } else if (const auto* lc = std::get_if<ToolLineColumn>(&finding.location)) {
      const std::filesystem::path relative(rel);
      // A path outside the root is still absolute at this point and is used as it stands.
      const std::filesystem::path file = relative.is_absolute() ? relative : root / relative;
      if (const text::LineIndex* index = texts.lookup(rel, file)) {
        if (const auto start = index->offset(lc->line, lc->column)) {
          auto end = index->offset(lc->line, lc->end_column);
          // An end that does not exist in the file, or does not lie after the start, shrinks the
          // range to an empty one at the start, so a doubtful end column does not cost the finding
          // its position.
          if (!end || *end <= *start) end = start;
          // The path is interned only once a range is known, so a file that could not be read or
          // indexed adds no entry to the table here.
          span = text::Span{files.intern_file(rel), text::TextRange(*start, *end)};
        }
      }
    }
  }
  // Stage "lint" with id "runner-label" gives a message beginning "lint/runner-label: ".
  std::string message = stage.name + "/" + finding.tool_id + ": " + finding.message;
  TOLV_DEBUG(kToolsTarget, "tool finding", {"stage", stage.name}, {"tool_id", finding.tool_id},
             {"rule", rule.text()}, {"path", rel}, {"located", span.has_value()});
  rules::Finding out{rule};
  // Computed before the message is moved away. It is built from rule, relative path and message
  // but not the position, so moving the code within its file does not by itself change it.
  out.fingerprint = rules::finding_fingerprint(rule, rel, message);
  out.message = std::move(message);
  out.severity = severity;
  out.span = span;
  return out;
}

}  // namespace tolv::check
