// The refusal and error-body records the shell renders. They stand in for the
// diagnostics component's records until that component is available; the shell uses
// only the fields and operations declared here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolv::cli {

enum class RefusalClass : std::uint8_t {
  DomainNegative,
  UsageError,
  GuardRetryByWaiting,
  GuardNeedsAction,
  Timeout,
  Internal,
};

std::string_view refusal_class_name(RefusalClass c);
std::uint32_t refusal_class_exit_code(RefusalClass c);
bool refusal_class_retryable(RefusalClass c);

struct Refusal {
  std::string code;
  std::string message;
  std::optional<std::string> remedy;
  bool requires_human = false;
  RefusalClass refusal_class = RefusalClass::Internal;

  // Logs "refusal built" {code, class} under tolv_diagnostics::refusal.
  static Refusal make(std::string code, RefusalClass c, std::string message);
  Refusal& with_remedy(std::string text) {
    remedy = std::move(text);
    return *this;
  }
  std::string display() const { return code + ": " + message; }
};

struct EnvelopeError {
  std::string code;
  std::string message;
  std::optional<std::string> remedy;
  bool retryable = false;
  bool requires_human = false;

  static EnvelopeError from_refusal(const Refusal& r);
};

}  // namespace tolv::cli
