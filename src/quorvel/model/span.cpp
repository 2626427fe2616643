/*
 * Formats spans, hands out the ids of the model rules and turns a message, rule and span into a
 * logged diagnostic.
 */
#include "quorvel/model/span.hpp"

#include <utility>

#include "tolv/log/event.hpp"

namespace quorvel::model {

std::string to_string(ByteSpan span) {
  return std::to_string(span.start) + ".." + std::to_string(span.end);
}

namespace {

tolv::rules::RuleId known_rule(std::string_view text) {
  // The ids below are literals of the right form; parsing them cannot fail.
  return *tolv::rules::parse_rule_id(text);
}

}  // namespace

const tolv::rules::RuleId& rule_mdl_syntax() {
  // Parsed on the first call and kept until program exit, so the returned reference stays valid
  // for callers that hold it.
  static const tolv::rules::RuleId id = known_rule("MDL000");
  return id;
}

const tolv::rules::RuleId& rule_mdl_version() {
  static const tolv::rules::RuleId id = known_rule("MDL007");
  return id;
}

const tolv::rules::RuleId& rule_mdl_selector() {
  static const tolv::rules::RuleId id = known_rule("MDL009");
  return id;
}

QvrlDiagnostic make_diagnostic(std::string message, const tolv::rules::RuleId& rule,
                               ByteSpan span) {
  // The event has to be built before the return, which moves message away.
  TOLV_DEBUG("quorvel_model::span", "qvrl diagnostic", {"rule", rule.text()},
             {"span", to_string(span)}, {"message", message});
  return QvrlDiagnostic{std::move(message), rule, span};
}

}  // namespace quorvel::model
