/*
 * Describes, reads, fingerprints and loads the `[compute]` knobs. `load_compute` picks the
 * configuration source and has `load_table` produce the knobs, while `read_entries` overlays the
 * keys found in a table on the values the object already holds. The digest is taken over
 * `canonical_json`, so that text decides which settings count as the same. Knob names are spelled
 * out separately in the description, the reader and both JSON forms, which have to stay in step.
 */
#include "tolv/config/compute.hpp"

#include <system_error>

#include "tolv/base/digest.hpp"
#include "tolv/config/quote.hpp"
#include "tolv/log/event.hpp"

namespace tolv::config {

using tolv::base::fail;

TableDescription ComputeKnobs::describe() {
  // The described defaults come from a default-constructed object, so they follow the type itself
  // and need no second list of values.
  const ComputeKnobs defaults;
  auto text_knob = [](std::string key, std::string description, const std::string& value) {
    return KnobDescription{std::move(key),  std::move(description),   default_toml_text(value),
                           string_schema(), nlohmann::json::object(), true};
  };
  TableDescription table;
  table.name = "compute";
  table.description =
      "The substrate `[compute]` knobs every product reads (architecture.md section 6).";
  table.materialize = true;
  table.knobs.push_back(
      text_knob("public_signatures",
                "How an unannotated public signature is treated (`warn-unresolved` or `required`).",
                defaults.public_signatures));
  table.knobs.push_back(
      text_knob("effects", "How an undeclared effect is treated.", defaults.effects));
  table.knobs.push_back(
      text_knob("dynamic_calls", "How a dynamic call is treated.", defaults.dynamic_calls));
  table.knobs.push_back(KnobDescription{"expansion_steps",
                                        "The macro and template expansion step budget.",
                                        default_toml_text(defaults.expansion_steps),
                                        uint64_schema(), nlohmann::json::object(), true});
  table.knobs.push_back(text_knob("normalization", "How an unnormalizable construct is treated.",
                                  defaults.normalization));
  table.knobs.push_back(text_knob("notebook_order",
                                  "How a notebook with an undeclared cell order is treated.",
                                  defaults.notebook_order));
  return table;
}

// Keys that match no knob are skipped without an error, and knobs absent from the table keep their
// value. The first unreadable value ends the loop with an error that carries its key, and knobs
// assigned before it stay changed.
ReadResult<void> ComputeKnobs::read_entries(const toml::table& entries) {
  for (const auto& [key, value] : entries) {
    const std::string_view name = key.str();
    std::string* text = name == "public_signatures" ? &public_signatures
                        : name == "effects"         ? &effects
                        : name == "dynamic_calls"   ? &dynamic_calls
                        : name == "normalization"   ? &normalization
                        : name == "notebook_order"  ? &notebook_order
                                                    : nullptr;
    if (text != nullptr) {
      auto read = read_text(value);
      if (!read) return fail(std::move(read).error().within_key(name));
      *text = std::move(*read);
    } else if (name == "expansion_steps") {
      auto read = read_u64(value);
      if (!read) return fail(std::move(read).error().within_key(name));
      expansion_steps = *read;
    }
  }
  return {};
}

std::string json_string(std::string_view text) { return quote_text(text, QuoteStyle::Json); }

// The digest hashes these exact bytes: keys stand in alphabetical order with no blanks, and a
// change to names, order or spacing would alter the digest of unchanged settings. A budget of 5 is
// written as a bare number, "expansion_steps":5.
std::string ComputeKnobs::canonical_json() const {
  return "{\"dynamic_calls\":" + json_string(dynamic_calls) +
         ",\"effects\":" + json_string(effects) +
         ",\"expansion_steps\":" + std::to_string(expansion_steps) +
         ",\"normalization\":" + json_string(normalization) +
         ",\"notebook_order\":" + json_string(notebook_order) +
         ",\"public_signatures\":" + json_string(public_signatures) + "}";
}

std::string ComputeKnobs::digest() const { return blake3_text_digest(canonical_json()); }

nlohmann::json ComputeKnobs::to_json_value() const {
  return nlohmann::json{
      {"public_signatures", public_signatures}, {"effects", effects},
      {"dynamic_calls", dynamic_calls},         {"expansion_steps", expansion_steps},
      {"normalization", normalization},         {"notebook_order", notebook_order}};
}

std::string blake3_text_digest(std::string_view bytes) {
  return "blake3:" + tolv::base::to_hex(tolv::base::blake3(bytes));
}

ConfigResult<LoadedCompute> load_compute(const std::filesystem::path& root,
                                         std::string_view product) {
  std::error_code ec;
  // A regular `nerl.toml` in `root` wins over `product`: with product "abc" the source is still
  // "nerl". Passing `ec` keeps a file system error from throwing; a failed check counts as no such
  // file, so `product` is used.
  const bool from_nerl = std::filesystem::is_regular_file(root / "nerl.toml", ec);
  std::string source = from_nerl ? "nerl" : std::string(product);
  auto knobs = load_table<ComputeKnobs>(root, source);
  if (!knobs) return fail(std::move(knobs).error());
  // The digest is computed only when the event is recorded.
  TOLV_DEBUG("tolv_config::compute", "compute knobs loaded", {"source", source},
             {"digest", knobs->digest()});
  // Both moves come last because the event above still reads `knobs` and `source`.
  return LoadedCompute{std::move(*knobs), std::move(source)};
}

namespace {
const ConfigTableEntry kComputeTable{&ComputeKnobs::describe};
// Must follow `kComputeTable`, so that the entry holding the address of `describe` is initialized
// before it is registered.
const ConfigTableRegistration kComputeRegistration{kComputeTable};
}  // namespace

}  // namespace tolv::config
