// tolv-diagnostics: a verb's refusal to act.
//
// A `Refusal` names why a verb declined: a stable "E-..." code, a message, an optional
// remedy (the exact corrected command, or prose for a person when `requires_human` is
// set) and a `RefusalClass`. The class alone fixes the exit code and whether the same
// command may succeed later without the caller doing anything.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolv::diagnostics {

enum class RefusalClass : std::uint8_t {
  DomainNegative = 0,       // exit 1
  UsageError = 1,           // exit 2
  GuardRetryByWaiting = 2,  // exit 3, retryable
  GuardNeedsAction = 3,     // exit 3
  Timeout = 4,              // exit 3, retryable
  Internal = 5,             // exit 4
};

// "DomainNegative", "UsageError", ...: the form written in log fields.
std::string_view refusal_class_name(RefusalClass c);
int refusal_class_exit_code(RefusalClass c);
bool refusal_class_retryable(RefusalClass c);

struct Refusal {
  std::string code;
  std::string message;
  std::optional<std::string> remedy{};
  bool requires_human = false;
  RefusalClass refusal_class = RefusalClass::Internal;

  // No remedy, requires_human false. Logs "refusal built" {code, class}.
  static Refusal make(std::string_view code, RefusalClass refusal_class, std::string message);

  // Replaces any earlier remedy.
  Refusal& with_remedy(std::string_view text) & {
    remedy = std::string(text);
    return *this;
  }
  Refusal with_remedy(std::string_view text) && {
    remedy = std::string(text);
    return std::move(*this);
  }
  Refusal with_requires_human(bool value = true) && {
    requires_human = value;
    return std::move(*this);
  }

  // "CODE: message"
  std::string display() const { return code + ": " + message; }
  int exit_code() const { return refusal_class_exit_code(refusal_class); }

  friend bool operator==(const Refusal&, const Refusal&) = default;
};

}  // namespace tolv::diagnostics
