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

// A reader's failure: the message and the keys from the table down to where it arose
// (`tool.timeout_secs`); array positions add nothing.
struct ReadError {
  std::string message;
  std::string path;

  // Prefixes the location with a key.
  ReadError within_key(std::string_view key) &&;
  // The message, then a line feed, "in `{path}`" and a line feed when the path is known.
  std::string text() const;
};

template <class T>
using ReadResult = tolv::base::Result<T, ReadError>;

// What a value is, for messages: `string "yes"`, "integer `-1`", "sequence", "map"; a
// date or time as the string of its TOML text.
std::string found_text(const toml::node& node);
// "invalid type: {found}, expected {expected}"
ReadError invalid_type(const toml::node& node, std::string_view expected);

// A string; a date, time or date-time is taken as its text form.
ReadResult<std::string> read_text(const toml::node& node);
// An integer from 0 to the largest TOML integer ("… expected u64").
ReadResult<std::uint64_t> read_u64(const toml::node& node);
// An integer from 0 to 4294967295 ("… expected u32").
ReadResult<std::uint32_t> read_u32(const toml::node& node);
ReadResult<bool> read_bool(const toml::node& node);
// An array whose elements are all texts, in the order written.
ReadResult<std::vector<std::string>> read_text_list(const toml::node& node);
// A table whose values are texts.
ReadResult<std::map<std::string, std::string>> read_text_map(const toml::node& node);

}  // namespace tolv::config
