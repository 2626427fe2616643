// The hand-written layout of a version-2 lock document: fixed key order, fixed table
// headers, one blank line before every table, and per text the first string style its
// characters allow, so that the same record always gives the same bytes.
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <string>
#include <string_view>

#include "tolv/lock/file.hpp"
#include "tolv/log/utf8.hpp"

namespace tolv::lock {
namespace {

// What each byte means to the choice of a string style, as bits of one table so that a
// text is classified in one pass.
enum : std::uint8_t {
  kDouble = 1,
  kSingle = 2,
  kBackslash = 4,
  kLineFeed = 8,
  kControl = 16,   // below 0x20 but tab and line feed, and DEL
  kNonAscii = 32,
  kNotBare = 64,   // not A-Z, a-z, 0-9, "_" or "-"
};

constexpr std::array<std::uint8_t, 256> make_classes() {
  std::array<std::uint8_t, 256> out{};
  for (int c = 0; c < 256; ++c) {
    std::uint8_t bits = 0;
    const bool bare = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '_' || c == '-';
    if (!bare) bits |= kNotBare;
    if (c == '"') bits |= kDouble;
    if (c == '\'') bits |= kSingle;
    if (c == '\\') bits |= kBackslash;
    if (c == '\n') bits |= kLineFeed;
    if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7F) bits |= kControl;
    if (c >= 0x80) bits |= kNonAscii;
    out[static_cast<std::size_t>(c)] = bits;
  }
  return out;
}

constexpr std::array<std::uint8_t, 256> kClasses = make_classes();

std::uint8_t classify(std::string_view text) {
  std::uint8_t bits = 0;
  for (char c : text) bits |= kClasses[static_cast<unsigned char>(c)];
  return bits;
}

// The class bits of a value, bare-key bits left out. Sixteen bytes at a time are passed
// over while they are plain printable ASCII without quotes or backslashes, which
// digests, timestamps and most texts are.
std::uint8_t classify_value(std::string_view text) {
  std::uint8_t bits = 0;
  std::size_t at = 0;
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i del = _mm_set1_epi8(0x7F);
  const __m128i dquote = _mm_set1_epi8('"');
  const __m128i squote = _mm_set1_epi8('\'');
  const __m128i backslash = _mm_set1_epi8('\\');
  for (; at + 16 <= text.size(); at += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at));
    // Signed: bytes above 0x7F are negative and count as below the space.
    __m128i special = _mm_cmplt_epi8(v, space);
    special = _mm_or_si128(special, _mm_cmpeq_epi8(v, del));
    special = _mm_or_si128(special, _mm_cmpeq_epi8(v, dquote));
    special = _mm_or_si128(special, _mm_cmpeq_epi8(v, squote));
    special = _mm_or_si128(special, _mm_cmpeq_epi8(v, backslash));
    if (_mm_movemask_epi8(special) != 0) bits |= classify(text.substr(at, 16));
  }
#endif
  bits |= classify(text.substr(at));
  return static_cast<std::uint8_t>(bits & ~kNotBare);
}

bool has_run_of_three(std::string_view text, char quote) {
  std::size_t run = 0;
  for (char c : text) {
    run = c == quote ? run + 1 : 0;
    if (run >= 3) return true;
  }
  return false;
}

void append_hex4(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += "\\u00";
  out += kHex[c >> 4];
  out += kHex[c & 0xF];
}

// The characters of a basic string with every quote, backslash and control character
// escaped; a line feed stays literal when `keep_line_feeds` (multi-line strings).
void append_escaped(std::string& out, std::string_view text, bool keep_line_feeds) {
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += keep_line_feeds ? "\n" : "\\n"; break;
      default:
        if (c != '\t' && (c < 0x20 || c == 0x7F)) {
          append_hex4(out, c);
        } else {
          out += ch;
        }
    }
  }
}

// Both append functions return the text's class bits, so that only texts with bytes
// above 0x7F are checked for well-formed UTF-8. For keys a line feed is a control
// character too.
std::uint8_t append_key(std::string& out, std::string_view key) {
  const std::uint8_t bits = classify(key);
  const bool control = (bits & (kControl | kLineFeed)) != 0;
  if (!key.empty() && (bits & kNotBare) == 0) {
    out += key;
  } else if ((bits & (kDouble | kBackslash)) == 0 && !control) {
    out += '"';
    out += key;
    out += '"';
  } else if ((bits & kSingle) == 0 && !control) {
    out += '\'';
    out += key;
    out += '\'';
  } else {
    out += '"';
    append_escaped(out, key, false);
    out += '"';
  }
  return bits;
}

// A multi-line string always opens with a line break, which the reader drops, so that a
// text that begins with a line feed keeps it.
std::uint8_t append_value(std::string& out, std::string_view text) {
  const std::uint8_t bits = classify_value(text);
  const bool control = (bits & kControl) != 0;
  const bool line_feed = (bits & kLineFeed) != 0;
  if ((bits & (kDouble | kBackslash | kLineFeed | kControl)) == 0) {
    const std::size_t size = out.size();
    out.resize(size + text.size() + 2);
    char* at = out.data() + size;
    *at = '"';
    std::memcpy(at + 1, text.data(), text.size());
    at[text.size() + 1] = '"';
  } else if (!control && !line_feed && (bits & kSingle) == 0) {
    out += '\'';
    out += text;
    out += '\'';
  } else if (!control && (bits & kBackslash) == 0 && !has_run_of_three(text, '"')) {
    out += "\"\"\"\n";
    out += text;
    out += "\"\"\"";
  } else if (!control && !has_run_of_three(text, '\'')) {
    out += "\'\'\'\n";
    out += text;
    out += "\'\'\'";
  } else if (line_feed) {
    out += "\"\"\"\n";
    append_escaped(out, text, true);
    out += "\"\"\"";
  } else {
    out += '"';
    append_escaped(out, text, false);
    out += '"';
  }
  return bits;
}

class Writer {
 public:
  explicit Writer(std::size_t reserve) { out_.reserve(reserve); }

  void header(std::string_view path, bool list) {
    out_ += list ? "\n[[" : "\n[";
    out_ += path;
    out_ += list ? "]]\n" : "]\n";
  }

  // A line under a field name, which is always a bare key.
  void text(std::string_view field, std::string_view value) {
    out_ += field;
    out_ += " = ";
    const std::uint8_t bits = append_value(out_, value);
    out_ += '\n';
    if ((bits & kNonAscii) != 0) check_utf8(field, value);
  }

  // A line of `renamed`, whose key is an anchor.
  void anchor(std::string_view key, std::string_view value) {
    std::uint8_t bits = append_key(out_, key);
    out_ += " = ";
    bits |= append_value(out_, value);
    out_ += '\n';
    if ((bits & kNonAscii) != 0) {
      check_utf8("renamed", key);
      check_utf8("renamed", value);
    }
  }

  void optional_text(std::string_view key, const std::optional<std::string>& value) {
    if (value) text(key, *value);
  }

  void check_utf8(std::string_view what, std::string_view text) {
    if (!bad_ && !tolv::log::is_valid_utf8(text)) bad_ = std::string(what);
  }

  void counter(std::string_view key, std::uint32_t value) {
    char digits[16];
    auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out_ += key;
    out_ += " = ";
    out_.append(digits, end);
    out_ += '\n';
  }

  // The first key whose text is not well-formed UTF-8, if any.
  const std::optional<std::string>& bad() const { return bad_; }
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
  std::optional<std::string> bad_;
};

void write_end(Writer& w, std::string_view path, const FlowEnd& end) {
  w.header(path, false);
  w.text("identity", end.identity);
  w.text("contract", end.contract);
  w.optional_text("shape_contract", end.shape_contract);
}

// A generous estimate of the document's size, so that the text is built in one buffer.
std::size_t estimate(const FileV2& file) {
  std::size_t size = 64;
  for (const auto& row : file.symbol) {
    size += 160 + row.identity.size() + row.symref.size() + row.sig.size() + row.body.size() +
            row.doc.size() + row.attr.size() + row.contract.size() + row.acked_by.size() +
            row.acked_at.size() + (row.reason ? row.reason->size() + 16 : 0);
    for (const auto& target : row.targets) size += 48 + target.ref.size() + target.digest.size();
  }
  for (const auto& row : file.flow) {
    size += 180 + row.key.size() + row.acked_by.size() + row.acked_at.size() +
            (row.reason ? row.reason->size() + 16 : 0);
    for (const FlowEnd* end : {&row.producer, &row.consumer}) {
      size += end->identity.size() + end->contract.size() +
              (end->shape_contract ? end->shape_contract->size() + 24 : 0);
    }
  }
  for (const auto& [from, to] : file.renamed) size += 16 + from.size() + to.size();
  for (const auto& entry : file.ack_log) {
    size += 96 + entry.subject.size() + (entry.target ? entry.target->size() : 0) +
            entry.actor.size() + entry.at.size() + entry.reason.size();
  }
  return size;
}

}  // namespace

base::Result<std::string, std::string> write_file_v2(const FileV2& file) {
  Writer w(estimate(file));
  w.counter("version", file.version);
  w.counter("digest_scheme", file.digest_scheme);
  for (const auto& row : file.symbol) {
    w.header("symbol", true);
    w.text("identity", row.identity);
    w.text("symref", row.symref);
    w.text("sig", row.sig);
    w.text("body", row.body);
    w.text("doc", row.doc);
    w.text("attr", row.attr);
    w.text("contract", row.contract);
    w.text("acked_by", row.acked_by);
    w.text("acked_at", row.acked_at);
    w.optional_text("reason", row.reason);
    for (const auto& target : row.targets) {
      w.header("symbol.targets", true);
      w.text("ref", target.ref);
      w.text("digest", target.digest);
    }
  }
  for (const auto& row : file.flow) {
    w.header("flow", true);
    w.text("key", row.key);
    w.text("acked_by", row.acked_by);
    w.text("acked_at", row.acked_at);
    w.optional_text("reason", row.reason);
    write_end(w, "flow.producer", row.producer);
    write_end(w, "flow.consumer", row.consumer);
  }
  if (!file.renamed.empty()) {
    w.header("renamed", false);
    for (const auto& [from, to] : file.renamed) w.anchor(from, to);
  }
  for (const auto& entry : file.ack_log) {
    w.header("ack_log", true);
    w.text("kind", "rename");
    w.text("subject", entry.subject);
    w.optional_text("target", entry.target);
    w.text("actor", entry.actor);
    w.text("at", entry.at);
    w.text("reason", entry.reason);
  }
  if (w.bad()) return base::fail("the text of `" + *w.bad() + "` is not valid UTF-8");
  return w.take();
}

}  // namespace tolv::lock
