/*
 * Builds the verbs' failures from library errors; `check_error_failure` hands a configuration
 * error on to `config_failure`, so both entry points give the same refusal.
 */
#include "failure.hpp"

#include "tolv/diagnostics/refusal.hpp"

namespace quorvel::app {

tolv::cli::VerbFailure config_failure(tolv::config::ConfigError error) {
  auto refusal = tolv::diagnostics::Refusal::make("E-CONFIG", tolv::diagnostics::RefusalClass::GuardNeedsAction,
                                                  error.display());
  refusal.with_remedy(kConfigRemedy);
  return tolv::cli::VerbFailure::refused(std::move(refusal));
}

tolv::cli::VerbFailure check_error_failure(tolv::check::CheckError error) {
  switch (error.kind) {
    case tolv::check::CheckError::Kind::Config:
      // A `Config` error that carries no details has nothing to build a refusal from and falls
      // through to the internal failure below.
      if (error.config_error) return config_failure(std::move(*error.config_error));
      break;
    case tolv::check::CheckError::Kind::UnknownFamily:
      return tolv::cli::VerbFailure::usage(error.display());
    default:
      break;
  }
  return tolv::cli::VerbFailure::internal(error.display());
}

}  // namespace quorvel::app
