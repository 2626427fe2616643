// The `doctor` verb: the read-only health report. Every language adapter with its
// identity, fidelity, walked files and capability words; every model file and how it
// parses; the state of `quorvel.toml`. What it reports never makes it fail: only the
// walk it rests on can.
#pragma once

#include "tolv/cli/args.hpp"
#include "tolv/cli/verb.hpp"

namespace quorvel::app {

tolv::cli::VerbResult run_doctor(const tolv::cli::ArgMatches& args, const tolv::cli::GlobalOptions& globals);

}  // namespace quorvel::app
