/*
 * Maps refusal classes to names, exit codes and retry flags, and builds the refusal and error-body
 * records that carry them.
 */
#include "tolv/cli/refusal.hpp"

#include "tolv/log/event.hpp"

namespace tolv::cli {

std::string_view refusal_class_name(RefusalClass c) {
  switch (c) {
    case RefusalClass::DomainNegative: return "DomainNegative";
    case RefusalClass::UsageError: return "UsageError";
    case RefusalClass::GuardRetryByWaiting: return "GuardRetryByWaiting";
    case RefusalClass::GuardNeedsAction: return "GuardNeedsAction";
    case RefusalClass::Timeout: return "Timeout";
    case RefusalClass::Internal: return "Internal";
  }
  // Reached only by a value outside the enumerators; it counts as internal here and in the exit
  // code.
  return "Internal";
}

std::uint32_t refusal_class_exit_code(RefusalClass c) {
  switch (c) {
    case RefusalClass::DomainNegative: return 1;
    case RefusalClass::UsageError: return 2;
    // Three classes share code 3, so a caller has to read `retryable` to tell waiting from acting.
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

Refusal Refusal::make(std::string code, RefusalClass c, std::string message) {
  // Logged before `code` is moved into the record.
  TOLV_DEBUG("tolv_diagnostics::refusal", "refusal built", {"code", code},
             {"class", refusal_class_name(c)});
  return Refusal{std::move(code), std::move(message), std::nullopt, false, c};
}

EnvelopeError EnvelopeError::from_refusal(const Refusal& r) {
  // `retryable` is derived from the class, not stored in the refusal, so the two cannot disagree.
  return EnvelopeError{r.code, r.message, r.remedy, refusal_class_retryable(r.refusal_class),
                       r.requires_human};
}

}  // namespace tolv::cli
