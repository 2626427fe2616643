/*
 * Parses JSON through a handler that builds the value itself, so it can stop at the first thing it
 * refuses. read_strict_json feeds parser events to StrictSax, whose callbacks attach values to the
 * innermost open container and return false to end the parse. The first error is kept and returned
 * in place of the value. The json_* helpers then read fields and typed values out of the result,
 * reporting mismatches through the same error type but without a position.
 */
#include "json_reader.hpp"

#include <utility>
#include <vector>

namespace tolv::check {
namespace {

using json = nlohmann::json;

// Builds the value like nlohmann's own DOM reader, but refuses repeated keys and
// nesting past the bound, and keeps the position of a syntax error.
class StrictSax {
 public:
  explicit StrictSax(std::size_t max_depth) : max_depth_(max_depth) {}

  bool null() { return put(json(nullptr)); }
  bool boolean(bool v) { return put(json(v)); }
  bool number_integer(json::number_integer_t v) { return put(json(v)); }
  bool number_unsigned(json::number_unsigned_t v) { return put(json(v)); }
  // Only the parsed double is kept; the number's source text is dropped.
  bool number_float(json::number_float_t v, const std::string&) { return put(json(v)); }
  bool string(json::string_t& v) { return put(json(std::move(v))); }
  bool binary(json::binary_t&) { return fail("binary values are not JSON"); }

  bool start_object(std::size_t) { return open(json::object()); }
  // One pending key is enough despite nesting. In {"a":{"b":1}} the inner object is placed under a
  // when it opens, before b overwrites the key.
  bool key(json::string_t& k) {
    pending_key_ = std::move(k);
    return true;
  }
  bool end_object() {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) { return open(json::array()); }
  bool end_array() {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    if (!error_) {
      // nlohmann's message reads "[json.exception.parse_error.101] parse error at line L,
      // column C: ..."; keep the part after the position and the position itself.
      std::string text = ex.what();
      const std::size_t colon = text.find(": ", text.find("parse error"));
      error_ = JsonReadError{colon == std::string::npos ? text : text.substr(colon + 2), 0, 0};
      const auto* pe = dynamic_cast<const nlohmann::detail::parse_error*>(&ex);
      if (pe != nullptr) {
        const std::size_t at = text.find("at line ");
        if (at != std::string::npos) {
          unsigned long long line = 0, column = 0;
          // Both numbers must be read before either is stored, so a position is never half set.
          if (std::sscanf(text.c_str() + at, "at line %llu, column %llu", &line, &column) == 2) {
            error_->line = line;
            error_->column = column;
          }
        }
      }
    }
    return false;
  }

  // Moves the tree out, so it is meant to be called once, after a successful parse.
  json take() { return std::move(root_); }
  std::optional<JsonReadError>& error() { return error_; }

 private:
  bool fail(std::string message) {
    if (!error_) error_ = JsonReadError{std::move(message), 0, 0};
    return false;
  }
  // Returns where the value came to rest, or null for a repeated key. Growing an array may move
  // its elements, but only the innermost open container grows and its earlier children are already
  // closed, so the pointers in stack_ stay valid.
  json* place(json&& value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    json& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    // The object itself tells a repeated key: the first value stays and reading stops.
    auto [it, inserted] = parent.emplace(pending_key_, std::move(value));
    if (!inserted) {
      fail("duplicate field `" + pending_key_ + "`");
      return nullptr;
    }
    return &it.value();
  }
  bool put(json&& value) { return place(std::move(value)) != nullptr; }
  bool open(json&& container) {
    // Tested before the container is placed. With a bound of 2, [[1]] passes and the third bracket
    // of [[[1]]] fails; a bound of 0 admits only scalars.
    if (stack_.size() >= max_depth_) {
      return fail("nesting deeper than " + std::to_string(max_depth_) + " levels");
    }
    json* placed = place(std::move(container));
    if (placed == nullptr) return false;
    stack_.push_back(placed);
    return true;
  }

  std::size_t max_depth_;
  json root_;
  // The open containers, outermost first, as pointers into root_.
  std::vector<json*> stack_;
  std::string pending_key_;
  std::optional<JsonReadError> error_;
};

// Escapes the text as a JSON string. The replace handler substitutes invalid UTF-8, where the
// default would throw while an error message is being built.
std::string quoted_text(std::string_view s) {
  return json(std::string(s)).dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

std::string JsonReadError::display() const {
  if (line == 0) return message;
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

base::Result<json, JsonReadError> read_strict_json(std::string_view text, std::size_t max_depth) {
  StrictSax sax(max_depth);
  const bool ok = json::sax_parse(text.begin(), text.end(), &sax, json::input_format_t::json, true, true);
  // A refusal by the handler has already stored its error; the general text covers a failed parse
  // that left none.
  if (!ok || sax.error()) {
    return base::fail(sax.error() ? std::move(*sax.error()) : JsonReadError{"malformed JSON", 0, 0});
  }
  return sax.take();
}

std::string json_unexpected(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case json::value_t::string:
      return "string " + quoted_text(value.get_ref<const std::string&>());
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

JsonReadError json_invalid_type(const json& value, std::string_view expected) {
  return JsonReadError{"invalid type: " + json_unexpected(value) + ", expected " + std::string(expected), 0, 0};
}

// The pointer refers into the object and lasts only as long as that element does. A field holding
// null is found, unlike a missing one, and a value that is not an object gives nullptr.
const json* json_field(const json& object, std::string_view key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Checks presence only: a null field passes, and its type is left to the typed helpers.
base::Result<const json*, JsonReadError> json_required(const json& object, std::string_view key) {
  const json* field = json_field(object, key);
  if (field == nullptr) return base::fail(JsonReadError{"missing field `" + std::string(key) + "`", 0, 0});
  return field;
}

base::Result<std::string, JsonReadError> json_string(const json& value, std::string_view expected) {
  if (!value.is_string()) return base::fail(json_invalid_type(value, expected));
  return value.get<std::string>();
}

// The parser stores non-negative integers as unsigned, so 4294967295 is accepted.
base::Result<std::uint32_t, JsonReadError> json_u32(const json& value) {
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n <= 0xffffffffu) return static_cast<std::uint32_t>(n);
  }
  // This test is true for signed and unsigned integers alike, so both 4294967296 and -1 are
  // reported as invalid values. 1.0 or a string falls through to the type error.
  if (value.is_number_integer()) {
    return base::fail(JsonReadError{"invalid value: integer `" + value.dump() + "`, expected u32", 0, 0});
  }
  return base::fail(json_invalid_type(value, "u32"));
}

}  // namespace tolv::check
