#include "failure.hpp"

#include "tolv/diagnostics/refusal.hpp"

namespace quorvel::app {

tolv::cli::VerbFailure config_failure(tolv::config::ConfigError error) {
  auto refusal = tolv::diagnostics::Refusal::make("E-CONFIG", tolv::diagnostics::RefusalClass::GuardNeedsAction,
                                                  error.display());
  refusal.with_remedy(kConfigRemedy);
  return tolv::cli::VerbFailure::refused(std::move(refusal));
}

}  // namespace quorvel::app
