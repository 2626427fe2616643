// The quorvel program: assembles the shell with the product's verbs, runs it on the
// command line and ends the process with the exit code it returns.
#include <string>
#include <vector>

#include "verbs.hpp"

int main(int argc, char** argv) {
  const tolv::cli::Cli cli = quorvel::app::build_cli();
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return static_cast<int>(tolv::cli::cli_run(cli, args));
}
