// The `exceptions list` verb: every `accept`, `defer` and `hotfix` exception of the model
// with the number of findings it suppressed, answered from a full check run with default
// options. It never evaluates the gate: findings leave its exit code at 0.
#pragma once

#include "tolv/cli/args.hpp"
#include "tolv/cli/verb.hpp"

namespace quorvel::app {

tolv::cli::VerbResult run_exceptions_list(const tolv::cli::ArgMatches& args, const tolv::cli::GlobalOptions& globals);

}  // namespace quorvel::app
