// tolv-directives: the static verb table of comment directives and the [directives]
// configuration table.
//
// Every verb the system knows is one `DirectiveDef` (namespace, verb, summary, argument
// shapes) registered at start-up with its validator as a `DirectiveEntry`: seventeen
// verbs of the sibling product's namespace `nerl` and the product's own `quorvel:binds`.
// The namespace `vesko` is honoured by default but declares no verbs. Which namespaces a
// repository honours is the `namespaces` knob of `[directives]` in `quorvel.toml`.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <toml++/toml.h>

#include "tolv/base/startup_registry.hpp"
#include "tolv/config/describe.hpp"
#include "tolv/config/load.hpp"
#include "tolv/directives/args.hpp"

namespace tolv::directives {

struct DirectiveDef {
  std::string_view ns{};  // the namespace word
  std::string_view verb{};
  std::string_view summary{};
  std::span<const ArgSpec> args{};  // in writing order, positional ones first
};

struct DirectiveEntry {
  DirectiveDef definition;
  Validator validate = nullptr;
};

using DirectiveRegistration = base::Registration<DirectiveEntry>;

// Every registered entry ordered by namespace bytes, then verb bytes; a fresh list on
// every call.
std::vector<const DirectiveEntry*> directive_definitions();

// "nerl", "quorvel", "vesko".
std::vector<std::string> default_namespaces();

// The description of the [directives] table, registered as its configuration table.
config::TableDescription describe_directives_table();

// The [directives] table of the product file.
struct DirectivesConfig {
  std::vector<std::string> namespaces = default_namespaces();

  static config::TableDescription describe() { return describe_directives_table(); }
  config::ReadResult<void> read_entries(const toml::table& entries);
};

// Loads [directives] from `<product>.toml` under `root`, defaults where absent.
config::ConfigResult<DirectivesConfig> load_directives_config(const std::filesystem::path& root,
                                                              std::string_view product);

}  // namespace tolv::directives
