// The quorvel program: fixes the heap's thresholds, assembles the shell with the product's
// verbs, validates the rule registry, runs the shell on the command line and ends the
// process with its exit code.
#include <string>
#include <vector>

#include "tolv/platform/allocator.hpp"
#include "tolv/rules/registry.hpp"
#include "verbs.hpp"

int main(int argc, char** argv) {
  tolv::platform::configure_allocator();
  const tolv::cli::Cli cli = quorvel::app::build_cli();
  // A repeated rule id or slug is a build fault: no command may run on such a registry.
  if (auto valid = tolv::rules::RuleRegistry::global().validate(); !valid) {
    return static_cast<int>(tolv::cli::report_registry_failure(
        cli, valid.error().display(), std::vector<std::string>(argv, argv + argc)));
  }
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return static_cast<int>(tolv::cli::cli_run(cli, args));
}
