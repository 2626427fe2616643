/*
 * Turns parsed TOML nodes into the settings structs, and describes the same settings as knobs with
 * default texts and JSON schemas. A read_entries method picks a member by key; read_into then runs
 * a reader on the value, stores the result and puts the key on a failure, and the first failure
 * ends the read. Tool entries go one level deeper, from read_tool_stages through read_tool_stage
 * to read_tool_field. Reading, writing and schemas share the text arrays at the top, whose order
 * carries meaning. Defaults come from the structs' member initialisers: readers leave absent
 * settings alone, and describe() prints a default-constructed struct.
 */
#include "tolv/check/config.hpp"

#include <array>
#include <sstream>

#include "tolv/toml/value_kind.hpp"

namespace tolv::check {
namespace {

namespace cfg = tolv::config;
using base::fail;
using cfg::KnobDescription;
using cfg::ReadError;

// The error starts with an empty second member; the callers that know a key add it with within_key
// as the error travels outwards.
ReadError read_error(std::string message) { return ReadError{std::move(message), {}}; }

// Stores what the reader returns. On failure the field keeps its former value and the error passes
// on without a key, so a caller that knows the key has to add it.
template <class T, class Reader>
ReadResult<void> assign(T& field, const toml::node& value, Reader reader) {
  auto read = reader(value);
  if (!read) return fail(std::move(read).error());
  field = std::move(*read);
  return {};
}

// The variant for members of a top-level table: a failure gains the key of the setting, outside
// any key a nested reader has already added.
template <class T, class Reader>
ReadResult<void> read_into(T& field, const toml::node& value, std::string_view key, Reader reader) {
  auto read = assign(field, value, reader);
  if (!read) return fail(std::move(read).error().within_key(key));
  return {};
}

// The position of a text is the numeric value of its FailOn enumerator: "warn" at index 2 is
// FailOn::Warn. Reading casts the index to the enumerator and writing casts back, so a reordering
// here must be matched in the enumeration.
constexpr std::array<std::string_view, 4> kFailOnTexts = {"none", "advisory", "warn", "error"};
// Runs parallel to kFailOnTexts; enum_schema pairs the two by index.
constexpr std::array<std::string_view, 4> kFailOnDescriptions = {
    "Never fail on findings.", "Fail on advisory findings and above.", "Fail on warnings and above.",
    "Fail on errors only."};
// Here the order is free, since read_unresolved_policy maps the text and not its index. Each text
// must however be one that diagnostics::parse_unresolved_policy accepts, because its result is
// dereferenced without a check.
constexpr std::array<std::string_view, 3> kUnresolvedTexts = {"required", "never", "all"};
// Same order as the ToolParser enumerators, which are cast to and from indexes of this array.
constexpr std::array<std::string_view, 3> kParserTexts = {"none", "zizmor-json-v1", "actionlint-json"};
constexpr std::array<std::string_view, 3> kParserDescriptions = {
    "No parsing: only the exit status matters (`TOOL001`).",
    "zizmor `--format json-v1`: an array of audit findings with byte spans.",
    "actionlint `-format '{{json .}}'`: an array of findings with line and column."};
// The order is a contract: an index here selects the case in read_tool_field, gives the place of a
// field in the positional form, and marks name (0) and command (1) as the required ones. A new
// field must also go into the error texts of read_tool_stage, tool_stage_schema and
// write_tool_stage.
constexpr std::array<std::string_view, 12> kToolFields = {
    "name",   "command", "args",        "timeout_secs", "fail_on_nonzero", "parser",
    "labels", "id_map",  "min_version", "max_version",  "version_args",    "optional"};

// The kind of the value inside a one-entry enumeration table, as its failure names it.
std::string_view inner_kind(const toml::node& node) {
  // read_enum handles tables and arrays before it calls this, which leaves the date, time and
  // date-time nodes for the default case.
  switch (node.type()) {
    case toml::node_type::string:
      return "string";
    case toml::node_type::integer:
      return "integer";
    case toml::node_type::floating_point:
      return "float";
    case toml::node_type::boolean:
      return "boolean";
    default:
      return "datetime";
  }
}

// A unit-only enumeration: its text, or a table of exactly one entry whose key is the
// text and whose value is an empty table or array.
template <std::size_t N>
ReadResult<std::size_t> read_enum(const toml::node& node, const std::array<std::string_view, N>& texts) {
  // Compares whole texts, case included, and yields the index: with kFailOnTexts "warn" gives 2,
  // while "Warn" is an unknown variant.
  const auto match = [&texts](std::string_view text) -> ReadResult<std::size_t> {
    for (std::size_t i = 0; i < N; ++i) {
      if (texts[i] == text) return i;
    }
    return fail(read_error(tolv::toml::unknown_variant(text, texts)));
  };
  if (const auto* text = node.as_string()) return match(**text);
  const auto* table = node.as_table();
  // Neither a text nor a table, for example an integer or an array.
  if (table == nullptr) return fail(read_error("invalid type: unit variant, expected string only"));
  if (table->empty()) return fail(read_error("wanted exactly 1 element, found 0 elements"));
  if (table->size() > 1) return fail(read_error("wanted exactly 1 element, more than 1 element"));
  // The table has exactly one entry.
  for (const auto& [key, value] : *table) {
    // The key is judged before its value, so an entry with both an unknown text and a wrong value
    // reports the unknown text.
    auto index = match(key.str());
    if (!index) return index;
    // The value carries no data and must be empty: with kFailOnTexts, { warn = {} } and { warn =
    // [] } both give 2, while { warn = "x" } fails with "expected table, found string".
    if (const auto* inner = value.as_table()) {
      if (!inner->empty()) return fail(read_error("expected empty table"));
    } else if (const auto* array = value.as_array()) {
      if (!array->empty()) return fail(read_error("expected empty array"));
    } else {
      return fail(read_error("expected table, found " + std::string(inner_kind(value))));
    }
    // Returns in the first pass, as the size checks above leave exactly one entry.
    return index;
  }
  // Not reached for a table of one entry; it gives the function a result on the path after the
  // loop.
  return fail(read_error("wanted exactly 1 element, found 0 elements"));
}

// Builds one "const" alternative per text, so a schema-aware editor can show a description for
// each value. descriptions must hold at least as many items as texts, since it is indexed by the
// positions of texts.
nlohmann::json enum_schema(std::span<const std::string_view> texts, std::span<const std::string_view> descriptions,
                           std::string_view description) {
  nlohmann::json one_of = nlohmann::json::array();
  for (std::size_t i = 0; i < texts.size(); ++i) {
    one_of.push_back({{"type", "string"}, {"const", texts[i]}, {"description", descriptions[i]}});
  }
  return {{"oneOf", std::move(one_of)}, {"description", description}};
}

// For ticket_hops, the one 32-bit setting; the 64-bit ones take cfg::uint64_schema.
nlohmann::json uint32_schema() { return {{"type", "integer"}, {"format", "uint32"}, {"minimum", 0}}; }

// definitions holds the named schemas that the knob's own schema refers to through
// cfg::ref_schema. It comes last here so that it can default to an empty object, whereas
// KnobDescription has materialize last: mind the swap when editing either list.
KnobDescription knob(std::string key, std::string description, std::string default_toml, nlohmann::json schema,
                     bool materialize, nlohmann::json definitions = nlohmann::json::object()) {
  return KnobDescription{std::move(key),    std::move(description),    std::move(default_toml),
                         std::move(schema), std::move(definitions), materialize};
}

// visit hands the lambda the node as its concrete type, whose stream operator prints TOML. The
// empty default tool list becomes [].
std::string toml_text(const toml::node& node) {
  std::ostringstream out;
  node.visit([&out](const auto& value) { out << value; });
  return out.str();
}

// The cast relies on kFailOnTexts following the order of FailOn.
ReadResult<FailOn> read_fail_on(const toml::node& node) {
  auto index = read_enum(node, kFailOnTexts);
  if (!index) return fail(std::move(index).error());
  return static_cast<FailOn>(*index);
}

// Goes from index back to text and lets the diagnostics library choose the enumerator, so this
// code does not depend on the numeric values of UnresolvedPolicy.
ReadResult<diagnostics::UnresolvedPolicy> read_unresolved_policy(const toml::node& node) {
  auto index = read_enum(node, kUnresolvedTexts);
  if (!index) return fail(std::move(index).error());
  return *diagnostics::parse_unresolved_policy(kUnresolvedTexts[*index]);
}

// A value that is present gives an engaged optional, which leaves nullopt to mean that the key was
// absent.
ReadResult<std::optional<std::string>> read_optional_text(const toml::node& node) {
  auto text = cfg::read_text(node);
  if (!text) return fail(std::move(text).error());
  return std::optional<std::string>(std::move(*text));
}

// An empty array gives an engaged, empty list, which differs from an absent key: write_tool_stage
// writes the first as an empty array and leaves the second out.
ReadResult<std::optional<std::vector<std::string>>> read_optional_text_list(const toml::node& node) {
  auto list = cfg::read_text_list(node);
  if (!list) return fail(std::move(list).error());
  return std::optional<std::vector<std::string>>(std::move(*list));
}

// Reads field `index` (declaration order) of an entry from `value`.
ReadResult<void> read_tool_field(ToolStage& stage, std::size_t index, const toml::node& value) {
  // The case numbers are indexes into kToolFields and must move with it.
  switch (index) {
    case 0:
      return assign(stage.name, value, cfg::read_text);
    case 1:
      return assign(stage.command, value, cfg::read_text);
    case 2:
      return assign(stage.args, value, cfg::read_text_list);
    case 3:
      return assign(stage.timeout_secs, value, cfg::read_u64);
    case 4:
      return assign(stage.fail_on_nonzero, value, cfg::read_bool);
    case 5:
      return assign(stage.parser, value, tool_parser_from_name);
    case 6:
      return assign(stage.labels, value, cfg::read_text_list);
    case 7:
      return assign(stage.id_map, value, cfg::read_text_map);
    case 8:
      return assign(stage.min_version, value, read_optional_text);
    case 9:
      return assign(stage.max_version, value, read_optional_text);
    case 10:
      return assign(stage.version_args, value, read_optional_text_list);
    // Index 11, optional. Both callers pass indexes below the size of kToolFields, so no other
    // index arrives here.
    default:
      return assign(stage.optional, value, cfg::read_bool);
  }
}

// The path of a field error: `{key}` in table form, nothing in positional form.
ReadResult<void> read_tool_field_at(ToolStage& stage, std::size_t index, const toml::node& value,
                                    std::optional<std::string_view> key) {
  auto read = read_tool_field(stage, index, value);
  // A success goes back unchanged, and so does a failure without a key.
  if (read || !key) return read;
  return fail(std::move(read).error().within_key(*key));
}

}  // namespace

// The value indexes the array unchecked, so it must be one of the declared enumerators.
std::string_view fail_on_text(FailOn value) { return kFailOnTexts[static_cast<std::size_t>(value)]; }

// Exact match, the inverse of fail_on_text: "error" gives FailOn::Error, while "Error" or an empty
// text gives nullopt.
std::optional<FailOn> parse_fail_on(std::string_view text) {
  for (std::size_t i = 0; i < kFailOnTexts.size(); ++i) {
    if (kFailOnTexts[i] == text) return static_cast<FailOn>(i);
  }
  return std::nullopt;
}

nlohmann::json fail_on_schema() {
  return enum_schema(kFailOnTexts, kFailOnDescriptions, "Severity at which `nerl check` fails (cli.md section 2, exit 1).");
}

std::string_view tool_parser_text(ToolParser parser) { return kParserTexts[static_cast<std::size_t>(parser)]; }

// The cast relies on kParserTexts following the order of ToolParser.
ReadResult<ToolParser> tool_parser_from_name(const toml::node& node) {
  auto index = read_enum(node, kParserTexts);
  if (!index) return fail(std::move(index).error());
  return static_cast<ToolParser>(*index);
}

nlohmann::json tool_parser_schema() {
  return enum_schema(kParserTexts, kParserDescriptions,
                     "How a tool stage's stdout becomes findings (`parser` of `[[check.tool]]`).");
}

// Starts from a default ToolStage and overwrites the fields that are given, so an entry with just
// name and command keeps the 300 second limit, fail_on_nonzero set and parser none.
ReadResult<ToolStage> read_tool_stage(const toml::node& node) {
  ToolStage stage;
  if (const auto* table = node.as_table()) {
    // These record that the key was present, whatever its text.
    bool has_name = false;
    bool has_command = false;
    // The table iterates in key order, not file order, so of several bad keys the one that sorts
    // first is reported.
    for (const auto& [key, value] : *table) {
      const std::string_view name = key.str();
      // The size of kToolFields stands for "not found"; the names are unique, so the scan needs no
      // early exit.
      std::size_t index = kToolFields.size();
      for (std::size_t i = 0; i < kToolFields.size(); ++i) {
        if (kToolFields[i] == name) index = i;
      }
      if (index == kToolFields.size()) {
        // The list of names is spelt out here and has to be kept in step with kToolFields.
        return fail(read_error("unknown field `" + std::string(name) +
                               "`, expected one of `name`, `command`, `args`, `timeout_secs`, `fail_on_nonzero`, "
                               "`parser`, `labels`, `id_map`, `min_version`, `max_version`, `version_args`, "
                               "`optional`"));
      }
      // A bad value returns before the checks for missing fields: an entry holding just command =
      // 1 fails on the type of command, not on the missing name.
      auto read = read_tool_field_at(stage, index, value, name);
      if (!read) return fail(std::move(read).error());
      has_name = has_name || index == 0;
      has_command = has_command || index == 1;
    }
    // Checked before command, so an empty table reports name.
    if (!has_name) return fail(read_error("missing field `name`"));
    if (!has_command) return fail(read_error("missing field `command`"));
    return stage;
  }
  // Positional form: element i fills field i. TOML has no null to skip a place with, so giving the
  // last field, optional, means giving all eleven before it.
  if (const auto* array = node.as_array()) {
    const std::size_t n = array->size();
    for (std::size_t i = 0; i < kToolFields.size(); ++i) {
      // The array has run out. With one element, i = 1 is command and the entry fails with
      // "invalid length 1"; with two, the loop stops at i = 2 and the other ten fields keep their
      // defaults.
      if (i >= n) {
        if (i < 2) return fail(read_error("invalid length " + std::to_string(n) + ", expected struct ToolStage with 12 elements"));
        break;
      }
      auto read = read_tool_field_at(stage, i, *array->get(i), std::nullopt);
      if (!read) return fail(std::move(read).error());
    }
    // Tested after the fields are read, so with 13 elements a bad value among the first twelve is
    // reported ahead of the excess length.
    if (n > kToolFields.size()) {
      return fail(read_error("invalid length " + std::to_string(n) + ", expected fewer elements in array"));
    }
    return stage;
  }
  return fail(read_error(tolv::toml::invalid_type(node, tolv::toml::DateTimeAs::Text, "struct ToolStage")));
}

// All or nothing: the first bad entry discards the ones already read. The error carries the key of
// the field, if there is one, but not the position of the entry in the array.
ReadResult<std::vector<ToolStage>> read_tool_stages(const toml::node& node) {
  const auto* array = node.as_array();
  if (array == nullptr) return fail(read_error(tolv::toml::invalid_type(node, tolv::toml::DateTimeAs::Text, "a sequence")));
  std::vector<ToolStage> out;
  out.reserve(array->size());
  for (const toml::node& element : *array) {
    auto stage = read_tool_stage(element);
    if (!stage) return fail(std::move(stage).error());
    out.push_back(std::move(*stage));
  }
  return out;
}

// Describes the table form of an entry. The defaults are written out by hand and must agree with
// the member initialisers of ToolStage, for instance 300 for timeout_secs; the property names must
// agree with kToolFields.
nlohmann::json tool_stage_schema() {
  // Both helpers take the schema by value, so the shared strings schema below can be used for
  // several properties without one description overwriting another.
  const auto field = [](nlohmann::json schema, const char* description) {
    schema["description"] = description;
    return schema;
  };
  const auto with_default = [](nlohmann::json schema, nlohmann::json value) {
    schema["default"] = std::move(value);
    return schema;
  };
  const nlohmann::json strings = cfg::array_schema(cfg::string_schema());
  nlohmann::json properties = {
      {"name", field(cfg::string_schema(), "Stage name shown in findings and timing; also the allowlisted program name.")},
      {"command", field(cfg::string_schema(), "The program, found on `PATH` (no path separators).")},
      {"args", with_default(field(strings, "Arguments passed without shell interpretation."), nlohmann::json::array())},
      {"timeout_secs",
       with_default(field(cfg::uint64_schema(), "Wall-clock limit in seconds before the tool is killed."), 300)},
      {"fail_on_nonzero",
       with_default(field(cfg::boolean_schema(), "When true a nonzero exit (or a timeout) is an Error finding (`TOOL001`)."),
                    true)},
      {"parser",
       with_default(field(cfg::ref_schema("ToolParser"),
                          "Output format of the tool; anything but `none` turns its findings into nerl findings."),
                    "none")},
      {"labels",
       with_default(field(strings, "Runner labels the repository defines (actionlint `runner-label` findings for these are "
                                   "dropped)."),
                    nlohmann::json::array())},
      {"id_map",
       with_default(field(cfg::map_schema(cfg::string_schema()),
                          "Tool finding id to nerl rule id overrides, merged over the parser's default map."),
                    nlohmann::json::object())},
      {"min_version",
       with_default(field({{"type", {"string", "null"}}}, "Lowest tool version (inclusive, dotted numbers) whose output is trusted."),
                    nullptr)},
      {"max_version",
       with_default(field({{"type", {"string", "null"}}}, "Highest tool version (inclusive, dotted numbers) whose output is trusted."),
                    nullptr)},
      {"version_args",
       with_default(field({{"type", {"array", "null"}}, {"items", cfg::string_schema()}},
                          "Arguments of `command` that print the tool version; defaults to the parser's flag."),
                    nullptr)},
      {"optional",
       with_default(field(cfg::boolean_schema(),
                          "When true a missing binary is a non-required Unresolved finding instead of a required one."),
                    false)},
  };
  // Mirrors the reader: name and command are required, and unknown keys are refused.
  return {{"type", "object"},
          {"properties", std::move(properties)},
          {"required", {"name", "command"}},
          {"additionalProperties", false},
          {"description", "One external tool stage: a command run after the built-in rules (`[[check.tool]]`)."}};
}

// Writes the form that read_tool_stage accepts, under the same key names. Fields at their default
// are written too, apart from the optionals that hold no value.
toml::table write_tool_stage(const ToolStage& stage) {
  const auto strings = [](const std::vector<std::string>& list) {
    toml::array out;
    for (const std::string& s : list) out.push_back(s);
    return out;
  };
  toml::table out;
  out.insert("name", stage.name);
  out.insert("command", stage.command);
  out.insert("args", strings(stage.args));
  // TOML integers are signed 64-bit; a larger count cannot have been read from TOML.
  out.insert("timeout_secs", static_cast<std::int64_t>(std::min<std::uint64_t>(stage.timeout_secs, INT64_MAX)));
  out.insert("fail_on_nonzero", stage.fail_on_nonzero);
  out.insert("parser", std::string(tool_parser_text(stage.parser)));
  out.insert("labels", strings(stage.labels));
  // An empty map is still written, as an empty table.
  toml::table id_map;
  for (const auto& [key, value] : stage.id_map) id_map.insert(key, value);
  out.insert("id_map", std::move(id_map));
  // TOML has no null, so an optional without a value is expressed by leaving its key out; reading
  // the table back then gives nullopt again.
  if (stage.min_version) out.insert("min_version", *stage.min_version);
  if (stage.max_version) out.insert("max_version", *stage.max_version);
  if (stage.version_args) out.insert("version_args", strings(*stage.version_args));
  out.insert("optional", stage.optional);
  return out;
}

toml::array write_tool_stages(const std::vector<ToolStage>& stages) {
  toml::array out;
  for (const ToolStage& stage : stages) out.push_back(write_tool_stage(stage));
  return out;
}

// Fills the default texts from a default-constructed CheckConfig, so changing a member initialiser
// changes the documented default with it.
TableDescription CheckConfig::describe() {
  const CheckConfig d;
  const nlohmann::json strings = cfg::array_schema(cfg::string_schema());
  TableDescription table;
  table.name = "check";
  table.description = "Settings of `nerl check`.";
  table.materialize = true;
  // Each knob name needs a branch of the same name in read_entries, and its schema should accept
  // what that branch reads. A knob whose schema is a reference brings the definition along; tool
  // brings two, because the ToolStage schema itself refers to ToolParser.
  table.knobs = {
      knob("fail_on", "Lowest severity that makes `nerl check` exit 1; `none` never fails.",
           cfg::default_toml_text(fail_on_text(d.fail_on)), cfg::ref_schema("FailOn"), true,
           {{"FailOn", fail_on_schema()}}),
      knob("fail_on_unresolved", "Which Unresolved findings fail the gate: `required`, `never` or `all`.",
           cfg::default_toml_text(diagnostics::unresolved_policy_text(d.fail_on_unresolved)),
           cfg::ref_schema(diagnostics::kUnresolvedPolicySchemaName), true,
           {{std::string(diagnostics::kUnresolvedPolicySchemaName), diagnostics::unresolved_policy_schema()}}),
      knob("exclude", "Glob patterns of paths no rule inspects.", cfg::default_toml_text(d.exclude), strings, false),
      knob("size_cap", "Files larger than this many bytes are skipped.", cfg::default_toml_text(d.size_cap),
           cfg::uint64_schema(), false),
      knob("ticket_hops", "Hops of dependents (callers, via the symbol graph) added to a `--ticket` run.",
           cfg::default_toml_text(std::uint64_t{d.ticket_hops}), uint32_schema(), false),
      knob("telemetry", "Append one JSON line per run to `.nerl/telemetry.jsonl`.", cfg::default_toml_text(d.telemetry),
           cfg::boolean_schema(), false),
      knob("fix_requires_scope", "Refuse `--fix` unless `--ticket` scopes the run.",
           cfg::default_toml_text(d.fix_requires_scope), cfg::boolean_schema(), false),
      knob("base", "Ref the diff of a `--ticket` run (SCOPE001, TICK002) is taken against.",
           cfg::default_toml_text(d.base), cfg::string_schema(), true),
      knob("tool", "External tool stages run after the built-in rules, outside the time budget.",
           toml_text(write_tool_stages(d.tool)), cfg::array_schema(cfg::ref_schema("ToolStage")), false,
           {{"ToolStage", tool_stage_schema()}, {"ToolParser", tool_parser_schema()}}),
      knob("sibling_timeout_secs",
           "Wall-clock bound in seconds of one sibling `check --json` run (sibling-contract.md section 7).",
           cfg::default_toml_text(d.sibling_timeout_secs), cfg::uint64_schema(), true),
      knob("require_siblings", "When true an unusable configured sibling is a required Unresolved (`SIB001`).",
           cfg::default_toml_text(d.require_siblings), cfg::boolean_schema(), true),
      knob("process_spawners",
           "Crates (directories under `crates/`) allowed to spawn processes; empty turns `PROC001` off.",
           cfg::default_toml_text(d.process_spawners), strings, false),
      knob("output_cap_bytes", "Bytes a sibling or tool may print on one stream before it is killed (default 64 MiB).",
           cfg::default_toml_text(d.output_cap_bytes), cfg::uint64_schema(), false),
  };
  return table;
}

// Overwrites members in place and stops at the first failure, so settings read before the bad one
// stay changed. Members whose key is absent keep their value.
ReadResult<void> CheckConfig::read_entries(const toml::table& entries) {
  // Entries come in byte order of their keys: the first bad value in that order is reported.
  for (const auto& [key, value] : entries) {
    const std::string_view name = key.str();
    // Starts out as success. A key that matches no branch leaves it so and is passed over here
    // without an error.
    ReadResult<void> read;
    if (name == "fail_on") {
      read = read_into(fail_on, value, name, read_fail_on);
    } else if (name == "fail_on_unresolved") {
      read = read_into(fail_on_unresolved, value, name, read_unresolved_policy);
    } else if (name == "exclude") {
      read = read_into(exclude, value, name, cfg::read_text_list);
    } else if (name == "size_cap") {
      read = read_into(size_cap, value, name, cfg::read_u64);
    } else if (name == "ticket_hops") {
      read = read_into(ticket_hops, value, name, cfg::read_u32);
    } else if (name == "telemetry") {
      read = read_into(telemetry, value, name, cfg::read_bool);
    } else if (name == "fix_requires_scope") {
      read = read_into(fix_requires_scope, value, name, cfg::read_bool);
    } else if (name == "base") {
      read = read_into(base, value, name, cfg::read_text);
    } else if (name == "tool") {
      read = read_into(tool, value, name, read_tool_stages);
    } else if (name == "sibling_timeout_secs") {
      read = read_into(sibling_timeout_secs, value, name, cfg::read_u64);
    } else if (name == "require_siblings") {
      read = read_into(require_siblings, value, name, cfg::read_bool);
    } else if (name == "process_spawners") {
      read = read_into(process_spawners, value, name, cfg::read_text_list);
    } else if (name == "output_cap_bytes") {
      read = read_into(output_cap_bytes, value, name, cfg::read_u64);
    }
    if (!read) return read;
  }
  return {};
}

// Works as CheckConfig::describe does, with defaults taken from a fresh PerfConfig: enforcement
// off and a budget of 2000 milliseconds.
TableDescription PerfConfig::describe() {
  const PerfConfig d;
  TableDescription table;
  table.name = "perf";
  table.description = "The time budget of the built-in rules.";
  table.materialize = false;
  table.knobs = {
      knob("enforce", "Turn an exceeded budget into a Warn finding (`PERF001`).", cfg::default_toml_text(d.enforce),
           cfg::boolean_schema(), false),
      knob("budget_ms", "Milliseconds the built-in stages of a warm run may take.", cfg::default_toml_text(d.budget_ms),
           cfg::uint64_schema(), false),
  };
  return table;
}

// Follows the same rules as CheckConfig::read_entries: in-place changes, first failure returned,
// unmatched keys passed over.
ReadResult<void> PerfConfig::read_entries(const toml::table& entries) {
  for (const auto& [key, value] : entries) {
    const std::string_view name = key.str();
    ReadResult<void> read;
    if (name == "enforce") {
      read = read_into(enforce, value, name, cfg::read_bool);
    } else if (name == "budget_ms") {
      read = read_into(budget_ms, value, name, cfg::read_u64);
    }
    if (!read) return read;
  }
  return {};
}

ConfigResult<CheckConfig> load_check_config(const std::filesystem::path& root, std::string_view product) {
  return cfg::load_table<CheckConfig>(root, product);
}

ConfigResult<PerfConfig> load_perf_config(const std::filesystem::path& root, std::string_view product) {
  return cfg::load_table<PerfConfig>(root, product);
}

namespace {
// Holds the address of describe, not its result, so the entry needs no description to be built
// first. It stands above its registration because objects of one source file are initialised in
// the order of their definitions.
const cfg::ConfigTableEntry kCheckTable{&CheckConfig::describe};
// Nothing here refers to this object by name; it exists for what its construction does at program
// start.
const cfg::ConfigTableRegistration kCheckRegistration{kCheckTable};
const cfg::ConfigTableEntry kPerfTable{&PerfConfig::describe};
const cfg::ConfigTableRegistration kPerfRegistration{kPerfTable};
}  // namespace

}  // namespace tolv::check
