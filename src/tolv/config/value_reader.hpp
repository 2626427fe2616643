// Strict readers of TOML values into knob types. A value of the wrong kind, a negative
// count or an out-of-range number is an error naming what was found and what was
// expected; no reader ever falls back on a default.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <toml++/toml.h>

#include "tolv/base/result.hpp"

namespace tolv::config {

// A reader's failure: the message and where in the table it arose (`models[1]`).
struct ReadError {
  std::string message;
  std::string path;

  // Prefixes the location with a key or an array index.
  ReadError within_key(std::string_view key) &&;
  ReadError within_index(std::size_t index) &&;
  // The message, followed by " at `path`" when the location is known.
  std::string text() const;
};

template <class T>
using ReadResult = tolv::base::Result<T, ReadError>;

// What a value is, for messages: `string "yes"`, "integer `-1`", "array", ...
std::string found_text(const toml::node& node);
// "invalid type: {found}, expected {expected}"
ReadError invalid_type(const toml::node& node, std::string_view expected);

// A string; a date, time or date-time is taken as its text form.
ReadResult<std::string> read_text(const toml::node& node);
// An integer from 0 to the largest TOML integer.
ReadResult<std::uint64_t> read_u64(const toml::node& node);
ReadResult<bool> read_bool(const toml::node& node);
// An array whose elements are all texts, in the order written.
ReadResult<std::vector<std::string>> read_text_list(const toml::node& node);
// A table whose values are texts.
ReadResult<std::map<std::string, std::string>> read_text_map(const toml::node& node);

}  // namespace tolv::config
