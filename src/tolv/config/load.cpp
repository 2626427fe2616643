/*
 * Reads the product's TOML file and hands back the checked entries of one table.
 * load_table_entries drives the rest: it reads and parses the file, walks the dotted table name,
 * drops entries that belong to nested registered tables and then checks the remaining keys against
 * the description. An absent file or table is no error and gives an empty set of entries, so the
 * defaults stand. Read and parse failures travel as plain texts and become a ConfigError where the
 * path is known.
 */
#include "tolv/config/load.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "tolv/log/event.hpp"
#include "tolv/log/utf8.hpp"

namespace tolv::config {

using tolv::base::fail;
using tolv::base::Result;

namespace {

constexpr const char* kTarget = "tolv_config::load";

// Unicode scalar values of a UTF-8 text (a stray byte counts as one value).
std::vector<char32_t> scalar_values(std::string_view text) {
  std::vector<char32_t> out;
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t code = 0;
    std::size_t len = tolv::log::decode_utf8(text, i, code);
    // A length of 0 marks bytes that do not decode; taking one byte as one value keeps the loop
    // moving forward.
    if (len == 0) {
      code = static_cast<unsigned char>(text[i]);
      len = 1;
    }
    out.push_back(code);
    i += len;
  }
  return out;
}

std::size_t levenshtein(const std::vector<char32_t>& a, const std::vector<char32_t>& b) {
  // One row stands for the whole distance matrix: before round i, row[j] is the cost of turning
  // the first i - 1 values of a into the first j of b. For `ab` against `b` the row goes 0 1, then
  // 1 1, then 2 1, so the distance is 1.
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      std::size_t above = row[j];
      std::size_t substitute = diagonal + (a[i - 1] == b[j - 1] ? 0 : 1);
      row[j] = std::min({above + 1, row[j - 1] + 1, substitute});
      // The old row[j] is the upper-left neighbour of the next column and was just overwritten,
      // hence the copy.
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

std::filesystem::path config_file_path(const std::filesystem::path& root,
                                       std::string_view product) {
  return root / (std::string(product) + ".toml");
}

Result<std::optional<std::string>, std::string> read_utf8_file(const std::filesystem::path& path) {
  // Non-blocking, so that a FIFO under the name cannot stall the open.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // Only a missing file counts as absent; a denied or otherwise failing open is an error, so
    // defaults never hide it.
    if (errno == ENOENT) return std::optional<std::string>{};
    return fail(std::string(std::strerror(errno)));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // close may change errno, so the code is saved first.
    int code = errno;
    ::close(fd);
    return fail(std::string(std::strerror(code)));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    // Devices and pipes could block or never end: only regular files are read.
    return fail(std::string(S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "not a regular file"));
  }
  std::string content;
  char buffer[65536];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      // A read broken off by a signal is tried again; the content read so far is kept.
      if (errno == EINTR) continue;
      int saved = errno;
      ::close(fd);
      return fail(std::string(std::strerror(saved)));
    }
    if (got == 0) break;
    content.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  if (!tolv::log::is_valid_utf8(content))
    return fail(std::string("the content is not valid UTF-8"));
  return std::optional<std::string>{std::move(content)};
}

Result<toml::table, std::string> parse_toml_text(std::string_view text) {
  auto parsed = tolv::toml::parse(text);
  if (!parsed) return fail(std::move(parsed).error().message);
  return std::move(*parsed);
}

// A missing file succeeds with an empty root and file_present false, while an existing empty file
// gives the same root with file_present true.
ConfigResult<ConfigDocument> read_config_file(const std::filesystem::path& path) {
  auto content = read_utf8_file(path);
  if (!content) return fail(ConfigError::io(path.string(), content.error()));
  if (!content->has_value()) {
    TOLV_DEBUG(kTarget, "config file absent; using defaults", {"file", path.string()});
    return ConfigDocument{};
  }
  auto parsed = parse_toml_text(**content);
  if (!parsed) return fail(ConfigError::parse(path.string(), parsed.error()));
  return ConfigDocument{std::move(*parsed), true};
}

// An intermediate segment must be a table, but the last may be any value, so the caller checks its
// type. `a.b` looks up `a`, then `b` in it; `a..b` looks for an empty key in between.
const toml::node* lookup_dotted_key(const toml::table& root, std::string_view name) {
  const toml::node* current = &root;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = name.find('.', start);
    std::string_view segment =
        name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    const toml::table* table = current->as_table();
    if (table == nullptr) return nullptr;
    current = table->get(segment);
    if (current == nullptr) return nullptr;
    if (dot == std::string_view::npos) return current;
    start = dot + 1;
  }
}

std::optional<std::string> nearest_knob_key(const TableDescription& description,
                                            std::string_view key) {
  // `efects` has 6 bytes, so up to 3 edits are allowed and `effects`, 1 away, qualifies. The floor
  // of 2 lets very short keys get a suggestion too.
  const std::size_t threshold = std::max<std::size_t>(key.size() / 2, 2);
  const auto wanted = scalar_values(key);
  const KnobDescription* best = nullptr;
  std::size_t best_distance = 0;
  for (const KnobDescription& knob : description.knobs) {
    std::size_t distance = levenshtein(wanted, scalar_values(knob.key));
    if (distance > threshold) continue;
    if (best == nullptr || distance < best_distance) {
      best = &knob;
      best_distance = distance;
    }
  }
  if (best == nullptr) return std::nullopt;
  return best->key;
}

Result<void, ConfigError> check_known_key(const TableDescription& description,
                                          std::string_view key) {
  for (const KnobDescription& knob : description.knobs) {
    if (knob.key == key) return {};
  }
  auto suggestion = nearest_knob_key(description, key);
  if (suggestion) {
    TOLV_WARN(kTarget, "unknown config key", {"table", description.name}, {"key", key},
              {"suggestion", *suggestion});
  } else {
    TOLV_WARN(kTarget, "unknown config key", {"table", description.name}, {"key", key});
  }
  return fail(ConfigError::unknown_key(description.name, std::string(key), std::move(suggestion)));
}

void remove_subtable_keys(std::string_view name, toml::table& entries) {
  std::vector<std::string> names;
  for (const ConfigTableEntry* entry : registered_config_tables()) {
    names.push_back(entry->describe().name);
  }
  std::vector<std::string> nested;
  for (const auto& [key, value] : entries) {
    std::string text = std::string(name) + "." + std::string(key.str());
    // With name `a` and a table registered as `a.b.c`, key `b` gives `a.b` and is set aside
    // because a dot follows; a table `a.bc` does not match it.
    bool holds_table = std::any_of(names.begin(), names.end(), [&](const std::string& n) {
      return n == text || (n.size() > text.size() && n.compare(0, text.size(), text) == 0 &&
                           n[text.size()] == '.');
    });
    if (holds_table) nested.emplace_back(key.str());
  }
  // Erasing waits until the walk is over, since it would invalidate the loop's iterator.
  for (const std::string& key : nested) entries.erase(key);
}

ConfigResult<toml::table> load_table_entries(const std::filesystem::path& root,
                                             std::string_view product,
                                             const TableDescription& description) {
  const std::filesystem::path path = config_file_path(root, product);
  auto document = read_config_file(path);
  if (!document) return fail(std::move(document).error());

  toml::table entries;
  if (const toml::node* item = lookup_dotted_key(document->root, description.name)) {
    const toml::table* table = item->as_table();
    if (table == nullptr) return fail(ConfigError::invalid(description.name, "expected a table"));
    entries = *table;
  }
  // Must come before the key check, which would reject the names of nested tables as unknown
  // knobs.
  remove_subtable_keys(description.name, entries);
  // toml::table keeps its keys in byte order, so the first unknown key in byte order
  // is the one reported.
  for (const auto& [key, value] : entries) {
    auto known = check_known_key(description, key.str());
    if (!known) return fail(std::move(known).error());
  }
  TOLV_DEBUG(kTarget, "loading config table", {"table", description.name}, {"file", path.string()},
             {"file_present", document->file_present});
  return entries;
}

}  // namespace tolv::config
