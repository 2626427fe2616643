// tolv-rules: why an Unresolved finding is required to fail the gate.
//
// A `RequiredReason` rides on a finding that no rule could decide but that must not pass
// silently: a missing sibling product, an opaque needing an annotation, a must-measure
// rule that examined nothing, a rule that could not run, a tool stage without evidence.
// In JSON it is an object whose first key "kind" names the variant, followed by the
// variant's fields in declaration order.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include <nlohmann/json_fwd.hpp>

namespace tolv::rules {

struct SiblingMissing {
  std::string product{};
  friend bool operator==(const SiblingMissing&, const SiblingMissing&) = default;
};
struct AnnotationRequired {
  std::string code{};
  bool public_surface = false;
  friend bool operator==(const AnnotationRequired&, const AnnotationRequired&) = default;
};
struct ZeroSubjects {
  std::string rule{};
  friend bool operator==(const ZeroSubjects&, const ZeroSubjects&) = default;
};
struct EvaluationFailed {
  std::string rule{};
  std::string error{};
  friend bool operator==(const EvaluationFailed&, const EvaluationFailed&) = default;
};
struct ToolFailed {
  std::string stage{};
  friend bool operator==(const ToolFailed&, const ToolFailed&) = default;
};

class RequiredReason {
 public:
  using Variant =
      std::variant<SiblingMissing, AnnotationRequired, ZeroSubjects, EvaluationFailed, ToolFailed>;

  template <class T>
    requires std::is_constructible_v<Variant, T&&>
  RequiredReason(T&& value) : value_(std::forward<T>(value)) {}
  static RequiredReason sibling_missing(std::string product) { return SiblingMissing{std::move(product)}; }
  static RequiredReason annotation_required(std::string code, bool public_surface) {
    return AnnotationRequired{std::move(code), public_surface};
  }
  static RequiredReason zero_subjects(std::string rule) { return ZeroSubjects{std::move(rule)}; }
  static RequiredReason evaluation_failed(std::string rule, std::string error) {
    return EvaluationFailed{std::move(rule), std::move(error)};
  }
  static RequiredReason tool_failed(std::string stage) { return ToolFailed{std::move(stage)}; }

  const Variant& value() const { return value_; }
  // "sibling_missing", "annotation_required", "zero_subjects", "evaluation_failed",
  // "tool_failed"
  std::string_view kind() const;
  // "zero-subjects: MDL005", "annotation-required: X (public)", ...
  std::string display() const;
  // {"kind": ..., fields in declaration order}
  nlohmann::ordered_json to_json() const;

  friend bool operator==(const RequiredReason&, const RequiredReason&) = default;

 private:
  Variant value_;
};

// The JSON Schema of RequiredReason (keys in byte order, no "$schema").
nlohmann::json required_reason_schema();

}  // namespace tolv::rules
