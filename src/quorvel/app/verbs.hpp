// The product's verbs as the shell registers them: their static descriptors, the
// arguments each adds to its subcommand, and their run and schema operations.
#pragma once

#include "tolv/cli/cli.hpp"

namespace quorvel::app {

// The shell for "quorvel" 0.532.0 with check, ack, init, doctor, fmt and
// exceptions list registered in that order.
tolv::cli::Cli build_cli();

tolv::cli::Command check_augment_args(tolv::cli::Command cmd);
tolv::cli::Command ack_augment_args(tolv::cli::Command cmd);
tolv::cli::Command fmt_augment_args(tolv::cli::Command cmd);

}  // namespace quorvel::app
