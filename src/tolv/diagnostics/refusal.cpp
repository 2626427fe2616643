/*
 * Maps each RefusalClass to its log name, exit code and retryable flag, and builds refusals. The
 * three mappings are separate functions, so a new class has to be considered in each of them.
 */
#include "tolv/diagnostics/refusal.hpp"

#include "tolv/log/event.hpp"

namespace tolv::diagnostics {

std::string_view refusal_class_name(RefusalClass c) {
  switch (c) {
    case RefusalClass::DomainNegative: return "DomainNegative";
    case RefusalClass::UsageError: return "UsageError";
    case RefusalClass::GuardRetryByWaiting: return "GuardRetryByWaiting";
    case RefusalClass::GuardNeedsAction: return "GuardNeedsAction";
    case RefusalClass::Timeout: return "Timeout";
    case RefusalClass::Internal: return "Internal";
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer. It is then
  // named Internal, gets exit code 4 below and counts as not retryable.
  return "Internal";
}

int refusal_class_exit_code(RefusalClass c) {
  switch (c) {
    case RefusalClass::DomainNegative: return 1;
    case RefusalClass::UsageError: return 2;
    case RefusalClass::GuardRetryByWaiting:
    case RefusalClass::GuardNeedsAction:
    case RefusalClass::Timeout: return 3;
    case RefusalClass::Internal: return 4;
  }
  return 4;
}

bool refusal_class_retryable(RefusalClass c) {
  return c == RefusalClass::GuardRetryByWaiting || c == RefusalClass::Timeout;
}

Refusal Refusal::make(std::string_view code, RefusalClass refusal_class, std::string message) {
  TOLV_DEBUG("tolv_diagnostics::refusal", "refusal built", {"code", code},
             {"class", refusal_class_name(refusal_class)});
  // The remedy and requires_human keep their defaults here; callers chain with_remedy and
  // with_requires_human to set them.
  return Refusal{.code = std::string(code), .message = std::move(message), .refusal_class = refusal_class};
}

}  // namespace tolv::diagnostics
