/*
 * Each reader checks the node's kind and either returns the converted value or an error with an
 * empty path. The path grows as the error travels outwards, each enclosing level putting its key
 * in front. List and map readers build on the text reader and stop at the first element that
 * fails.
 */
#include "tolv/config/value_reader.hpp"

#include <limits>

#include "tolv/config/describe.hpp"
#include "tolv/toml/parse.hpp"
#include "tolv/toml/value_kind.hpp"

namespace tolv::config {

using tolv::base::fail;

// Called from the innermost key outwards: "timeout_secs" first, then "tool", gives
// `tool.timeout_secs`. It consumes the error, so call it on an rvalue.
ReadError ReadError::within_key(std::string_view key) && {
  std::string prefix = toml_key_text(key);
  path = path.empty() ? std::move(prefix) : prefix + "." + path;
  return std::move(*this);
}

std::string ReadError::text() const {
  // With no path known the message stands alone, without a final line feed.
  if (path.empty()) return message;
  return message + "\nin `" + path + "`\n";
}

std::string found_text(const toml::node& node) {
  return tolv::toml::found_text(node, tolv::toml::DateTimeAs::Text);
}

ReadError invalid_type(const toml::node& node, std::string_view expected) {
  return ReadError{tolv::toml::invalid_type(node, tolv::toml::DateTimeAs::Text, expected), {}};
}

ReadResult<std::string> read_text(const toml::node& node) {
  if (const auto* text = node.as_string()) return std::string(**text);
  // Dates and times may be written unquoted where a text is expected.
  if (tolv::toml::is_date_time(node)) return tolv::toml::date_time_text(node);
  return fail(invalid_type(node, "a string"));
}

namespace {

// A TOML integer from 0 to `max`: "invalid value" for one outside, "invalid type" for any
// other kind, both naming `name` ("u64", "u32") as what was expected.
ReadResult<std::uint64_t> read_unsigned(const toml::node& node, std::uint64_t max, std::string_view name) {
  const auto* integer = node.as_integer();
  if (integer == nullptr) return fail(invalid_type(node, name));
  const std::int64_t value = **integer;
  // The sign is tested before the cast, because -1 would turn into 18446744073709551615 and pass
  // as a u64.
  if (value < 0 || static_cast<std::uint64_t>(value) > max) {
    return fail(ReadError{tolv::toml::invalid_value(found_text(node), name), {}});
  }
  return static_cast<std::uint64_t>(value);
}

}  // namespace

ReadResult<std::uint64_t> read_u64(const toml::node& node) {
  // No TOML integer exceeds this maximum, so only negative ones are out of range.
  return read_unsigned(node, std::numeric_limits<std::uint64_t>::max(), "u64");
}

ReadResult<std::uint32_t> read_u32(const toml::node& node) {
  auto value = read_unsigned(node, std::numeric_limits<std::uint32_t>::max(), "u32");
  if (!value) return fail(std::move(value).error());
  // Loses nothing, since the value was checked against the 32-bit maximum.
  return static_cast<std::uint32_t>(*value);
}

ReadResult<bool> read_bool(const toml::node& node) {
  const auto* flag = node.as_boolean();
  if (flag == nullptr) return fail(invalid_type(node, "a boolean"));
  return **flag;
}

ReadResult<std::vector<std::string>> read_text_list(const toml::node& node) {
  const auto* array = node.as_array();
  if (array == nullptr) return fail(invalid_type(node, "a sequence"));
  std::vector<std::string> out;
  out.reserve(array->size());
  // Positions in the array add nothing to the key path.
  for (const toml::node& element : *array) {
    auto text = read_text(element);
    // The element's error goes up unchanged, so the caller's key names the whole list.
    if (!text) return fail(std::move(text).error());
    out.push_back(std::move(*text));
  }
  return out;
}

ReadResult<std::map<std::string, std::string>> read_text_map(const toml::node& node) {
  const auto* table = node.as_table();
  if (table == nullptr) return fail(invalid_type(node, "a map"));
  std::map<std::string, std::string> out;
  for (const auto& [key, value] : *table) {
    auto text = read_text(value);
    // Adds the entry's key, so the error points at the entry and not just at the table.
    if (!text) return fail(std::move(text).error().within_key(key.str()));
    out.emplace(std::string(key.str()), std::move(*text));
  }
  return out;
}

}  // namespace tolv::config
