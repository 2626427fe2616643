// The `ack` verb: records the digests of chosen flows, contracts and symbols in
// `quorvel.lock` and commits the file on the current branch.
//
// The planning is the binder's (`plan_ack`); this verb stamps the request with the actor
// and the command's pinned time, decides whether anything has to be written, renders the
// lock and records it. Inside git the lock is committed by compare-and-swap on the branch
// HEAD names, planned on the bytes the planner loaded and re-planned on the tip's lock
// when another writer moved the branch, so no acknowledgement is dropped; every checkout
// of the branch is brought along. Outside git the file is replaced atomically under an
// exclusive lock on the root directory. Nothing is written before the plan is complete,
// and nothing at all under `--dry-run`.
#pragma once

#include "tolv/cli/args.hpp"
#include "tolv/cli/verb.hpp"

namespace quorvel::app {

tolv::cli::VerbResult run_ack_verb(const tolv::cli::ArgMatches& args,
                                   const tolv::cli::GlobalOptions& globals);

}  // namespace quorvel::app
