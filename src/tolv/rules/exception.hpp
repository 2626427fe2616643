// tolv-rules: suppressing findings by the model's exceptions.
//
// An exception excuses the findings of one rule in one file, or in one byte range of it.
// When several exceptions cover a finding the tightest range wins (no range counts as
// the widest), ties going to the earlier exception; a finding without a span is never
// suppressed. The matcher knows nothing of the model: whoever builds the `RuleException`
// list decides what each covers. Paths and rule ids compare byte for byte.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tolv/rules/finding.hpp"
#include "tolv/text/file.hpp"

namespace tolv::rules {

enum class ExceptionKind : std::uint8_t { Accept, Defer, Hotfix, Baseline };

// "Accept", "Defer", "Hotfix", "Baseline"
std::string_view exception_kind_name(ExceptionKind kind);

// A byte range of an exception; both ends are inclusive bounds on a finding's span.
struct ExceptionRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  friend bool operator==(const ExceptionRange&, const ExceptionRange&) = default;
};

struct RuleException {
  std::string rule{};
  std::string path{};
  std::optional<ExceptionRange> range{};  // absent: the whole file
  ExceptionKind kind = ExceptionKind::Accept;
  std::string because{};
  std::optional<std::string> ticket{};
  std::optional<std::string> until{};

  // end - start; the largest u64 for an exception without a range. (A malformed range
  // with end before start counts as width 0 but encloses nothing.)
  std::uint64_t range_width() const;
  friend bool operator==(const RuleException&, const RuleException&) = default;
};

struct SuppressedFinding {
  Finding finding;
  std::string rule{};
  std::string because{};
  std::optional<std::string> ticket{};
  std::optional<std::string> until{};
  ExceptionKind kind = ExceptionKind::Accept;
  // The suppressing exception's position in the list given, for callers that keep data
  // beside each exception.
  std::size_t exception_index = 0;
  friend bool operator==(const SuppressedFinding&, const SuppressedFinding&) = default;
};

struct ExceptionOutcome {
  std::vector<Finding> kept{};                 // input order
  std::vector<SuppressedFinding> suppressed{};  // input order
};

// Whether `exception` covers `finding` (same rule and path, range enclosing the span).
bool exception_covers(const RuleException& exception, const Finding& finding, const text::FileTable& files);

// The exception that suppresses `finding`, or nullptr. Callers that keep data beside
// each exception recover its position as the pointer minus `exceptions.data()`.
const RuleException* tightest_exception(const Finding& finding, std::span<const RuleException> exceptions,
                                        const text::FileTable& files);

// Splits `findings` into kept and suppressed, moving each finding into one of them.
ExceptionOutcome apply_exceptions(std::vector<Finding> findings, std::span<const RuleException> exceptions,
                                  const text::FileTable& files);

}  // namespace tolv::rules
