/*
 * Writes defaults and keys as TOML text, builds small JSON Schema fragments and lists the
 * registered tables. Texts, list elements and keys that are not bare go through one quoting helper
 * and so share the TOML basic string form. Descriptions are built anew from the start-up registry
 * on each call; nothing is cached here.
 */
#include "tolv/config/describe.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "tolv/config/quote.hpp"

namespace tolv::config {

std::vector<const ConfigTableEntry*> registered_config_tables() {
  return tolv::base::StartupRegistry<ConfigTableEntry>::entries();
}

std::vector<TableDescription> registered_table_descriptions() {
  std::vector<TableDescription> out;
  for (const ConfigTableEntry* entry : registered_config_tables()) {
    out.push_back(entry->describe());
  }
  // Entries arrive newest first, so tables of equal name keep that order after the sort.
  std::stable_sort(
      out.begin(), out.end(),
      [](const TableDescription& a, const TableDescription& b) { return a.name < b.name; });
  return out;
}

namespace {

std::string basic_string(std::string_view text) { return quote_text(text, QuoteStyle::TomlBasic); }

bool is_bare_key(std::string_view key) {
  // all_of holds for an empty range, so without this an empty key would be written as nothing
  // instead of a quoted empty string.
  if (key.empty()) return false;
  return std::all_of(key.begin(), key.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
  });
}

}  // namespace

std::string default_toml_text(std::string_view text) { return basic_string(text); }
// Without this overload a string literal would pick the bool one, since pointer to bool is a
// standard conversion and beats the one to string_view.
std::string default_toml_text(const char* text) { return basic_string(text); }

std::string default_toml_text(std::uint64_t number) {
  // 9223372036854775807 still passes; one more ends the process.
  if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    // A table declared a default that TOML integers cannot hold: a defect of the
    // declaration, not of any input.
    std::fprintf(stderr,
                 "config default is not representable as TOML: integer %llu is out of range\n",
                 static_cast<unsigned long long>(number));
    std::abort();
  }
  return std::to_string(number);
}

std::string default_toml_text(bool flag) { return flag ? "true" : "false"; }

std::string default_toml_text(const std::vector<std::string>& list) {
  std::string out = "[";
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i != 0) out += ", ";
    out += basic_string(list[i]);
  }
  out += "]";
  return out;
}

std::string toml_key_text(std::string_view key) {
  return is_bare_key(key) ? std::string(key) : basic_string(key);
}

nlohmann::json string_schema() { return {{"type", "string"}}; }
nlohmann::json uint64_schema() {
  return {{"type", "integer"}, {"format", "uint64"}, {"minimum", 0}};
}
nlohmann::json boolean_schema() { return {{"type", "boolean"}}; }
nlohmann::json array_schema(nlohmann::json items) {
  return {{"type", "array"}, {"items", std::move(items)}};
}
nlohmann::json map_schema(nlohmann::json values) {
  return {{"type", "object"}, {"additionalProperties", std::move(values)}};
}
nlohmann::json ref_schema(std::string_view name) {
  return {{"$ref", "#/$defs/" + std::string(name)}};
}

}  // namespace tolv::config
