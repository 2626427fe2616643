// quorvel-check: how faithfully the product reads what it checks.
//
// `model_parse_fidelity` says how one model file parses (the row `doctor` lists);
// `capability_level` and `adapter_capability_words` turn the registered capability atoms
// into one level word per atom for a language; `fidelity_report` builds one row per
// language adapter that took part in a run, in adapter-name order. None of them fails;
// they read only the start-up catalogues of adapters and atoms.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvel::check {

struct ModelRow {
  std::string path;
  std::string status;                 // "parsed", "opaque" or "refused"
  std::optional<std::string> reason;  // the front end's reason code; none when parsed
  std::uint64_t holes = 0;

  bool operator==(const ModelRow&) const = default;
};

ModelRow model_parse_fidelity(std::string_view path, std::string_view content);

// "none", "not_applicable", "typed" or "lexical".
std::string capability_level(std::string_view atom, std::string_view language);

// Every registered atom name, in byte order, to its level word for `language`.
std::map<std::string, std::string> adapter_capability_words(std::string_view language);

// The document's `fidelity` array: one object per adapter named in `fidelity_input`
// (walked files per adapter name, "opaque" for files no adapter takes), plus the model
// file adapter "qvrl" always, whose row alone carries `not_applicable_rules`.
std::vector<nlohmann::json> fidelity_report(const std::map<std::string, std::uint64_t>& fidelity_input,
                                            const std::vector<std::string>& not_applicable_rules);

// The adapter and adapter_version texts of an identity text ("tolv-symbols/v15/…").
struct AdapterIdentity {
  std::string adapter;
  std::string version;
};
AdapterIdentity split_adapter_identity(std::string_view identity, std::string_view name);

}  // namespace quorvel::check
