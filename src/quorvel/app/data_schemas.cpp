/*
 * Composes the schemas from small builders: one-line functions return schema fragments, `record`
 * joins them into an object schema from a list of `Field`, and each exported function hands its
 * record to `tolv::cli::root_schema` with a title and, where records nest, a table of definitions.
 * A name given to `ref` has to be a key of the `defs` table in the same function, since nothing
 * here checks it. The schemas are written by hand, apart from `to_json` functions such as those of
 * init and doctor, so a key renamed or made nullable there has to change here too.
 */
#include "data_schemas.hpp"

#include <string>
#include <vector>

#include "tolv/cli/schema_cmd.hpp"

namespace quorvel::app {
namespace {

using nlohmann::json;

json text() { return {{"type", "string"}}; }
json boolean() { return {{"type", "boolean"}}; }
// The "minimum" is what rules out negative numbers; "format" is by default only an annotation in
// draft 2020-12.
json count() { return {{"type", "integer"}, {"format", "uint"}, {"minimum", 0}}; }
// Lets the value be null, which is separate from `Field::optional`: that one lets the key be
// absent. Fields that use this builder here set both, so a null and a missing key are equally
// valid.
json optional_text() { return {{"type", {"string", "null"}}}; }
json list_of(json items) { return {{"type", "array"}, {"items", std::move(items)}}; }
// Equal lower and upper bounds fix the length at two, so `["a", "b"]` passes while `["a"]` and
// `["a", "b", "c"]` do not.
json text_pair() { return {{"type", "array"}, {"items", text()}, {"minItems", 2}, {"maxItems", 2}}; }
json text_map() { return {{"type", "object"}, {"additionalProperties", text()}}; }
// `ref("Step")` gives `{"$ref": "#/$defs/Step"}`, a pointer resolved from the root of the finished
// document.
json ref(const std::string& name) { return {{"$ref", "#/$defs/" + name}}; }

struct Field {
  std::string key;
  json schema;  // the boolean schema `true` for any value
  std::string description;
  // Entries written with three initializers are therefore required; a fourth `true` opts a field
  // out.
  bool optional = false;
};

// A record: its properties carry their descriptions; "required" lists every field that is
// not optional, in declaration order.
json record(const std::string& description, const std::vector<Field>& fields) {
  // Both start as explicit empty containers, so a record without fields, or with optional ones
  // alone, still yields `{}` and `[]` rather than null.
  json properties = json::object();
  json required = json::array();
  for (const auto& f : fields) {
    // A description cannot be set on a JSON boolean (`operator[]` would throw), so `true` becomes
    // the equivalent `{}`. Any boolean is replaced this way, so `true` is the only one that keeps
    // its meaning.
    json schema = f.schema.is_boolean() ? json::object() : f.schema;
    // For a `ref` field the description lands beside "$ref", which draft 2020-12 permits; drafts
    // up to 7 ignored such siblings.
    schema["description"] = f.description;
    properties[f.key] = std::move(schema);
    if (!f.optional) required.push_back(f.key);
  }
  return {{"type", "object"}, {"description", description}, {"properties", properties}, {"required", required}};
}

}  // namespace

// `commit` and `branch` are the two optional fields, so "required" holds the other six keys.
json ack_data_schema() {
  return tolv::cli::root_schema(
      record("Output of `ack`.",
             {{"acked", list_of(text()), "Symrefs and flow keys whose lock entry was added, changed or re-keyed."},
              {"renamed", list_of(text_pair()), "`[old, new]` anchors re-keyed by `--rename`."},
              {"reattested", list_of(text()), "Stale entries re-attested by a scheme migration."},
              {"dropped", list_of(text()), "Stale entries whose subject vanished, removed by the migration."},
              {"commit", optional_text(), "The commit that recorded the lock, when one was made.", true},
              {"branch", optional_text(), "The branch committed on.", true},
              {"lock_file", text(), "The lock file, repo-relative."},
              {"dry_run", boolean(), "True when nothing was written because of `--dry-run`."}}),
      "AckData");
}

json init_data_schema() {
  // Each entry is a pair starting with a string, which makes nlohmann read the outer list as an
  // object keyed by definition name instead of an array.
  json defs = {
      {"ConfigStep", record("What materializing `quorvel.toml` did.",
                            {{"path", text(), "The config file."},
                             {"added", list_of(text()), "Full dotted keys added."},
                             {"created", boolean(), "True when the file did not exist and was created."}})},
      {"Step", record("One file step of init.", {{"target", text(), "What the step touches."},
                                                 {"changed", boolean(), "True when the step changed something."}})},
  };
  // `model` and `gitignore` share the one `Step` definition, so a change to it alters both.
  return tolv::cli::root_schema(
      record("Output of `init`.",
             {{"root", text(), "Repository root initialized."},
              {"config", ref("ConfigStep"), "The materialized config file."},
              {"model", ref("Step"), "The seeded model file (unchanged when any model already exists)."},
              {"gitignore", ref("Step"), "The `.gitignore` entry."}}),
      "InitData", std::move(defs));
}

// The doctor verb writes null for an absent `compute_source`, `compute_digest` or `reason` and
// keeps the key, so these have to stay nullable as well as optional.
json doctor_data_schema() {
  json defs = {
      {"ConfigRow",
       record("State of `quorvel.toml`.",
              {{"present", boolean(), "True when `quorvel.toml` exists."},
               {"status", text(), "`ok`, or the first config error."},
               {"compute_source", optional_text(), "The product file `[compute]` is read from (`nerl` or `quorvel`).",
                true},
               {"compute_digest", optional_text(), "The `compute_digest` in force.", true},
               {"packs_enabled", list_of(text()), "Pack ids enabled in `[packs]`."},
               {"packs_unloaded", boolean(), "True when packs are enabled; they are not loaded by this build."}})},
      {"ModelRow", record("One model file.", {{"path", text(), "Repo-relative path."},
                                              {"status", text(), "`parsed`, `opaque` or `refused`."},
                                              {"reason", optional_text(), "Why, for `opaque` and `refused`.", true},
                                              {"holes", count(), "Syntax holes."}})},
      {"LanguageRow", record("One language adapter.",
                             {{"language", text(), "Language tag."},
                              {"adapter", text(), "Adapter identity (name, version, grammar)."},
                              {"fidelity", text(), "Fidelity level `F0` to `F4`."},
                              {"files", count(), "Walked files this adapter claims."},
                              {"capabilities", text_map(), "Capability atom to precision word."}})},
  };
  return tolv::cli::root_schema(
      record("Output of `doctor`.", {{"root", text(), "Repository root."},
                                     {"config", ref("ConfigRow"), "`quorvel.toml` state."},
                                     {"model", list_of(ref("ModelRow")), "Model files and how they parse."},
                                     {"languages", list_of(ref("LanguageRow")),
                                      "Every adapter with its fidelity and file count."}}),
      "DoctorData", std::move(defs));
}

// The same record is the data of a successful run and of the gate failure under `--check`, so it
// has to describe both.
json fmt_data_schema() {
  json defs = {{"Skipped", record("A file fmt would not rewrite.",
                                  {{"path", text(), "Repo-relative path."},
                                   {"reason", text(), "Why (a hole, an opaque or refused file)."}})}};
  return tolv::cli::root_schema(
      record("Output of `fmt`.",
             {{"check", boolean(), "True under `--check` (nothing was written)."},
              {"files", count(), "Files examined."},
              {"changed", list_of(text()),
               "Files whose text differs from the formatted text (rewritten unless `--check`)."},
              {"skipped", list_of(ref("Skipped")), "Files fmt refused to touch."}}),
      "FmtData", std::move(defs));
}

json exceptions_data_schema() {
  // `list_of(true)` puts the boolean schema in "items", where it may stay as it is: `record` adds
  // the description to the surrounding array schema, not to the items. No definitions are needed,
  // as the records' shape is left open.
  return tolv::cli::root_schema(
      record("Output of `exceptions list`.",
             {{"count", count(), "Number of exceptions."},
              {"exceptions", list_of(true), "The records, in the shape of the sibling document's `exceptions` array."}}),
      "ExceptionsData");
}

}  // namespace quorvel::app
