#include "tolv/diagnostics/compact_json.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include "tolv/diagnostics/escape.hpp"

namespace tolv::diagnostics {
namespace {

class CompactCheck {
 public:
  CompactCheck(std::string_view text, std::size_t max_depth) : text_(text), max_depth_(max_depth) {}

  bool run() {
    if (!value()) return false;
    while (!frames_.empty()) {
      Frame& top = frames_.back();
      if (at_ >= text_.size()) return false;
      const char c = text_[at_++];
      if (c == (top.object ? '}' : ']')) {
        frames_.pop_back();
        continue;
      }
      if (c != ',') return false;
      if (top.object && !member_key(top)) return false;
      if (!value()) return false;
    }
    return at_ == text_.size();
  }

 private:
  struct Frame {
    bool object = false;
    std::string last_key;
  };

  // One value at `at_`. A container is opened (with its first key read) and left on the
  // stack for `run` to finish; its first member is read here, in the same loop.
  bool value() {
    while (true) {
      if (at_ >= text_.size()) return false;
      switch (text_[at_]) {
        case '{':
        case '[': {
          const bool object = text_[at_] == '{';
          ++at_;
          if (frames_.size() >= max_depth_) return false;
          if (at_ < text_.size() && text_[at_] == (object ? '}' : ']')) {
            ++at_;
            return true;
          }
          frames_.push_back(Frame{object, {}});
          if (object && (!string(&frames_.back().last_key) || !colon())) return false;
          continue;
        }
        case '"': return string(nullptr);
        case 't': return word("true");
        case 'f': return word("false");
        case 'n': return word("null");
        default: return integer();
      }
    }
  }

  // The next key of an object, which must sort after the one before it.
  bool member_key(Frame& frame) {
    key_.clear();
    if (!string(&key_) || !(frame.last_key < key_) || !colon()) return false;
    frame.last_key.swap(key_);
    return true;
  }

  bool colon() {
    if (at_ >= text_.size() || text_[at_] != ':') return false;
    ++at_;
    return true;
  }

  bool word(std::string_view expected) {
    if (text_.substr(at_, expected.size()) != expected) return false;
    at_ += expected.size();
    return true;
  }

  // "0", or digits without a leading zero, after an optional "-" (but not "-0"); within
  // 64 bits; never followed by a fraction or an exponent.
  bool integer() {
    const bool negative = at_ < text_.size() && text_[at_] == '-';
    if (negative) ++at_;
    const std::size_t start = at_;
    std::uint64_t magnitude = 0;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
      const auto digit = static_cast<std::uint64_t>(text_[at_] - '0');
      if (magnitude > (UINT64_MAX - digit) / 10) return false;
      magnitude = magnitude * 10 + digit;
      ++at_;
    }
    const std::size_t digits = at_ - start;
    if (digits == 0 || (digits > 1 && text_[start] == '0')) return false;
    if (negative && (magnitude == 0 || magnitude - 1 > static_cast<std::uint64_t>(INT64_MAX))) return false;
    return at_ >= text_.size() || (text_[at_] != '.' && text_[at_] != 'e' && text_[at_] != 'E');
  }

  static int lower_hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  }

  // A string as the serializer escapes it: the two-letter escapes where one exists,
  // "\u00xx" in lower-case hex for the other control bytes, every other byte as it is
  // (valid UTF-8 only). With `decoded`, the string's bytes are appended to it.
  bool string(std::string* decoded) {
    if (at_ >= text_.size() || text_[at_] != '"') return false;
    ++at_;
    while (true) {
      const std::size_t run = at_;
      while (at_ < text_.size()) {
        const auto c = static_cast<unsigned char>(text_[at_]);
        if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
        ++at_;
      }
      if (decoded != nullptr) decoded->append(text_.substr(run, at_ - run));
      if (at_ >= text_.size()) return false;
      const auto c = static_cast<unsigned char>(text_[at_]);
      if (c == '"') {
        ++at_;
        return true;
      }
      if (c < 0x20) return false;
      if (c >= 0x80) {
        char32_t code_point = 0;
        const std::size_t length = decode_utf8(text_, at_, code_point);
        if (length == 0) return false;
        if (decoded != nullptr) decoded->append(text_.substr(at_, length));
        at_ += length;
        continue;
      }
      if (at_ + 1 >= text_.size()) return false;
      char byte = 0;
      switch (text_[at_ + 1]) {
        case '"': byte = '"'; break;
        case '\\': byte = '\\'; break;
        case 'b': byte = '\b'; break;
        case 'f': byte = '\f'; break;
        case 'n': byte = '\n'; break;
        case 'r': byte = '\r'; break;
        case 't': byte = '\t'; break;
        case 'u': {
          if (at_ + 6 > text_.size() || text_[at_ + 2] != '0' || text_[at_ + 3] != '0') return false;
          const int high = lower_hex(text_[at_ + 4]);
          const int low = lower_hex(text_[at_ + 5]);
          if (high < 0 || low < 0) return false;
          const int code = high * 16 + low;
          const bool has_short_form = code == '\b' || code == '\t' || code == '\n' || code == '\f' || code == '\r';
          if (code >= 0x20 || has_short_form) return false;
          if (decoded != nullptr) decoded->push_back(static_cast<char>(code));
          at_ += 6;
          continue;
        }
        default: return false;
      }
      if (decoded != nullptr) decoded->push_back(byte);
      at_ += 2;
    }
  }

  std::string_view text_;
  std::size_t max_depth_;
  std::size_t at_ = 0;
  std::vector<Frame> frames_;
  std::string key_;
};

}  // namespace

bool is_compact_dump(std::string_view text, std::size_t max_depth) { return CompactCheck(text, max_depth).run(); }

}  // namespace tolv::diagnostics
