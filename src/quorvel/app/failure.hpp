// The verbs' one mapping of check and configuration errors to what the user sees. A
// configuration error is a refusal with code "E-CONFIG" (exit 3), its own text as the
// message (no "E-CHECK-CONFIG: " prefix) and a fixed remedy; an unknown `--only` family
// is a usage failure (exit 2); every other check error an internal failure (exit 4).
#pragma once

#include "tolv/check/error.hpp"
#include "tolv/cli/verb.hpp"
#include "tolv/config/config_error.hpp"

namespace quorvel::app {

inline constexpr const char* kConfigRemedy = "fix quorvel.toml as described, then rerun";

tolv::cli::VerbFailure config_failure(tolv::config::ConfigError error);
tolv::cli::VerbFailure check_error_failure(tolv::check::CheckError error);

}  // namespace quorvel::app
