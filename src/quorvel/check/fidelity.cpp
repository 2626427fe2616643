/*
 * Builds the report rows that tell how well model files and languages are understood. One part
 * parses a single model file and turns the outcome into a row. The other starts at
 * `fidelity_report`, which picks the language adapters that matter to the run and fills a JSON row
 * for each from its split version text, its capability words and its fidelity level. Nothing is
 * kept between calls.
 */
#include "fidelity.hpp"

#include <algorithm>

#include "quorvel/model/parse.hpp"
#include "tolv/ir/capability.hpp"
#include "tolv/symbols/registry.hpp"

namespace quorvel::check {

ModelRow model_parse_fidelity(std::string_view path, std::string_view content) {
  const model::ParsedFile parsed = model::parse_model_file(path, content);
  ModelRow row;
  row.path = std::string(path);
  // The reason is copied only for opaque and refused files. There is no default branch, so a new
  // state kind would leave `status` at its initial value until it gets a case here.
  switch (parsed.state.kind) {
    case model::ModelFileStateKind::Parsed:
      row.status = "parsed";
      break;
    case model::ModelFileStateKind::Opaque:
      row.status = "opaque";
      row.reason = parsed.state.reason;
      break;
    case model::ModelFileStateKind::Refused:
      row.status = "refused";
      row.reason = parsed.state.reason;
      break;
  }
  row.holes = parsed.num_holes;
  return row;
}

// One precision from 1 to 4 is enough for "typed": {0, 3} gives "typed", while {0, 5} and an empty
// list give "lexical".
std::string capability_level(std::string_view atom, std::string_view language) {
  const tolv::ir::AtomSupport support = tolv::ir::capability_atom_for_language(atom, language);
  switch (support.kind) {
    case tolv::ir::AtomSupport::Kind::Unknown:
      return "none";
    case tolv::ir::AtomSupport::Kind::NotApplicable:
      return "not_applicable";
    case tolv::ir::AtomSupport::Kind::Supported:
      break;
  }
  // Precisions come ascending; 1 to 4 are typed knowledge, anything else lexical.
  for (std::uint8_t p : support.precisions) {
    if (p >= 1 && p <= 4) return "typed";
  }
  return "lexical";
}

std::map<std::string, std::string> adapter_capability_words(std::string_view language) {
  std::map<std::string, std::string> words;
  for (const tolv::ir::CapabilityAtomDecl* atom : tolv::ir::capability_atoms()) {
    // The catalogue is sorted by name, the newest first among equals: keep the first.
    words.emplace(std::string(atom->name), capability_level(atom->name, language));
  }
  return words;
}

// Splits at the first "/v" and ends the version at the next slash: "tolv-symbols/v3/x" with name
// "abc" gives {"tolv-symbols/abc", "3"}. Without "/v" the whole text is the adapter, `name` is not
// appended and the version is "0".
AdapterIdentity split_adapter_identity(std::string_view identity, std::string_view name) {
  const std::size_t at = identity.find("/v");
  if (at == std::string_view::npos) return {std::string(identity), "0"};
  std::string_view rest = identity.substr(at + 2);
  const std::size_t slash = rest.find('/');
  if (slash != std::string_view::npos) rest = rest.substr(0, slash);
  std::string adapter(identity.substr(0, at));
  if (adapter == "tolv-symbols") adapter += "/" + std::string(name);
  return {std::move(adapter), std::string(rest)};
}

std::vector<nlohmann::json> fidelity_report(const std::map<std::string, std::uint64_t>& fidelity_input,
                                            const std::vector<std::string>& not_applicable_rules) {
  std::vector<const tolv::symbols::LanguageAdapter*> adapters = tolv::symbols::list_adapters();
  adapters.push_back(&tolv::symbols::opaque_adapter());
  // Keyed by language name, so the rows come out in byte order of the names whatever the adapter
  // order. If two adapters share a name the later one wins, and the opaque adapter is last.
  std::map<std::string, nlohmann::json> rows;
  for (const tolv::symbols::LanguageAdapter* adapter : adapters) {
    const std::string name(adapter->name());
    const bool model_adapter = name == "qvrl";
    // Only the presence of a language counts, so one with a count of 0 still gets a row. The
    // "qvrl" adapter is kept even when the input lacks it, since its row alone carries the rules
    // that are not applicable.
    if (!model_adapter && fidelity_input.find(name) == fidelity_input.end()) continue;
    const AdapterIdentity identity = split_adapter_identity(adapter->version(), name);
    nlohmann::json row = nlohmann::json::object();
    row["adapter"] = identity.adapter;
    row["adapter_version"] = identity.version;
    row["capabilities"] = adapter_capability_words(name);
    row["language"] = name;
    row["level"] = adapter->fidelity().text();
    row["not_applicable_rules"] = model_adapter ? nlohmann::json(not_applicable_rules) : nlohmann::json::array();
    rows.insert_or_assign(name, std::move(row));
  }
  std::vector<nlohmann::json> out;
  out.reserve(rows.size());
  for (auto& [name, row] : rows) out.push_back(std::move(row));
  return out;
}

}  // namespace quorvel::check
