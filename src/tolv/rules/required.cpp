/*
 * Renders a `RequiredReason` as a kind tag, a line of text and a JSON object, and builds the JSON
 * Schema for that object. The three renderers visit the same variant with one lambda per
 * alternative, so a new alternative does not compile until each of them handles it. The schema is
 * written out by hand, so its kind strings and field names must be changed together with `kind`
 * and `to_json`.
 */
#include "tolv/rules/required.hpp"

#include <nlohmann/json.hpp>

namespace tolv::rules {

namespace {
// Merges several lambdas into one visitor by inheriting from each. The using-declaration puts
// their call operators into one overload set; without it, a call would be ambiguous between the
// bases.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// Deduces the base classes from the constructor arguments, since the lambda types cannot be
// written by name.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;
}  // namespace

std::string_view RequiredReason::kind() const {
  return std::visit(Overloaded{
                        [](const SiblingMissing&) { return std::string_view("sibling_missing"); },
                        [](const AnnotationRequired&) { return std::string_view("annotation_required"); },
                        [](const ZeroSubjects&) { return std::string_view("zero_subjects"); },
                        [](const EvaluationFailed&) { return std::string_view("evaluation_failed"); },
                        [](const ToolFailed&) { return std::string_view("tool_failed"); },
                    },
                    value_);
}

std::string RequiredReason::display() const {
  return std::visit(
      Overloaded{
          [](const SiblingMissing& v) { return "sibling-missing: " + v.product; },
          [](const AnnotationRequired& v) {
            return "annotation-required: " + v.code + (v.public_surface ? " (public)" : "");
          },
          [](const ZeroSubjects& v) { return "zero-subjects: " + v.rule; },
          [](const EvaluationFailed& v) { return "evaluation-failed: " + v.rule + ": " + v.error; },
          [](const ToolFailed& v) { return "tool-failed: " + v.stage; },
      },
      value_);
}

nlohmann::ordered_json RequiredReason::to_json() const {
  // `ordered_json` keeps insertion order, which is what puts "kind" first; plain `json` would sort
  // the keys. The order of the assignments below is therefore part of the output.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["kind"] = kind();
  std::visit(Overloaded{
                 [&](const SiblingMissing& v) { out["product"] = v.product; },
                 [&](const AnnotationRequired& v) {
                   out["code"] = v.code;
                   out["public_surface"] = v.public_surface;
                 },
                 [&](const ZeroSubjects& v) { out["rule"] = v.rule; },
                 [&](const EvaluationFailed& v) {
                   out["rule"] = v.rule;
                   out["error"] = v.error;
                 },
                 [&](const ToolFailed& v) { out["stage"] = v.stage; },
             },
             value_);
  return out;
}

namespace {

struct FieldSchema {
  const char* name;
  const char* type;
  const char* description;
};

// Builds one branch of the schema's `oneOf`. Each entry of `fields` becomes both a property and a
// required key, so optional fields cannot be expressed here. `type` is a JSON Schema type name
// such as "string" or "boolean".
nlohmann::json variant_schema(const char* kind, const char* description,
                              std::initializer_list<FieldSchema> fields) {
  nlohmann::json properties = nlohmann::json::object();
  // `const` pins the tag to one string. As the branches use different tags and all require "kind",
  // an object can match at most one of them, which `oneOf` needs.
  properties["kind"] = {{"type", "string"}, {"const", kind}};
  std::vector<std::string> required{"kind"};
  for (const auto& f : fields) {
    properties[f.name] = {{"type", f.type}, {"description", f.description}};
    required.emplace_back(f.name);
  }
  // `json` sorts object keys by itself but leaves arrays as given, so this list needs its own
  // sort. For evaluation_failed, kind, rule, error becomes error, kind, rule.
  std::sort(required.begin(), required.end());
  return {{"type", "object"},
          {"description", description},
          {"properties", std::move(properties)},
          {"required", std::move(required)}};
}

}  // namespace

nlohmann::json required_reason_schema() {
  nlohmann::json variants = nlohmann::json::array();
  variants.push_back(variant_schema("sibling_missing",
                                    "A configured sibling product is absent or incompatible.",
                                    {{"product", "string", "The product or program that could not be used."}}));
  variants.push_back(variant_schema(
      "annotation_required", "An opaque needs an `annotation-required` declaration.",
      {{"code", "string", "The annotation code the declaration must carry."},
       {"public_surface", "boolean", "True when the opaque sits on the public surface."}}));
  variants.push_back(variant_schema("zero_subjects", "A `must_measure` rule examined zero subjects.",
                                    {{"rule", "string", "The rule id that measured nothing."}}));
  variants.push_back(variant_schema(
      "evaluation_failed",
      "A rule could not be evaluated (unreadable ledger, config or milestones), so its silence is not a pass.",
      {{"rule", "string", "The rule that was not evaluated."},
       {"error", "string", "The underlying error, as text."}}));
  variants.push_back(variant_schema(
      "tool_failed", "A configured tool stage could not run, exited abnormally or printed unreadable output.",
      {{"stage", "string", "The name of the tool stage that did not produce evidence."}}));
  // The JSON library reads a braced list as an object when every element is a pair starting with a
  // string, so this gives an object with two keys, not an array.
  return {{"description", "Why an Unresolved finding is required, so the gate fails on it (exit 1)."},
          {"oneOf", std::move(variants)}};
}

}  // namespace tolv::rules
