// The `fmt` verb: every walked model file in canonical form, or with `--check` a failed
// gate naming the files that would change or cannot be checked. Damaged files (not text,
// no version header, a hole) are never touched; rewrites are atomic.
#pragma once

#include "tolv/cli/args.hpp"
#include "tolv/cli/verb.hpp"

namespace quorvel::app {

tolv::cli::VerbResult run_fmt_verb(const tolv::cli::ArgMatches& args, const tolv::cli::GlobalOptions& globals);

}  // namespace quorvel::app
