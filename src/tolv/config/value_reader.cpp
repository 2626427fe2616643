#include "tolv/config/value_reader.hpp"

#include <limits>
#include <sstream>

#include "tolv/config/describe.hpp"

namespace tolv::config {

using tolv::base::fail;

ReadError ReadError::within_key(std::string_view key) && {
  std::string prefix = toml_key_text(key);
  if (path.empty()) {
    path = std::move(prefix);
  } else if (path.front() == '[') {
    path = prefix + path;
  } else {
    path = prefix + "." + path;
  }
  return std::move(*this);
}

ReadError ReadError::within_index(std::size_t index) && {
  std::string prefix = "[" + std::to_string(index) + "]";
  if (path.empty() || path.front() == '[') {
    path = prefix + path;
  } else {
    path = prefix + "." + path;
  }
  return std::move(*this);
}

std::string ReadError::text() const {
  if (path.empty()) return message;
  return message + " at `" + path + "`";
}

namespace {

template <class V>
std::string printed(const V& value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

}  // namespace

std::string found_text(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::string:
      return "string " + default_toml_text(std::string_view(**node.as_string()));
    case toml::node_type::integer:
      return "integer `" + printed(**node.as_integer()) + "`";
    case toml::node_type::floating_point:
      return "float `" + printed(**node.as_floating_point()) + "`";
    case toml::node_type::boolean:
      return std::string("boolean `") + (**node.as_boolean() ? "true" : "false") + "`";
    case toml::node_type::date:
      return "date `" + printed(**node.as_date()) + "`";
    case toml::node_type::time:
      return "time `" + printed(**node.as_time()) + "`";
    case toml::node_type::date_time:
      return "date-time `" + printed(**node.as_date_time()) + "`";
    case toml::node_type::array:
      return "array";
    case toml::node_type::table:
      return "table";
    case toml::node_type::none:
      break;
  }
  return "nothing";
}

ReadError invalid_type(const toml::node& node, std::string_view expected) {
  return ReadError{"invalid type: " + found_text(node) + ", expected " + std::string(expected), {}};
}

ReadResult<std::string> read_text(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::string:
      return std::string(**node.as_string());
    case toml::node_type::date:
      return printed(**node.as_date());
    case toml::node_type::time:
      return printed(**node.as_time());
    case toml::node_type::date_time:
      return printed(**node.as_date_time());
    default:
      return fail(invalid_type(node, "a string"));
  }
}

ReadResult<std::uint64_t> read_u64(const toml::node& node) {
  const auto* integer = node.as_integer();
  if (integer == nullptr) return fail(invalid_type(node, "a non-negative integer"));
  std::int64_t value = **integer;
  if (value < 0) {
    return fail(
        ReadError{"invalid value: " + found_text(node) + ", expected a non-negative integer", {}});
  }
  return static_cast<std::uint64_t>(value);
}

ReadResult<bool> read_bool(const toml::node& node) {
  const auto* flag = node.as_boolean();
  if (flag == nullptr) return fail(invalid_type(node, "a boolean"));
  return **flag;
}

ReadResult<std::vector<std::string>> read_text_list(const toml::node& node) {
  const auto* array = node.as_array();
  if (array == nullptr) return fail(invalid_type(node, "an array of strings"));
  std::vector<std::string> out;
  out.reserve(array->size());
  for (std::size_t i = 0; i < array->size(); ++i) {
    auto text = read_text(*array->get(i));
    if (!text) return fail(std::move(text).error().within_index(i));
    out.push_back(std::move(*text));
  }
  return out;
}

ReadResult<std::map<std::string, std::string>> read_text_map(const toml::node& node) {
  const auto* table = node.as_table();
  if (table == nullptr) return fail(invalid_type(node, "a table of strings"));
  std::map<std::string, std::string> out;
  for (const auto& [key, value] : *table) {
    auto text = read_text(value);
    if (!text) return fail(std::move(text).error().within_key(key.str()));
    out.emplace(std::string(key.str()), std::move(*text));
  }
  return out;
}

}  // namespace tolv::config
