// tolv-check: the engine's one strict JSON reader, for cached payloads and tool output.
//
// `read_strict_json` parses one whole JSON text (white space may follow it, nothing
// else) into a value, refusing what a lenient reader would let pass: a key repeated in
// one object, and nesting deeper than a bound the caller fixes from the shape it
// expects. The parser is iterative, so no input controls the stack depth; syntax errors
// carry their line and column. The typed helpers below read a value as the record the
// caller expects and fail with a text naming what was found and what was expected.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tolv/base/result.hpp"

namespace tolv::check {

struct JsonReadError {
  std::string message;
  // 1-based position of a syntax error; 0 when the error is not tied to one token.
  std::uint64_t line = 0;
  std::uint64_t column = 0;

  // The message, then " at line {line} column {column}" when the position is known.
  std::string display() const;
};

base::Result<nlohmann::json, JsonReadError> read_strict_json(std::string_view text, std::size_t max_depth);

// What a value is, in the words of the read errors: `string "x"`, "integer `5`",
// "floating point `1.5`", "boolean `true`", "null", "sequence", "map".
std::string json_unexpected(const nlohmann::json& value);
// "invalid type: {found}, expected {expected}".
JsonReadError json_invalid_type(const nlohmann::json& value, std::string_view expected);

// A field of an object that the record's reader requires or allows.
const nlohmann::json* json_field(const nlohmann::json& object, std::string_view key);
// The required field, or "missing field `{key}`".
base::Result<const nlohmann::json*, JsonReadError> json_required(const nlohmann::json& object, std::string_view key);

base::Result<std::string, JsonReadError> json_string(const nlohmann::json& value, std::string_view expected = "a string");
// A non-negative integer that fits 32 bits, else "invalid value: integer `n`, expected u32".
base::Result<std::uint32_t, JsonReadError> json_u32(const nlohmann::json& value);

}  // namespace tolv::check
