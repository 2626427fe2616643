// Loading one configuration table from the product file.
//
// The file is `<product>.toml` at the repository root. A table loads from its section
// (or inline table, or dotted keys) with a default for every knob the file does not set;
// a key that names no knob fails the load with the nearest knob key as a suggestion.
// Every load reads and parses the file anew: nothing is cached between loads.
#pragma once

#include <concepts>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tolv/base/result.hpp"
#include "tolv/config/config_error.hpp"
#include "tolv/config/describe.hpp"
#include "tolv/config/value_reader.hpp"
#include "tolv/toml/parse.hpp"

namespace tolv::config {

template <class T>
using ConfigResult = tolv::base::Result<T, ConfigError>;

// The parsed file: its root table (empty when the file does not exist).
struct ConfigDocument {
  toml::table root;
  bool file_present = false;
};

// root / (product + ".toml")
std::filesystem::path config_file_path(const std::filesystem::path& root, std::string_view product);

// Reads a whole file as UTF-8 text. nullopt when it does not exist; an error text (the
// system's, or a note that the content is not UTF-8) for every other failure, a
// directory included.
tolv::base::Result<std::optional<std::string>, std::string> read_utf8_file(
    const std::filesystem::path& path);

// Parses TOML text through the guarded parse (nesting past its bound is refused before
// toml++ reads the text); the error text gives the line and column of the fault and shows
// the offending line with a caret under it.
tolv::base::Result<toml::table, std::string> parse_toml_text(std::string_view text);

// Reads and parses the configuration file: Io or Parse on failure.
ConfigResult<ConfigDocument> read_config_file(const std::filesystem::path& path);

// The value a possibly dotted table name designates, or null. Empty segments count.
const toml::node* lookup_dotted_key(const toml::table& root, std::string_view name);

// The knob key nearest to `key` (Levenshtein over Unicode scalar values), within a
// threshold of half the key's length in bytes but at least 2; among equally near knobs
// the one declared first.
std::optional<std::string> nearest_knob_key(const TableDescription& description,
                                            std::string_view key);

// Accepts a knob key of the table (byte for byte); otherwise UnknownKey.
tolv::base::Result<void, ConfigError> check_known_key(const TableDescription& description,
                                                      std::string_view key);

// Removes the entries of `entries` that hold another registered table nested in table
// `name` (a key k when some registered name is "name.k" or begins with "name.k.").
void remove_subtable_keys(std::string_view name, toml::table& entries);

// The generic steps of a table load: read the file, find the table, set nested tables
// aside and check every key (in byte order). Returns the table's entries to convert.
ConfigResult<toml::table> load_table_entries(const std::filesystem::path& root,
                                             std::string_view product,
                                             const TableDescription& description);

// A table value type: default-constructed with every knob at its default, it describes
// its table and lays the knobs present in the entries over its defaults.
template <class T>
concept ConfigTable = std::default_initializable<T> &&
    requires(T& value, const toml::table& entries) {
  { T::describe() } -> std::same_as<TableDescription>;
  { value.read_entries(entries) } -> std::same_as<ReadResult<void>>;
};

// Loads table T for `product` from the file at `root`: the complete value, or the error
// alone (never a partly loaded value).
template <ConfigTable T>
ConfigResult<T> load_table(const std::filesystem::path& root, std::string_view product) {
  TableDescription description = T::describe();
  auto entries = load_table_entries(root, product, description);
  if (!entries) return tolv::base::fail(std::move(entries).error());
  T value{};
  auto read = value.read_entries(*entries);
  if (!read) {
    return tolv::base::fail(ConfigError::invalid(description.name, read.error().text()));
  }
  return value;
}

}  // namespace tolv::config
