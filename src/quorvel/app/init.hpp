// The `init` verb: writes every configuration knob missing from `quorvel.toml`, seeds
// `design/model.qvrl` when the repository has no model file, and makes git ignore the
// state directory. Safe to repeat: a run that changes nothing says so (`already`).
// Every file is written atomically, never through a link leading out of the repository.
#pragma once

#include "tolv/cli/args.hpp"
#include "tolv/cli/verb.hpp"

namespace quorvel::app {

inline constexpr const char* kSeedModelPath = "design/model.qvrl";
inline constexpr const char* kSeedModelText = "quorvel = \"2\";\nmodule model;\n";

tolv::cli::VerbResult run_init(const tolv::cli::ArgMatches& args, const tolv::cli::GlobalOptions& globals);

}  // namespace quorvel::app
