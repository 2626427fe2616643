/*
 * Adds knobs that the product file lacks by inserting text, so existing values, comments and
 * layout stay as they are. materialize_config works from two views of the same text: the parsed
 * tables tell which knobs are missing, and the scanned layout tells at which byte offsets lines
 * can go in. A table with missing knobs yields either an insertion into its existing section or a
 * new header, and all offsets refer to the text as read. The insertions are sorted and spliced in
 * one pass, then the result is parsed again, stripped of the additions and compared with the old
 * document before the file is replaced.
 */
#include "tolv/config/materialize.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <set>
#include <system_error>

#include "tolv/config/replace_file.hpp"
#include "tolv/fs/write_target.hpp"
#include "tolv/config/toml_layout.hpp"
#include "tolv/log/event.hpp"

namespace tolv::config {

using tolv::base::fail;
using Path = std::vector<std::string>;

namespace {

// Empty segments are kept, as in lookup_dotted_key: `a.b` gives two segments, `a..b` three and an
// empty name one empty segment.
Path split_name(std::string_view name) {
  Path out;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = name.find('.', start);
    if (dot == std::string_view::npos) {
      out.emplace_back(name.substr(start));
      return out;
    }
    out.emplace_back(name.substr(start, dot - start));
    start = dot + 1;
  }
}

std::string key_path_text(Path::const_iterator begin, Path::const_iterator end) {
  std::string out;
  for (auto it = begin; it != end; ++it) {
    if (!out.empty()) out += '.';
    out += toml_key_text(*it);
  }
  return out;
}

bool starts_with(const Path& path, const Path& prefix) {
  return path.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

// A table as written with a header or dotted keys; inline tables (braces) and arrays
// of tables do not count.
const toml::table* section_table(const toml::node* node) {
  if (node == nullptr) return nullptr;
  const toml::table* table = node->as_table();
  return table != nullptr && !table->is_inline() ? table : nullptr;
}

// Null when a segment is absent or not written as a section, so null alone does not tell a missing
// table from an inline one; materialize_config makes that distinction itself.
const toml::table* table_at(const toml::table& root, const Path& path) {
  const toml::table* current = &root;
  for (const std::string& segment : path) {
    current = section_table(current->get(segment));
    if (current == nullptr) return nullptr;
  }
  return current;
}

struct Insertion {
  std::size_t offset;
  // At one offset, keys for an existing table come before new tables.
  int rank;
  std::size_t sequence;
  std::string text;
};

// Knobs of all descriptions with the same path gather in one body, since TOML forbids a second
// header for a table.
struct NewTable {
  Path path;
  std::string body;
};

struct AddedKnob {
  Path table;
  std::string key;
};

// Where keys of an existing table go and how their keys are spelled.
struct Placement {
  std::size_t offset;
  // Segments written before the knob key (for a table made of dotted keys).
  Path key_prefix;
};

// The end of the last key/value line of the table's own header section (the header
// line itself when the section holds none); else the end of the last dotted key that
// defines the table inside an enclosing section. nullopt when the table has neither
// (it exists only through headers of tables nested in it).
std::optional<Placement> place_in_existing(const TomlLayout& layout, const Path& table) {
  std::optional<std::size_t> header_end;
  std::optional<std::size_t> last_own_key;
  std::optional<Placement> dotted;
  Path section;
  bool in_own = false;
  for (const LayoutLine& line : layout.lines) {
    switch (line.kind) {
      case LayoutLine::Kind::Table:
      case LayoutLine::Kind::ArrayOfTables:
        section = line.path;
        // An array of tables never counts as the table's own section, even with the same path, but
        // it still ends the section before it.
        in_own = line.kind == LayoutLine::Kind::Table && line.path == table;
        if (in_own) header_end = line.end;
        break;
      case LayoutLine::Kind::KeyValue: {
        if (in_own) {
          last_own_key = line.end;
          break;
        }
        if (section.size() >= table.size() || !starts_with(table, section)) break;
        // Inside `[a]`, the line `b.x = 1` has the full path a.b.x. For table a.b it gives the end
        // of this line and the prefix `b`, so a new key is written as `b.key`. Later matches
        // overwrite earlier ones, which leaves the last.
        Path full = section;
        full.insert(full.end(), line.path.begin(), line.path.end());
        if (full.size() > table.size() && starts_with(full, table)) {
          dotted = Placement{line.end,
                             Path(table.begin() + static_cast<long>(section.size()), table.end())};
        }
        break;
      }
      default:
        break;
    }
  }
  if (header_end) return Placement{last_own_key.value_or(*header_end), {}};
  return dotted;
}

// Removes what a planned insertion added, so the result can be compared with the
// document as read.
void remove_added(toml::table& root, const std::vector<AddedKnob>& added,
                  const std::vector<Path>& created) {
  for (const AddedKnob& knob : added) {
    toml::table* current = &root;
    for (const std::string& segment : knob.table) {
      current = current != nullptr ? current->get_as<toml::table>(segment) : nullptr;
    }
    if (current != nullptr) current->erase(knob.key);
  }
  // A parent is empty only once its created children are gone: a.b has to go before a.
  std::vector<Path> deepest_first = created;
  std::sort(deepest_first.begin(), deepest_first.end(),
            [](const Path& a, const Path& b) { return a.size() > b.size(); });
  for (const Path& path : deepest_first) {
    toml::table* parent = &root;
    for (std::size_t i = 0; i + 1 < path.size() && parent != nullptr; ++i) {
      parent = parent->get_as<toml::table>(path[i]);
    }
    if (parent == nullptr) continue;
    if (const auto* table = parent->get_as<toml::table>(path.back()); table && table->empty()) {
      parent->erase(path.back());
    }
  }
}

// The target to write: the file itself, or the file a symbolic link inside the
// repository points at. A link that leads out of the repository is refused.
}  // namespace

// A text of `one`, an empty line and `two` gives `# one`, `#` and `# two`. An empty description
// gives nothing, and a final line feed adds no extra comment line.
std::string description_comment_lines(std::string_view description, std::string_view line_ending) {
  std::string out;
  std::size_t start = 0;
  while (start < description.size()) {
    std::size_t lf = description.find('\n', start);
    std::size_t stop = lf == std::string_view::npos ? description.size() : lf;
    std::string_view line = description.substr(start, stop - start);
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    out += line.empty() ? "#" : "# ";
    out += line;
    out += line_ending;
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  return out;
}

ConfigResult<MaterializeReport> materialize_config(
    const std::filesystem::path& root, std::string_view product,
    const std::vector<const TableDescription*>& tables) {
  MaterializeReport report;
  report.path = config_file_path(root, product);
  const std::string path_text = report.path.string();

  auto content = read_utf8_file(report.path);
  if (!content) return fail(ConfigError::io(path_text, content.error()));
  const bool absent = !content->has_value();
  const std::string text = absent ? std::string() : std::move(**content);

  auto document = parse_toml_text(text);
  if (!document) return fail(ConfigError::parse(path_text, document.error()));
  auto layout = scan_toml_layout(text);
  if (!layout) {
    return fail(ConfigError::parse(path_text, "the layout of the file could not be read"));
  }
  const std::string eol(layout->line_ending());

  std::vector<Insertion> insertions;
  std::vector<NewTable> new_tables;
  std::vector<AddedKnob> added;
  std::vector<Path> created;
  std::set<std::pair<Path, std::string>> added_set;
  std::string first_table;

  for (const TableDescription* table : tables) {
    if (!table->materialize) continue;
    const Path path = split_name(table->name);
    const toml::table* existing = table_at(*document, path);

    std::vector<const KnobDescription*> missing;
    for (const KnobDescription& knob : table->knobs) {
      if (!knob.materialize) continue;
      if (existing != nullptr && existing->contains(knob.key)) continue;
      // Two descriptions may name the same table; a knob the earlier one added would otherwise be
      // written twice, which TOML refuses as a duplicate key.
      if (added_set.count({path, knob.key}) != 0) continue;
      missing.push_back(&knob);
    }
    if (missing.empty()) continue;
    if (first_table.empty()) first_table = table->name;

    // Every segment present in the file must be a table written as a section.
    const toml::table* current = &*document;
    // With `a = { x = 1 }` in the file, table a.b is refused here: braces cannot be extended by a
    // later header or key. The walk stops without error at the first absent segment, because the
    // rest can be created.
    for (std::size_t i = 0; i < path.size() && current != nullptr; ++i) {
      const toml::node* entry = current->get(path[i]);
      if (entry == nullptr) break;
      current = section_table(entry);
      if (current == nullptr) {
        return fail(ConfigError::invalid(table->name, "`" + path[i] + "` is not a table"));
      }
    }

    std::string body;
    Path key_prefix;
    std::optional<std::size_t> offset;
    // A table that exists only through nested headers gets no placement and falls through to a
    // header of its own; TOML permits `[a]` after `[a.b]`.
    if (existing != nullptr) {
      if (auto placement = place_in_existing(*layout, path)) {
        offset = placement->offset;
        key_prefix = std::move(placement->key_prefix);
      }
    }
    for (const KnobDescription* knob : missing) {
      // The default is spliced in as raw text, so it is parsed alone first. The size check catches
      // a default such as `1` followed by a line `w = 2`, which parses but sets two keys.
      auto value = parse_toml_text("v = " + knob->default_toml);
      if (!value || value->size() != 1 || !value->contains("v")) {
        std::string reason = value ? "not a single value" : value.error();
        return fail(ConfigError::invalid(
            table->name, "default of `" + knob->key + "` is not valid TOML: " + reason));
      }
      body += description_comment_lines(knob->description, eol);
      if (!key_prefix.empty()) body += key_path_text(key_prefix.begin(), key_prefix.end()) + ".";
      body += toml_key_text(knob->key) + " = " + knob->default_toml + eol;
      TOLV_INFO("tolv_config::materialize", "materialized config knob", {"table", table->name},
                {"key", knob->key}, {"default", knob->default_toml});
      added.push_back({path, knob->key});
      added_set.insert({path, knob->key});
      report.added.push_back(table->name + "." + knob->key);
    }

    if (offset) {
      insertions.push_back({*offset, 0, insertions.size(), std::move(body)});
      continue;
    }
    // A new table (or one that so far exists only through tables nested in it).
    auto same = std::find_if(new_tables.begin(), new_tables.end(),
                             [&](const NewTable& t) { return t.path == path; });
    if (same != new_tables.end()) {
      same->body += body;
      continue;
    }
    // For a.b.c with only `[a]` in the file this records a.b and a.b.c, since the new header
    // creates the level between as well. Tables the file already has, even just through nested
    // headers, are left out, so remove_added does not erase them.
    for (std::size_t i = 1; i <= path.size(); ++i) {
      Path prefix(path.begin(), path.begin() + static_cast<long>(i));
      if (table_at(*document, prefix) == nullptr &&
          std::find(created.begin(), created.end(), prefix) == created.end()) {
        created.push_back(prefix);
      }
    }
    new_tables.push_back({path, std::move(body)});
  }

  // Nothing missing means no write, and an absent file is not created.
  if (report.added.empty()) return report;

  // New tables follow the last header or key/value line, before trailing comments.
  std::size_t tables_offset = layout->content_begin;
  for (const LayoutLine& line : layout->lines) {
    if (line.kind != LayoutLine::Kind::Blank && line.kind != LayoutLine::Kind::Comment) {
      // A file of comments and blank lines alone never gets here and keeps content_begin, which
      // places new tables ahead of them.
      tables_offset = line.end;
    }
  }
  for (std::size_t i = 0; i < new_tables.size(); ++i) {
    // A blank line sets a new header apart from what is before it, except for the first one when
    // no header or key precedes it.
    const bool first_in_file = i == 0 && tables_offset == layout->content_begin;
    std::string header = first_in_file ? std::string() : eol;
    header += "[" + key_path_text(new_tables[i].path.begin(), new_tables[i].path.end()) + "]" +
              eol + new_tables[i].body;
    // Rank 1 matters when a file ends in `[a]`: new keys of a and a header `[b]` share the end
    // offset, and keys placed after `[b]` would become knobs of b.
    insertions.push_back({tables_offset, 1, insertions.size(), std::move(header)});
  }
  // The splice below needs ascending offsets; a smaller one after a larger would make the unsigned
  // length offset - copied wrap around.
  std::stable_sort(insertions.begin(), insertions.end(),
                   [](const Insertion& a, const Insertion& b) {
                     return a.offset != b.offset ? a.offset < b.offset
                            : a.rank != b.rank   ? a.rank < b.rank
                                                 : a.sequence < b.sequence;
                   });

  std::string result;
  std::size_t copied = 0;
  bool newline_fixed = false;
  for (const Insertion& insertion : insertions) {
    result.append(text, copied, insertion.offset - copied);
    copied = insertion.offset;
    // A last line without a line feed gets one before the text inserted after it.
    if (!newline_fixed && insertion.offset == text.size() && text.size() > layout->content_begin &&
        text.back() != '\n') {
      result += eol;
      newline_fixed = true;
    }
    result += insertion.text;
  }
  result.append(text, copied, std::string::npos);

  // The new text must hold exactly the old document plus the added knobs.
  auto reread = parse_toml_text(result);
  bool faithful = reread.has_value();
  if (faithful) {
    for (const AddedKnob& knob : added) {
      const toml::table* holder = table_at(*reread, knob.table);
      faithful = faithful && holder != nullptr && holder->contains(knob.key);
    }
  }
  if (faithful) {
    toml::table stripped = *reread;
    remove_added(stripped, added, created);
    // A key or value that moved, vanished or changed makes the two tables differ.
    faithful = stripped == *document;
  }
  if (!faithful) {
    return fail(ConfigError::invalid(
        first_table,
        "the missing knobs cannot be added without changing what the file already holds"));
  }

  // Resolving and writing come last, so every earlier failure leaves the file as it was. The write
  // goes to the resolved target, while errors name the configured path.
  auto target = tolv::fs::write_target(root, report.path);
  if (!target) return fail(ConfigError::io(path_text, target.error()));
  auto written = replace_file_atomically(*target, result);
  if (!written) return fail(ConfigError::io(path_text, written.error()));
  report.created = absent;
  return report;
}

ConfigResult<MaterializeReport> materialize_config(const std::filesystem::path& root,
                                                   std::string_view product,
                                                   const std::vector<TableDescription>& tables) {
  // The pointers refer into the caller's vector, which outlives the call.
  std::vector<const TableDescription*> refs;
  refs.reserve(tables.size());
  for (const TableDescription& table : tables) refs.push_back(&table);
  return materialize_config(root, product, refs);
}

}  // namespace tolv::config
