// The verbs' one mapping of configuration errors to what the user sees: a refusal with
// code "E-CONFIG" (exit 3), the error's own text as the message and a fixed remedy.
#pragma once

#include "tolv/cli/verb.hpp"
#include "tolv/config/config_error.hpp"

namespace quorvel::app {

inline constexpr const char* kConfigRemedy = "fix quorvel.toml as described, then rerun";

tolv::cli::VerbFailure config_failure(tolv::config::ConfigError error);

}  // namespace quorvel::app
