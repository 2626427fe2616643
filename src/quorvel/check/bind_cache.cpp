#include "quorvel/check/bind_cache.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>
#include <tbb/task_group.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

#include "quorvel/check/lib.hpp"
#include "tolv/base/digest.hpp"
#include "tolv/check/json_reader.hpp"
#include "tolv/config/quote.hpp"
#include "tolv/lock/load.hpp"
#include "tolv/log/utf8.hpp"
#include "tolv/platform/allocator.hpp"
#include "tolv/walk/ledger_dir.hpp"

namespace quorvel::check {
namespace {

using nlohmann::json;

// Object, findings array, finding object, required reason: four levels; rows are flat.
constexpr std::size_t kPayloadDepth = 16;

constexpr std::array<std::string_view, 11> kBindingRules = {"SYS001", "SYS002", "SYS003", "SYS004",
                                                            "SYS005", "SYS006", "SYS007", "SYS008",
                                                            "SYS009", "SYS010", "SYS011"};

// The static text of a binding rule id, or nothing.
std::optional<std::string_view> binding_rule(std::string_view text) {
  for (std::string_view rule : kBindingRules) {
    if (rule == text) return rule;
  }
  return std::nullopt;
}

constexpr std::array<std::pair<std::string_view, tolv::rules::Severity>, 4> kSeverityNames = {{
    {"Unresolved", tolv::rules::Severity::Unresolved},
    {"Advisory", tolv::rules::Severity::Advisory},
    {"Warn", tolv::rules::Severity::Warn},
    {"Error", tolv::rules::Severity::Error},
}};

std::string_view severity_variant_name(tolv::rules::Severity severity) {
  for (const auto& [name, value] : kSeverityNames) {
    if (value == severity) return name;
  }
  return "Error";
}

std::optional<tolv::rules::Severity> severity_of_name(std::string_view name) {
  for (const auto& [text, value] : kSeverityNames) {
    if (text == name) return value;
  }
  return std::nullopt;
}

// A text that is not UTF-8 is dumped with replacement characters; one pass with an
// explicit stack finds it (keys included).
bool all_texts_utf8(const json& root) {
  std::vector<const json*> stack{&root};
  while (!stack.empty()) {
    const json* value = stack.back();
    stack.pop_back();
    if (value->is_string()) {
      if (!tolv::log::is_valid_utf8(value->get_ref<const std::string&>())) return false;
    } else if (value->is_object()) {
      for (auto it = value->begin(); it != value->end(); ++it) {
        if (!tolv::log::is_valid_utf8(it.key())) return false;
        stack.push_back(&it.value());
      }
    } else if (value->is_array()) {
      for (const json& element : *value) stack.push_back(&element);
    }
  }
  return true;
}

json finding_json(const bind::BindFinding& finding) {
  json out = json::object();
  out["anchor"] = finding.anchor;
  out["file"] = finding.file ? json(finding.file->path) : json(nullptr);
  out["message"] = finding.message;
  out["range"] = finding.file ? json::array({finding.file->start, finding.file->end}) : json(nullptr);
  if (finding.required) {
    // The reason's own writer keeps declaration order; the payload's objects are sorted.
    const nlohmann::ordered_json reason = finding.required->to_json();
    json sorted = json::object();
    for (auto it = reason.begin(); it != reason.end(); ++it) {
      if (it.value().is_boolean()) {
        sorted[it.key()] = it.value().get<bool>();
      } else {
        sorted[it.key()] = it.value().get<std::string>();
      }
    }
    out["required"] = std::move(sorted);
  }
  out["rule"] = std::string(finding.rule);
  out["severity"] = std::string(severity_variant_name(finding.severity));
  return out;
}

const std::string* string_field(const json& object, std::string_view key) {
  const json* field = tolv::check::json_field(object, key);
  return field != nullptr && field->is_string() ? &field->get_ref<const std::string&>() : nullptr;
}

std::optional<tolv::rules::RequiredReason> decode_required(const json& value) {
  if (!value.is_object()) return std::nullopt;
  const std::string* kind = string_field(value, "kind");
  if (kind == nullptr) return std::nullopt;
  const auto text = [&](std::string_view key) -> std::optional<std::string> {
    const std::string* field = string_field(value, key);
    if (field == nullptr) return std::nullopt;
    return *field;
  };
  using tolv::rules::RequiredReason;
  if (*kind == "sibling_missing") {
    auto product = text("product");
    if (product) return RequiredReason::sibling_missing(std::move(*product));
  } else if (*kind == "annotation_required") {
    auto code = text("code");
    const json* surface = tolv::check::json_field(value, "public_surface");
    if (code && surface != nullptr && surface->is_boolean()) {
      return RequiredReason::annotation_required(std::move(*code), surface->get<bool>());
    }
  } else if (*kind == "zero_subjects") {
    auto rule = text("rule");
    if (rule) return RequiredReason::zero_subjects(std::move(*rule));
  } else if (*kind == "evaluation_failed") {
    auto rule = text("rule");
    auto error = text("error");
    if (rule && error) return RequiredReason::evaluation_failed(std::move(*rule), std::move(*error));
  } else if (*kind == "tool_failed") {
    auto stage = text("stage");
    if (stage) return RequiredReason::tool_failed(std::move(*stage));
  }
  return std::nullopt;
}

std::optional<tolv::rules::Severity> decode_severity(const json& value) {
  if (value.is_string()) return severity_of_name(value.get_ref<const std::string&>());
  // The unit-variant object form {"Warn": null}.
  if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
    return severity_of_name(value.begin().key());
  }
  return std::nullopt;
}

std::optional<bind::BindFinding> decode_finding(const json& value) {
  if (!value.is_object()) return std::nullopt;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> range;
  if (const json* field = tolv::check::json_field(value, "range"); field != nullptr && field->is_array()) {
    if (field->size() < 2 || !(*field)[0].is_number_unsigned() || !(*field)[1].is_number_unsigned()) {
      return std::nullopt;
    }
    range.emplace((*field)[0].get<std::uint64_t>(), (*field)[1].get<std::uint64_t>());
  }
  const std::string* rule_text = string_field(value, "rule");
  if (rule_text == nullptr) return std::nullopt;
  const std::optional<std::string_view> rule = binding_rule(*rule_text);
  if (!rule) return std::nullopt;
  const json* severity_field = tolv::check::json_field(value, "severity");
  if (severity_field == nullptr) return std::nullopt;
  const std::optional<tolv::rules::Severity> severity = decode_severity(*severity_field);
  if (!severity) return std::nullopt;
  const std::string* file = string_field(value, "file");
  const std::string* message = string_field(value, "message");
  const std::string* anchor = string_field(value, "anchor");
  if (message == nullptr || anchor == nullptr) return std::nullopt;
  bind::BindFinding out;
  out.rule = *rule;
  out.anchor = *anchor;
  out.message = *message;
  out.severity = *severity;
  // A finding is located only with both a file and a range.
  if (file != nullptr && range) out.file = bind::BindLocation{*file, range->first, range->second};
  if (const json* required = tolv::check::json_field(value, "required"); required != nullptr && !required->is_null()) {
    out.required = decode_required(*required);
    if (!out.required) return std::nullopt;
  }
  return out;
}

// Reads the compact JSON this cache writes (what `json::dump` gives: keys in byte order,
// integers only) a good deal faster than the strict reader's tokenizer. It reads a subset
// of what the strict reader reads and builds the same value from it; on anything outside
// that subset (a comment, a float, a byte-order mark, a surrogate escape, an integer past
// 64 bits, invalid UTF-8, a repeated key, nesting past the bound, malformed text) it gives
// up, and the strict reader decides, so every text reads, or is refused, exactly as the
// strict reader alone would read or refuse it.
//
// A value can also be checked without being built (`out` null): then the keys of each
// object must come in strictly increasing byte order, which rules out a repeated key.
// The document reader checks the top-level "bindings" value that way and keeps where it
// lies, so the rows are built only when they are needed. Recursion is bounded by
// `kPayloadDepth`.
class CompactReader {
 public:
  explicit CompactReader(std::string_view text) : CompactReader(text.data(), text.data(), text.data() + text.size()) {}

  // The whole text as one object; with `defer_rows`, the top-level "bindings" value is
  // checked, not built, and left null in the object.
  std::optional<json> document(bool defer_rows) {
    defer_rows_ = defer_rows;
    skip_space();
    if (at_ == end_ || *at_ != '{') return std::nullopt;
    json out;
    if (!value(&out, 0) || !at_end()) return std::nullopt;
    return out;
  }

  // The whole text as one array found inside a payload's object: one level deep already.
  std::optional<json> rows() {
    skip_space();
    if (at_ == end_ || *at_ != '[') return std::nullopt;
    json out;
    if (!value(&out, 1) || !at_end()) return std::nullopt;
    return out;
  }

  // Where the deferred "bindings" value lies, when the document had one.
  std::optional<std::pair<std::size_t, std::size_t>> deferred() const { return deferred_; }
  std::size_t deferred_items() const { return deferred_items_; }
  // Whether the deferred value's text met nothing that its compact dump would print
  // otherwise: no white space, only the escapes the dump writes, no negative number.
  bool deferred_printed() const { return deferred_ && deferred_printed_; }

 private:
  bool at_end() {
    skip_space();
    return at_ == end_;
  }

  void skip_space() {
    const char* from = at_;
    while (at_ != end_ && (*at_ == ' ' || *at_ == '\n' || *at_ == '\r' || *at_ == '\t')) ++at_;
    if (in_deferred_ && at_ != from) deferred_printed_ = false;
  }

  bool consume(char c) {
    if (at_ == end_ || *at_ != c) return false;
    ++at_;
    return true;
  }

  bool word(std::string_view text) {
    if (static_cast<std::size_t>(end_ - at_) < text.size() || std::string_view(at_, text.size()) != text) return false;
    at_ += text.size();
    return true;
  }

  // `depth` counts the containers around the value.
  bool value(json* out, std::size_t depth) {
    if (at_ == end_) return false;
    switch (*at_) {
      case '{': return object(out, depth + 1);
      case '[': return array(out, depth + 1);
      case '"':
        if (out == nullptr) return string(nullptr);
        *out = json(json::value_t::string);
        return string(&out->get_ref<std::string&>());
      case 't':
        if (out != nullptr) *out = true;
        return word("true");
      case 'f':
        if (out != nullptr) *out = false;
        return word("false");
      case 'n':
        if (out != nullptr) *out = nullptr;
        return word("null");
      default: return number(out);
    }
  }

  bool object(json* out, std::size_t depth) {
    if (depth > kPayloadDepth) return false;
    ++at_;
    json::object_t* members = nullptr;
    if (out != nullptr) {
      *out = json(json::value_t::object);
      members = &out->get_ref<json::object_t&>();
    }
    std::string& last = last_keys_[depth];
    last.clear();
    skip_space();
    if (consume('}')) return true;
    std::string key;
    for (bool first = true;; first = false) {
      skip_space();
      if (at_ == end_ || *at_ != '"') return false;
      key.clear();
      if (!string(&key)) return false;
      skip_space();
      if (!consume(':')) return false;
      skip_space();
      json* slot = nullptr;
      if (members == nullptr) {
        if (!first && !(last < key)) return false;
        std::swap(last, key);
      } else if (members->empty() || members->rbegin()->first < key) {
        // Keys come in byte order, so each one normally goes last.
        slot = &members->emplace_hint(members->end(), key, json())->second;
      } else {
        auto [it, inserted] = members->try_emplace(key);
        if (!inserted) return false;
        slot = &it->second;
      }
      if (depth == 1 && defer_rows_ && slot != nullptr && key == "bindings") {
        const std::size_t begin = static_cast<std::size_t>(at_ - begin_);
        counting_ = at_ != end_ && *at_ == '[';
        deferred_items_ = 0;
        in_deferred_ = true;
        deferred_printed_ = true;
        if (!(counting_ && check_items_in_parallel(depth + 1)) && !value(nullptr, depth)) return false;
        in_deferred_ = false;
        counting_ = false;
        deferred_.emplace(begin, static_cast<std::size_t>(at_ - begin_));
      } else if (!value(slot, depth)) {
        return false;
      }
      skip_space();
      if (consume('}')) return true;
      if (!consume(',')) return false;
    }
  }

  // What one stretch of a checked array's items gave: where it ended (null when it did
  // not read as whole items), how many items it held, whether they read as printed, and
  // whether it ended with the array's "]".
  struct Stretch {
    const char* end = nullptr;
    std::size_t items = 0;
    bool printed = true;
    bool closed = false;
  };

  // The items of the array that starts at `at_` (`depth` counts it), checked on the worker
  // pool a stretch a task, and `at_` moved past the array. A stretch after the first starts
  // at the "{" of a "},{" found in the rest of the text. Each stretch must read as whole
  // items up to and including the "," before the next stretch's start, or up to the
  // array's "]", where the array ends and later stretches (outside it) do not count. The
  // first stretch starts at the array's first item, so each stretch that reads starts its
  // successor at an item, and the items read are those one pass reads. False, with nothing
  // changed, for a short text or a stretch that does not read: the caller then reads the
  // array in one pass, which accepts or refuses it alone.
  bool check_items_in_parallel(std::size_t depth) {
    constexpr std::size_t kStretch = std::size_t{1} << 18;
    constexpr std::size_t kMaxStretches = 256;
    constexpr std::string_view kBetweenItems = "},{\"";
    if (depth > kPayloadDepth || static_cast<std::size_t>(end_ - at_) < 2 * kStretch) return false;
    const std::string_view rest(at_, static_cast<std::size_t>(end_ - at_));
    std::vector<const char*> starts{at_ + 1};
    for (std::size_t from = kStretch; from < rest.size() && starts.size() < kMaxStretches;) {
      const std::size_t found = rest.find(kBetweenItems, from);
      if (found == std::string_view::npos) break;
      starts.push_back(rest.data() + found + 2);
      from = found + 2 + kStretch;
    }
    if (starts.size() < 2) return false;
    std::vector<Stretch> stretches(starts.size());
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, starts.size(), 1),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                        for (std::size_t i = range.begin(); i != range.end(); ++i) {
                          CompactReader reader(begin_, starts[i], end_);
                          reader.in_deferred_ = true;
                          reader.deferred_printed_ = true;
                          stretches[i] = reader.stretch(depth, i + 1 < starts.size() ? starts[i + 1] : nullptr);
                        }
                      },
                      tbb::simple_partitioner());
    std::size_t items = 0;
    bool printed = true;
    for (const Stretch& stretch : stretches) {
      if (stretch.end == nullptr) return false;
      items += stretch.items;
      printed = printed && stretch.printed;
      if (stretch.closed) {
        at_ = stretch.end;
        deferred_items_ = items;
        if (!printed) deferred_printed_ = false;
        return true;
      }
    }
    return false;
  }

  // Items of an array at depth `depth` from `at_` on, each as the array's loop reads it:
  // up to and including the array's "]", or the "," that ends just before `stop` (when
  // not null).
  Stretch stretch(std::size_t depth, const char* stop) {
    Stretch out;
    while (true) {
      skip_space();
      if (!value(nullptr, depth)) return {};
      ++out.items;
      skip_space();
      if (consume(']')) {
        out.closed = true;
        break;
      }
      if (!consume(',')) return {};
      if (stop != nullptr && at_ >= stop) {
        if (at_ != stop) return {};
        break;
      }
    }
    out.end = at_;
    out.printed = deferred_printed_;
    return out;
  }

  bool array(json* out, std::size_t depth) {
    if (depth > kPayloadDepth) return false;
    ++at_;
    json::array_t* items = nullptr;
    if (out != nullptr) {
      *out = json(json::value_t::array);
      items = &out->get_ref<json::array_t&>();
    }
    // Only the deferred value's own items are counted.
    const bool count = counting_;
    counting_ = false;
    skip_space();
    if (consume(']')) return true;
    while (true) {
      skip_space();
      json* slot = nullptr;
      if (items != nullptr) slot = &items->emplace_back();
      if (!value(slot, depth)) return false;
      if (count) ++deferred_items_;
      skip_space();
      if (consume(']')) return true;
      if (!consume(',')) return false;
    }
  }

  // An integer as the strict reader gives it: unsigned when not negative, signed when
  // negative ("-0" included); a fraction, an exponent or an overflow gives up.
  bool number(json* out) {
    const bool negative = consume('-');
    // "-0" prints as "0"; other negative numbers are not worth telling apart.
    if (negative && in_deferred_) deferred_printed_ = false;
    if (at_ == end_ || *at_ < '0' || *at_ > '9') return false;
    std::uint64_t magnitude = 0;
    if (*at_ == '0') {
      ++at_;
    } else {
      while (at_ != end_ && *at_ >= '0' && *at_ <= '9') {
        const auto digit = static_cast<std::uint64_t>(*at_ - '0');
        if (magnitude > (UINT64_MAX - digit) / 10) return false;
        magnitude = magnitude * 10 + digit;
        ++at_;
      }
    }
    if (at_ != end_ && (*at_ == '.' || *at_ == 'e' || *at_ == 'E' || (*at_ >= '0' && *at_ <= '9'))) return false;
    if (negative && magnitude > static_cast<std::uint64_t>(INT64_MAX)) return false;
    if (out == nullptr) return true;
    if (negative) {
      *out = json(static_cast<json::number_integer_t>(-static_cast<std::int64_t>(magnitude)));
    } else {
      *out = json(static_cast<json::number_unsigned_t>(magnitude));
    }
    return true;
  }

  static int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // The length of the well-formed UTF-8 sequence at `at_` (its first byte at least
  // 0x80), or 0: no overlong form, no surrogate, nothing past U+10FFFF.
  std::size_t utf8_length() const {
    const auto byte = [&](std::size_t i) { return at_ + i < end_ ? static_cast<unsigned char>(at_[i]) : 0; };
    const auto tail = [&](std::size_t i) { return (byte(i) & 0xC0) == 0x80; };
    const unsigned char lead = byte(0);
    if (lead >= 0xC2 && lead <= 0xDF) return tail(1) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
      const unsigned char second = byte(1);
      const bool ok = lead == 0xE0   ? (second >= 0xA0 && second <= 0xBF)
                      : lead == 0xED ? (second >= 0x80 && second <= 0x9F)
                                     : tail(1);
      return ok && tail(2) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
      const unsigned char second = byte(1);
      const bool ok = lead == 0xF0   ? (second >= 0x90 && second <= 0xBF)
                      : lead == 0xF4 ? (second >= 0x80 && second <= 0x8F)
                                     : tail(1);
      return ok && tail(2) && tail(3) ? 4 : 0;
    }
    return 0;
  }

  // Whether the escape whose letter is at `at_` is one the compact dump writes: a quote,
  // a backslash, \b \f \n \r \t, or \u00xx in lower-case hex for another control character.
  bool dumped_escape() const {
    switch (*at_) {
      case '"':
      case '\\':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't': return true;
      case 'u': break;
      default: return false;
    }
    if (end_ - at_ < 5 || at_[1] != '0' || at_[2] != '0' || (at_[3] != '0' && at_[3] != '1')) return false;
    const char low = at_[4];
    const bool digit = low >= '0' && low <= '9';
    if (!digit && !(low >= 'a' && low <= 'f')) return false;
    const int code = (at_[3] - '0') * 16 + (digit ? low - '0' : low - 'a' + 10);
    return code != 0x08 && code != 0x09 && code != 0x0A && code != 0x0C && code != 0x0D;
  }

  // The first byte from `at` on that ends a run of plain string bytes: a control byte, a
  // quote, a backslash or a byte of a multibyte character; `end` when there is none.
  // Eight bytes are tested at once while none of them is such a byte.
  static const char* skip_plain(const char* at, const char* end) {
    constexpr std::uint64_t kOnes = 0x0101010101010101u;
    constexpr std::uint64_t kHigh = 0x8080808080808080u;
    // A high bit for each zero byte of `v` (and perhaps for bytes after one), none else.
    const auto zero_bytes = [](std::uint64_t v) { return (v - kOnes) & ~v & kHigh; };
    while (end - at >= 8) {
      std::uint64_t word;
      std::memcpy(&word, at, sizeof word);
      const std::uint64_t stop = ((word - 0x20 * kOnes) & ~word & kHigh) | zero_bytes(word ^ ('"' * kOnes)) |
                                 zero_bytes(word ^ ('\\' * kOnes)) | (word & kHigh);
      if (stop != 0) break;
      at += 8;
    }
    while (at != end) {
      const auto c = static_cast<unsigned char>(*at);
      if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
      ++at;
    }
    return at;
  }

  // With `out` null the text is only checked.
  bool string(std::string* out) {
    ++at_;
    while (true) {
      const char* run = at_;
      at_ = skip_plain(at_, end_);
      if (out != nullptr) out->append(run, at_);
      if (at_ == end_) return false;
      const auto c = static_cast<unsigned char>(*at_);
      if (c == '"') {
        ++at_;
        return true;
      }
      if (c < 0x20) return false;
      if (c >= 0x80) {
        const std::size_t length = utf8_length();
        if (length == 0) return false;
        if (out != nullptr) out->append(at_, length);
        at_ += length;
        continue;
      }
      // An escape.
      ++at_;
      if (at_ == end_) return false;
      if (in_deferred_ && !dumped_escape()) deferred_printed_ = false;
      char plain = 0;
      switch (*at_++) {
        case '"': plain = '"'; break;
        case '\\': plain = '\\'; break;
        case '/': plain = '/'; break;
        case 'b': plain = '\b'; break;
        case 'f': plain = '\f'; break;
        case 'n': plain = '\n'; break;
        case 'r': plain = '\r'; break;
        case 't': plain = '\t'; break;
        case 'u': {
          if (end_ - at_ < 4) return false;
          std::uint32_t code = 0;
          for (int i = 0; i < 4; ++i) {
            const int digit = hex_digit(at_[i]);
            if (digit < 0) return false;
            code = code * 16 + static_cast<std::uint32_t>(digit);
          }
          at_ += 4;
          // Surrogates, paired or not, are left to the strict reader.
          if (code >= 0xD800 && code <= 0xDFFF) return false;
          if (out == nullptr) continue;
          if (code < 0x80) {
            *out += static_cast<char>(code);
          } else if (code < 0x800) {
            *out += static_cast<char>(0xC0 | (code >> 6));
            *out += static_cast<char>(0x80 | (code & 0x3F));
          } else {
            *out += static_cast<char>(0xE0 | (code >> 12));
            *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            *out += static_cast<char>(0x80 | (code & 0x3F));
          }
          continue;
        }
        default: return false;
      }
      if (out != nullptr) *out += plain;
    }
  }

  CompactReader(const char* begin, const char* at, const char* end) : begin_(begin), at_(at), end_(end) {}

  const char* begin_;
  const char* at_;
  const char* end_;
  bool defer_rows_ = false;
  bool counting_ = false;
  bool in_deferred_ = false;
  bool deferred_printed_ = false;
  std::size_t deferred_items_ = 0;
  std::optional<std::pair<std::size_t, std::size_t>> deferred_;
  std::array<std::string, kPayloadDepth + 2> last_keys_;
};

// One list item: double quotes around the escaped text.
void append_item(std::string& out, std::string_view item) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto hex = [&](std::uint32_t value) {
    std::string digits;
    do {
      digits.insert(digits.begin(), kHex[value & 0xF]);
      value >>= 4;
    } while (value != 0);
    out += digits;
  };
  out += '"';
  std::size_t at = 0;
  while (at < item.size()) {
    const unsigned char byte = static_cast<unsigned char>(item[at]);
    if (byte < 0x80) {
      switch (byte) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\0': out += "\\0"; break;
        default:
          if (byte < 0x20 || byte == 0x7F) {
            out += "\\u{";
            hex(byte);
            out += '}';
          } else {
            out += static_cast<char>(byte);
          }
      }
      ++at;
      continue;
    }
    char32_t code = 0;
    const std::size_t length = tolv::log::decode_utf8(item, at, code);
    if (length == 0) {
      out += "\\x{";
      hex(byte);
      out += '}';
      ++at;
      continue;
    }
    // C1 controls, the line and paragraph separators and the byte-order mark.
    if ((code >= 0x80 && code <= 0x9F) || code == 0x2028 || code == 0x2029 || code == 0xFEFF) {
      out += "\\u{";
      hex(static_cast<std::uint32_t>(code));
      out += '}';
    } else {
      out.append(item.substr(at, length));
    }
    at += length;
  }
  out += '"';
}

}  // namespace

BindSummary BindSummary::from_outcome(bind::BindOutcome&& outcome) {
  BindSummary summary;
  summary.bindings = bind::binding_rows_json(outcome.rows);
  summary.findings = std::move(outcome.findings);
  summary.subjects = std::move(outcome.subjects);
  summary.not_applicable = std::move(outcome.not_applicable);
  return summary;
}

namespace {

// A text as nlohmann's compact dump writes a valid UTF-8 string.
void append_json_string(std::string& out, std::string_view text) {
  tolv::config::append_quoted(out, text, tolv::config::QuoteStyle::Json);
}

// `Text` is an optional text: `std::optional<std::string>` or `tolv::base::Boxed<std::string>`.
template <class Text>
void append_json_text_or_null(std::string& out, const Text& text) {
  if (text) {
    append_json_string(out, *text);
  } else {
    out += "null";
  }
}

// Appends the compact dump of `row.to_json()`; false when some text of the row is not
// UTF-8, which is then dumped with replacement characters as the value's dump does.
bool append_row_json(std::string& out, const bind::BindingRow& row) {
  const auto valid = [](const auto& text) { return !text || tolv::log::is_valid_utf8(*text); };
  if (!tolv::log::is_valid_utf8(row.entity) || !valid(row.identity) || !valid(row.anchor) || !valid(row.reason)) {
    out += row.to_json().dump(-1, ' ', false, json::error_handler_t::replace);
    return false;
  }
  // The keys of `BindingRow::to_json` in byte order; role and status words are plain.
  out += "{\"anchor\":";
  append_json_text_or_null(out, row.anchor);
  out += ",\"entity\":";
  append_json_string(out, row.entity);
  out += ",\"identity\":";
  append_json_text_or_null(out, row.identity);
  out += ",\"rank\":";
  out += std::to_string(row.rank);
  out += ",\"reason\":";
  append_json_text_or_null(out, row.reason);
  out += ",\"role\":\"";
  out += bind::role_word(row.role);
  out += "\",\"status\":\"";
  out += bind::status_word(row.status);
  out += "\"}";
  return true;
}

// The payload of `summary` with `count` rows, row `i` appended to a text by
// `write_row(i, text)`, which says whether the row was written losslessly; `bound` is at
// least the bytes the rows take and `floor` at most (both 0 when unknown); the payload
// begins past `room` zero bytes. With `sealer`, `room` is a seal's and the seal is
// written there, the payload hashed beside the splicing.
//
// nlohmann's object is a std::map: keys come out in byte order at every level, so
// "bindings" is the first key. Everything but the rows is dumped as one object with an
// empty "bindings" array; the rows are written on the worker pool, a block of rows a
// task, and spliced into that array in order a wave of blocks at a time, so that only
// two waves are held beside the payload. A compact dump of an array is its items'
// compact dumps joined by ",", so the bytes are those of dumping the whole payload.
template <class WriteRow>
EncodedBindSummary encode_payload(const BindSummary& summary, std::size_t count, std::size_t bound,
                                  std::size_t floor, std::size_t room, tolv::cache::PayloadSealer* sealer,
                                  const WriteRow& write_row) {
  json rest = json::object();
  rest["bindings"] = json::array();
  rest["findings"] = json::array();
  for (const bind::BindFinding& finding : summary.findings) rest["findings"].push_back(finding_json(finding));
  rest["not_applicable"] = json::object();
  for (const auto& [rule, why] : summary.not_applicable) rest["not_applicable"][rule] = why;
  rest["schema"] = kBindSummaryFormat;
  rest["subjects"] = json::object();
  for (const auto& [rule, count] : summary.subjects) rest["subjects"][rule] = count;

  static constexpr std::string_view kHead = "{\"bindings\":[";
  static constexpr std::size_t kRowsPerBlock = 512;
  EncodedBindSummary out;
  out.lossless = all_texts_utf8(rest);
  const std::string tail = rest.dump(-1, ' ', false, json::error_handler_t::replace).substr(kHead.size());
  // Pages of the reserve that the rows do not reach are never touched. Those the rows
  // surely reach are mapped on the pool first: the blocks are spliced in on one thread,
  // which took most of the encoding's time in page faults.
  if (bound > 0) {
    out.bytes.reserve(room + kHead.size() + bound + tail.size());
    tolv::platform::populate_for_writing_on_pool(out.bytes.data() + room + kHead.size(), floor);
  }
  out.bytes.resize(room);
  const auto append = [&out](std::string_view text) { out.bytes.insert(out.bytes.end(), text.begin(), text.end()); };
  append(kHead);
  if (sealer != nullptr) sealer->update(kHead);
  out.rows_begin = out.bytes.size() - 1;

  struct Block {
    std::string text;
    bool lossless = true;
  };
  // The blocks are written a wave at a time on the pool while the wave before is spliced
  // in and sealed, each in order by a task of its own, so only two waves are held beside
  // the payload. Every writer of a wave has work at once: behind serial stages of a
  // pipeline, the pool's threads spent most of the phase waking and yielding.
  const std::size_t blocks = (count + kRowsPerBlock - 1) / kRowsPerBlock;
  const std::size_t wave = 4 * static_cast<std::size_t>(tbb::this_task_arena::max_concurrency());
  std::vector<Block> writing;
  std::vector<Block> splicing;
  for (std::size_t first = 0; first < blocks + wave; first += wave) {
    // The last pass writes nothing and splices the last wave.
    const std::size_t last = std::max(first, std::min(blocks, first + wave));
    // The blocks of the wave before last, spliced, lend their storage: after two waves
    // the writers touch no fresh memory.
    writing.resize(last - first);
    tbb::task_group spliced;
    spliced.run([&] {
      for (const Block& block : splicing) {
        append(block.text);
        if (!block.lossless) out.lossless = false;
      }
    });
    if (sealer != nullptr) {
      spliced.run([&] {
        for (const Block& block : splicing) sealer->update(block.text);
      });
    }
    tbb::parallel_for(tbb::blocked_range<std::size_t>(first, last, 1),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                        for (std::size_t b = range.begin(); b != range.end(); ++b) {
                          Block& block = writing[b - first];
                          block.text.clear();
                          block.lossless = true;
                          const std::size_t end = std::min(count, (b + 1) * kRowsPerBlock);
                          for (std::size_t i = b * kRowsPerBlock; i < end; ++i) {
                            if (i > 0) block.text += ',';
                            if (!write_row(i, block.text)) block.lossless = false;
                          }
                        }
                      });
    spliced.wait();
    std::swap(writing, splicing);
  }
  out.rows_end = out.bytes.size() + 1;  // the "]" that starts the tail
  append(tail);
  if (sealer != nullptr) {
    const tolv::base::Digest32 seal = sealer->update(tail).finish();
    std::copy(seal.begin(), seal.end(), out.bytes.begin());
  }
  return out;
}

// At least the bytes of `append_row_json(row)` and of the comma before it: a byte of a
// text takes at most six ("\u001f"), a replaced one three.
std::size_t row_json_bound(const bind::BindingRow& row) {
  const auto length = [](const auto& text) -> std::size_t { return text ? text->size() : 0; };
  return 192 + 6 * (row.entity.size() + length(row.identity) + length(row.anchor) + length(row.reason));
}

// At most the bytes of `append_row_json(row)` and of the comma before it: its keys,
// quotes and texts unescaped.
std::size_t row_json_floor(const bind::BindingRow& row) {
  const auto length = [](const auto& text) -> std::size_t { return text ? text->size() : 0; };
  return 80 + row.entity.size() + length(row.identity) + length(row.anchor) + length(row.reason);
}

}  // namespace

EncodedBindSummary encode_bind_summary(const BindSummary& summary) {
  const std::vector<json>& rows = summary.bindings;
  return encode_payload(summary, rows.size(), 0, 0, 0, nullptr, [&rows](std::size_t i, std::string& text) {
    // The replacing handler: a text that is not UTF-8 must never throw here.
    text += rows[i].dump(-1, ' ', false, json::error_handler_t::replace);
    return all_texts_utf8(rows[i]);
  });
}

EncodedBindSummary encode_bind_summary(const BindSummary& summary, std::span<const bind::BindingRow> rows,
                                       std::size_t room, tolv::cache::PayloadSealer* sealer) {
  using Sizes = std::pair<std::size_t, std::size_t>;  // bound, floor
  const auto [bound, unjoined_floor] = tbb::parallel_reduce(
      tbb::blocked_range<std::size_t>(0, rows.size(), 4096), Sizes{0, 0},
      [rows](const tbb::blocked_range<std::size_t>& range, Sizes sizes) {
        for (std::size_t i = range.begin(); i != range.end(); ++i) {
          sizes.first += row_json_bound(rows[i]);
          sizes.second += row_json_floor(rows[i]);
        }
        return sizes;
      },
      [](Sizes a, Sizes b) { return Sizes{a.first + b.first, a.second + b.second}; });
  std::size_t floor = unjoined_floor;
  // The first row has no comma before it.
  if (floor > 0) floor -= 1;
  if (sealer != nullptr && room != tolv::cache::kSealSize) sealer = nullptr;
  return encode_payload(summary, rows.size(), bound, floor, room, sealer,
                        [rows](std::size_t i, std::string& text) { return append_row_json(text, rows[i]); });
}

std::optional<nlohmann::json> read_payload_json(std::string_view text) {
  if (auto value = CompactReader(text).document(false)) return value;
  auto doc = tolv::check::read_strict_json(text, kPayloadDepth);
  if (!doc) return std::nullopt;
  return std::move(*doc);
}

BindingRows::BindingRows(std::vector<nlohmann::json> values) : values_(std::move(values)), count_(values_.size()) {}

BindingRows BindingRows::in_payload(std::shared_ptr<const std::vector<std::uint8_t>> payload, std::size_t begin,
                                    std::size_t end, std::size_t count, bool printed) {
  BindingRows rows;
  rows.printed_ = printed;
  rows.payload_ = std::move(payload);
  rows.begin_ = begin;
  rows.end_ = end;
  rows.count_ = count;
  return rows;
}

std::vector<nlohmann::json> BindingRows::read() const {
  const std::string_view text(reinterpret_cast<const char*>(payload_->data()) + begin_, end_ - begin_);
  // The decoder checked that this text reads; the strict reader stands behind the fast
  // one all the same.
  std::optional<json> rows = CompactReader(text).rows();
  if (!rows) {
    auto strict = tolv::check::read_strict_json(text, kPayloadDepth - 1);
    if (strict && strict->is_array()) rows = std::move(*strict);
  }
  if (!rows) return {};
  return std::move(rows->get_ref<json::array_t&>());
}

std::vector<nlohmann::json> BindingRows::values() const& { return payload_ ? read() : values_; }

std::vector<nlohmann::json> BindingRows::values() && { return payload_ ? read() : std::move(values_); }

nlohmann::json BindingRows::to_json() const { return json(values()); }

namespace {

// Everything of a payload but its rows; `root` is an object.
std::optional<BindSummary> decode_fields(const json& root) {
  // 2.0 is a float to nlohmann: only an unsigned integer is the format number.
  const json* schema = tolv::check::json_field(root, "schema");
  if (schema == nullptr || !schema->is_number_unsigned() || schema->get<std::uint64_t>() != kBindSummaryFormat) {
    return std::nullopt;
  }
  BindSummary summary;
  const json* findings = tolv::check::json_field(root, "findings");
  if (findings == nullptr || !findings->is_array()) return std::nullopt;
  summary.findings.reserve(findings->size());
  for (const json& element : *findings) {
    auto finding = decode_finding(element);
    if (!finding) return std::nullopt;
    summary.findings.push_back(std::move(*finding));
  }
  const json* subjects = tolv::check::json_field(root, "subjects");
  if (subjects == nullptr || !subjects->is_object()) return std::nullopt;
  for (auto it = subjects->begin(); it != subjects->end(); ++it) {
    if (!binding_rule(it.key()) || !it.value().is_number_unsigned()) return std::nullopt;
    summary.subjects.emplace(it.key(), it.value().get<std::uint64_t>());
  }
  const json* not_applicable = tolv::check::json_field(root, "not_applicable");
  if (not_applicable == nullptr || !not_applicable->is_object()) return std::nullopt;
  for (auto it = not_applicable->begin(); it != not_applicable->end(); ++it) {
    if (!binding_rule(it.key()) || !it.value().is_string()) return std::nullopt;
    summary.not_applicable.emplace(it.key(), it.value().get<std::string>());
  }
  return summary;
}

}  // namespace

std::optional<DeferredBindSummary> decode_bind_summary_deferred(std::shared_ptr<const std::vector<std::uint8_t>> bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  CompactReader reader(text);
  if (std::optional<json> doc = reader.document(true)) {
    const auto deferred = reader.deferred();
    if (!deferred || text[deferred->first] != '[') return std::nullopt;
    auto summary = decode_fields(*doc);
    if (!summary) return std::nullopt;
    return DeferredBindSummary{
        std::move(*summary),
        BindingRows::in_payload(std::move(bytes), deferred->first, deferred->second, reader.deferred_items(),
                                reader.deferred_printed()),
    };
  }
  auto doc = tolv::check::read_strict_json(text, kPayloadDepth);
  if (!doc || !doc->is_object()) return std::nullopt;
  auto summary = decode_fields(*doc);
  if (!summary) return std::nullopt;
  const auto rows = doc->find("bindings");
  if (rows == doc->end() || !rows->is_array()) return std::nullopt;
  return DeferredBindSummary{std::move(*summary), BindingRows(std::move(rows->get_ref<json::array_t&>()))};
}

std::optional<BindSummary> decode_bind_summary(std::span<const std::uint8_t> bytes) {
  auto decoded = decode_bind_summary_deferred(std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end()));
  if (!decoded) return std::nullopt;
  decoded->summary.bindings = std::move(decoded->rows).values();
  return std::move(decoded->summary);
}

LockContent read_lock_content(const std::filesystem::path& root) {
  const std::filesystem::path path = root / tolv::lock::lock_file_name(kProductName);
  auto read = tolv::lock::read_lock_bytes(path);
  if (!read) return LockContent{LockContent::Kind::Unreadable, read.error().display()};
  if (!*read) return LockContent{};
  return LockContent{LockContent::Kind::Present, std::move(**read)};
}

std::string digest_list_text(std::span<const std::string> items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    append_item(out, items[i]);
  }
  out += "]";
  return out;
}

std::string bind_cache_digest(std::span<const tolv::walk::WalkedFile> files, const LockContent& lock,
                              const ModelRootsConfig& roots, std::string_view ledger_dir) {
  tolv::base::Blake3 hasher;
  // The files' parts are gathered and handed to the hasher in large pieces: the same
  // bytes, without a hasher call for each short one.
  constexpr std::size_t kPiece = std::size_t{1} << 16;
  std::string piece;
  piece.reserve(kPiece + 4096);
  for (const tolv::walk::WalkedFile& file : files) {
    piece += file.path;
    piece += '\0';
    piece.append(reinterpret_cast<const char*>(file.digest.bytes.data()), file.digest.bytes.size());
    // Binding reads the bytes on disk and caches offsets into them, so a change the
    // check-in filters hide (CR LF to LF) must still miss. A walked path never starts
    // with "/", so the marker cannot be read as the next file's path.
    if (file.disk_digest) {
      piece += '/';
      piece.append(reinterpret_cast<const char*>(file.disk_digest->bytes.data()),
                   file.disk_digest->bytes.size());
    }
    if (piece.size() >= kPiece) {
      hasher.update(piece);
      piece.clear();
    }
  }
  hasher.update(piece);
  hasher.update(std::string_view("\0lock\0", 6));
  // Tagged and framed, so no lock content can read as another state.
  switch (lock.kind) {
    case LockContent::Kind::Absent: hasher.update("absent"); break;
    case LockContent::Kind::Present:
      hasher.update("present");
      hasher.update_framed(lock.text);
      break;
    case LockContent::Kind::Unreadable:
      hasher.update("unreadable");
      hasher.update_framed(lock.text);
      break;
  }
  std::string settings(1, '\0');
  settings += digest_list_text(roots.models);
  settings += "|";
  settings += digest_list_text(roots.modeled);
  settings += "|";
  settings += roots.strict ? "true" : "false";
  settings += "|";
  settings += std::to_string(roots.rename_min_tokens);
  settings += "|";
  settings += ledger_dir;
  hasher.update(settings);
  return tolv::base::to_hex(hasher.finalize());
}

std::string bind_cache_digest(const std::filesystem::path& root, std::span<const tolv::walk::WalkedFile> files,
                              const ModelRootsConfig& roots) {
  return bind_cache_digest(files, read_lock_content(root), roots, tolv::walk::ledger_dir(root));
}

tolv::cache::ArtifactKey bind_cache_key(std::string_view input_digest, std::string_view engine_key) {
  return tolv::cache::ArtifactKey{
      std::string(input_digest),
      "quorvel-bind/summary-v" + std::to_string(kBindSummaryFormat) + "/" + std::string(engine_key),
  };
}

}  // namespace quorvel::check
