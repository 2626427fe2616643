// The shell of one product: its verbs, the argument parser's command built from them,
// and the run of one command line from parsing to the exit code.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tolv/cli/args.hpp"
#include "tolv/cli/render.hpp"
#include "tolv/cli/verb.hpp"

namespace tolv::cli {

// Consulted before a verb runs: nothing lets it run, a failure refuses it.
using Guard = std::function<std::optional<VerbFailure>(std::string_view verb_path,
                                                       const GlobalOptions&)>;

struct Cli {
  std::vector<VerbEntry> verbs;  // registration order; the built-in schema verb first
  std::string product;
  std::string version;
  Guard guard;

  // Builder style: `cli_new(...).register_verb(...).register_verb(...)`.
  Cli register_verb(VerbSpec spec, std::function<Command(Command)> augment,
                    std::function<VerbResult(const ArgMatches&, const GlobalOptions&)> run,
                    std::function<nlohmann::json()> schema) &&;
};

// A shell holding only the built-in `schema` verb.
Cli cli_new(std::string product, std::string version);

// The parser's root command. With `schema_flag` every verb argument is optional.
Command build_command(const Cli& cli, bool schema_flag);

// The output format that failures before option application are rendered in: true for
// JSON. `args` starts with the product name.
bool prescan_output_format(const std::vector<std::string>& args);
// Whether "--schema" occurs after the product name and before any "--".
bool prescan_schema_flag(const std::vector<std::string>& args);

// The verb path ("exceptions list") and the matches of the innermost subcommand.
std::pair<std::string, const ArgMatches*> verb_path_of_matches(const ArgMatches& root);

RenderedOutput usage_failure(const Cli& cli, const ParseError& error,
                             const std::vector<std::string>& args);
base::Result<GlobalOptions, VerbFailure> apply_global_options(const Cli& cli,
                                                              const ArgMatches& verb_matches);

// Everything `cli_run` does except writing: the rendered outcome of one command line
// (`args` are the process arguments after the executable path).
RenderedOutput cli_render(const Cli& cli, const std::vector<std::string>& args);
// Runs one command line, writes its output and returns the exit code.
std::uint32_t cli_run(const Cli& cli, const std::vector<std::string>& args);

// Renders a failed rule-registry validation as an internal failure of no verb, in the
// format the pre-scan of `all_args` (executable path included) finds; returns 4.
std::uint32_t report_registry_failure(const Cli& cli, std::string_view error_display,
                                      const std::vector<std::string>& all_args);

}  // namespace tolv::cli
