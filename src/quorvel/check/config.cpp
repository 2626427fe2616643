/*
 * Turns the `[quorvel]` and `[packs]` tables into typed values and describes their knobs to the
 * configuration registry. Each config type has two halves that must stay in step: `describe` lists
 * the keys with default texts and schemas, and `read_entries` matches the same key names to
 * readers. Fields start from their member initializers and are assigned only for keys that are
 * present, so an absent key keeps its default. A reader's error gains key names on its way out,
 * innermost first. The static objects at the end register both descriptions before any table is
 * asked for by name here.
 */
#include "quorvel/check/config.hpp"

#include <string_view>

namespace quorvel::check {

using tolv::base::fail;
using tolv::config::KnobDescription;
using tolv::config::ReadError;
namespace cfg = tolv::config;

namespace {

// Both loaders pass this same name, so the two tables are looked up under one product.
constexpr const char* kProduct = "quorvel";

// `field` is assigned only after `reader` has succeeded, so a bad value leaves it as it was. The
// error is wrapped with `key` here, which is why the readers passed in do not name their own key.
template <class T, class Reader>
ReadResult<void> read_into(T& field, const toml::node& value, std::string_view key, Reader reader) {
  auto read = reader(value);
  if (!read) return fail(std::move(read).error().within_key(key));
  field = std::move(*read);
  return {};
}

// The definitions start as an empty object. A knob whose schema refers to a named definition has
// to add it to the result afterwards, as `external` does in `PacksConfig::describe`.
KnobDescription knob(std::string key, std::string description, std::string default_toml,
                     nlohmann::json schema, bool materialize) {
  return KnobDescription{std::move(key),    std::move(description),   std::move(default_toml),
                         std::move(schema), nlohmann::json::object(), materialize};
}

}  // namespace

std::vector<std::string> default_models() { return {"design/model.qvrl"}; }

// The default texts are taken from a default-constructed config, not written out a second time, so
// changing a member initializer changes the described default with it. A new knob needs an entry
// here and a branch in `read_entries`.
TableDescription ModelRootsConfig::describe() {
  const ModelRootsConfig defaults;
  TableDescription table;
  table.name = "quorvel";
  table.description =
      "The `[quorvel]` table: model roots and binding policy (qvrl-spec 3, binding.md 6).";
  table.materialize = true;
  table.knobs.push_back(knob(
      "models",
      "Root `.qvrl` files, one independent model each; only files reachable from them through\n"
      "`include` are loaded (MDL019 names the rest, MDL021 fires when none is declared).",
      cfg::default_toml_text(defaults.models), cfg::array_schema(cfg::string_schema()), true));
  table.knobs.push_back(knob(
      "modeled",
      "Selectors whose public units must have an owner (SYS005); empty turns the rule off.",
      cfg::default_toml_text(defaults.modeled), cfg::array_schema(cfg::string_schema()), false));
  table.knobs.push_back(knob("strict", "Warn rules SYS001 and SYS005 become Errors.",
                             cfg::default_toml_text(defaults.strict), cfg::boolean_schema(),
                             false));
  table.knobs.push_back(knob("rename_min_tokens",
                             "A Body with fewer tokens than this cannot be paired as a rename "
                             "(binding.md 5.4 item 3).",
                             cfg::default_toml_text(defaults.rename_min_tokens),
                             cfg::uint64_schema(), false));
  return table;
}

ReadResult<void> ModelRootsConfig::read_entries(const toml::table& entries) {
  // Entries come in byte order of their keys, so the first bad value in that order is
  // the one reported.
  for (const auto& [key, value] : entries) {
    const std::string_view name = key.str();
    // Starts in the success state. A key that matches no branch below therefore passes the check
    // and is skipped, whereas `PacksConfig::read_entries` refuses such a key.
    ReadResult<void> read;
    if (name == "models") {
      read = read_into(models, value, name, cfg::read_text_list);
    } else if (name == "modeled") {
      read = read_into(modeled, value, name, cfg::read_text_list);
    } else if (name == "strict") {
      read = read_into(strict, value, name, cfg::read_bool);
    } else if (name == "rename_min_tokens") {
      read = read_into(rename_min_tokens, value, name, cfg::read_u64);
    }
    // Fields read from earlier keys keep their new values when a later key fails, so after an
    // error the object may be partly filled.
    if (!read) return read;
  }
  return {};
}

ConfigResult<ModelRootsConfig> load_model_roots_config(const std::filesystem::path& root) {
  return cfg::load_table<ModelRootsConfig>(root, kProduct);
}

// Describes the table form that `read_external_pack` accepts: the three keys are required and no
// other is allowed. A new key has to be added here, in `to_toml` and in both forms of that reader.
nlohmann::json ExternalPack::entry_schema() {
  auto text = [](const char* description) {
    nlohmann::json schema = cfg::string_schema();
    schema["description"] = description;
    return schema;
  };
  // nlohmann turns a braced list into an object only when every item is itself a pair starting
  // with a string. The outer lists therefore become objects, while the three names after
  // `required` become an array.
  return {{"type", "object"},
          {"properties",
           {{"id", text("Pack id, `ext/NAME`.")},
            {"url", text("`https` URL the pack is fetched from.")},
            {"digest", text("The pack digest the author expects (`blake3:...`).")}}},
          {"required", {"id", "url", "digest"}},
          {"additionalProperties", false},
          {"description",
           "One `[[packs.external]]` entry (packs.md 3.4): a pack fetched once and vendored."}};
}

std::string ExternalPack::to_toml() const {
  return "{ id = " + cfg::default_toml_text(id) + ", url = " + cfg::default_toml_text(url) +
         ", digest = " + cfg::default_toml_text(digest) + " }";
}

// A table is matched by key and an array by position, in the order id, url, digest. The pack is
// returned only when all three texts were read, so a caller never sees a partly filled one.
ReadResult<ExternalPack> read_external_pack(const toml::node& node) {
  ExternalPack pack;
  if (const toml::table* table = node.as_table()) {
    // Records which keys were present, not whether their texts are non-empty: `url = ""` counts as
    // given. Index 0 is id, 1 is url and 2 is digest, the same order as `names` below.
    bool seen[3] = {false, false, false};
    for (const auto& [key, value] : *table) {
      const std::string_view name = key.str();
      std::string* field = name == "id"       ? &pack.id
                           : name == "url"    ? &pack.url
                           : name == "digest" ? &pack.digest
                                              : nullptr;
      // Checked before the value is read, so an unknown key is reported as such even when its
      // value also has the wrong type.
      if (field == nullptr) {
        return fail(ReadError{
            "unknown field `" + std::string(name) + "`, expected one of `id`, `url`, `digest`",
            {}});
      }
      auto read = cfg::read_text(value);
      if (!read) return fail(std::move(read).error().within_key(name));
      *field = std::move(*read);
      seen[field == &pack.id ? 0 : field == &pack.url ? 1 : 2] = true;
    }
    const char* names[3] = {"id", "url", "digest"};
    // Missing keys are reported in declaration order, one at a time: an entry holding only `id`
    // fails with "missing field `url`" and does not mention `digest`.
    for (int i = 0; i < 3; ++i) {
      if (!seen[i]) return fail(ReadError{std::string("missing field `") + names[i] + "`", {}});
    }
    return pack;
  }
  if (const toml::array* array = node.as_array()) {
    const std::size_t n = array->size();
    // The length is settled before any item is read, so `get(i)` below cannot return null for
    // indexes 0 to 2. Two items give "invalid length 2, expected struct ExternalPack with 3
    // elements"; four give "invalid length 4, expected fewer elements in array".
    if (n < 3) {
      return fail(ReadError{
          "invalid length " + std::to_string(n) + ", expected struct ExternalPack with 3 elements",
          {}});
    }
    if (n > 3) {
      return fail(ReadError{
          "invalid length " + std::to_string(n) + ", expected fewer elements in array", {}});
    }
    std::string* fields[3] = {&pack.id, &pack.url, &pack.digest};
    for (std::size_t i = 0; i < 3; ++i) {
      auto read = cfg::read_text(*array->get(i));
      // Unlike in the table form, no key is added, so the error does not tell which position
      // failed.
      if (!read) return fail(std::move(read).error());
      *fields[i] = std::move(*read);
    }
    return pack;
  }
  return fail(cfg::invalid_type(node, "struct ExternalPack"));
}

// An empty array gives an empty list. The index of a bad entry is not added to its error; for a
// bad `url` in a table entry the keys added are `url`, then `external` by `read_into`.
ReadResult<std::vector<ExternalPack>> read_external_packs(const toml::node& node) {
  const toml::array* array = node.as_array();
  if (array == nullptr) return fail(cfg::invalid_type(node, "a sequence"));
  std::vector<ExternalPack> out;
  for (std::size_t i = 0; i < array->size(); ++i) {
    auto pack = read_external_pack(*array->get(i));
    if (!pack) return fail(std::move(pack).error());
    out.push_back(std::move(*pack));
  }
  return out;
}

namespace {

// Outer keys are atoms and inner keys are rules. The severity texts are taken as written, with no
// check against known atoms, rules or levels. An error inside a rule table gains the atom here and
// `severity` in `read_into`.
ReadResult<std::map<std::string, std::map<std::string, std::string>>> read_severity(
    const toml::node& node) {
  const toml::table* table = node.as_table();
  if (table == nullptr) return fail(cfg::invalid_type(node, "a table of tables of strings"));
  std::map<std::string, std::map<std::string, std::string>> out;
  for (const auto& [atom, rules] : *table) {
    auto read = cfg::read_text_map(rules);
    if (!read) return fail(std::move(read).error().within_key(atom.str()));
    out.emplace(std::string(atom.str()), std::move(*read));
  }
  return out;
}

// No packs give "[]"; two give their inline tables joined by ", " within one pair of brackets.
std::string external_default_text(const std::vector<ExternalPack>& packs) {
  std::string out = "[";
  for (std::size_t i = 0; i < packs.size(); ++i) {
    if (i != 0) out += ", ";
    out += packs[i].to_toml();
  }
  return out + "]";
}

}  // namespace

TableDescription PacksConfig::describe() {
  const PacksConfig defaults;
  TableDescription table;
  table.name = "packs";
  table.description =
      "Which data packs the repository enables (packs.md 3.6). Packs are not loaded yet.";
  table.materialize = true;
  table.knobs.push_back(knob("enabled", "Enabled pack ids in load order.",
                             cfg::default_toml_text(defaults.enabled),
                             cfg::array_schema(cfg::string_schema()), true));
  table.knobs.push_back(knob("lock", "Path of the pack lock, relative to the repository root.",
                             cfg::default_toml_text(defaults.lock), cfg::string_schema(), true));
  KnobDescription external = knob("external", "External packs (`[[packs.external]]`).",
                                  external_default_text(defaults.external),
                                  cfg::array_schema(cfg::ref_schema("ExternalPack")), false);
  // The key must equal the name given to `ref_schema` above, or the reference in the schema would
  // have no definition to point at.
  external.definitions["ExternalPack"] = ExternalPack::entry_schema();
  table.knobs.push_back(std::move(external));
  table.knobs.push_back(
      knob("severity", "Repository severity overrides by atom then rule (`[packs.severity]`).",
           cfg::default_toml_text(defaults.severity),
           cfg::map_schema(cfg::map_schema(cfg::string_schema())), false));
  return table;
}

ReadResult<void> PacksConfig::read_entries(const toml::table& entries) {
  for (const auto& [key, value] : entries) {
    const std::string_view name = key.str();
    ReadResult<void> read;
    if (name == "enabled") {
      read = read_into(enabled, value, name, cfg::read_text_list);
    } else if (name == "lock") {
      read = read_into(lock, value, name, cfg::read_text);
    } else if (name == "external") {
      read = read_into(external, value, name, read_external_packs);
    } else if (name == "severity") {
      read = read_into(severity, value, name, read_severity);
    } else {
      // Returns at once, so an unknown key hides errors in keys that sort after it. The message
      // spells out the accepted keys and must be extended along with the branches above.
      return fail(ReadError{"unknown field `" + std::string(name) +
                                "`, expected one of `enabled`, `lock`, `external`, `severity`",
                            {}});
    }
    if (!read) return read;
  }
  return {};
}

ConfigResult<PacksConfig> load_packs_config(const std::filesystem::path& root) {
  return cfg::load_table<PacksConfig>(root, kProduct);
}

namespace {
// The [packs] entry is added just before its twin, [quorvel].
const cfg::ConfigTableEntry kPacksTable{&PacksConfig::describe};
// Objects in one source file are constructed from top to bottom, so each entry exists before the
// registration that takes it. Reordering these four lines would change the registration order or
// use an entry too early.
const cfg::ConfigTableRegistration kPacksRegistration{kPacksTable};
const cfg::ConfigTableEntry kQuorvelTable{&ModelRootsConfig::describe};
const cfg::ConfigTableRegistration kQuorvelRegistration{kQuorvelTable};
}  // namespace

}  // namespace quorvel::check
