/*
 * Maps syntax tree enumerators to their keywords and entity keywords back to enumerators, and
 * prints file states and references. Enumerator values index the keyword tables directly, so each
 * table must keep the order of its enum.
 */
#include "quorvel/model/syntax_tree.hpp"

#include <array>

namespace quorvel::model {
namespace {

constexpr std::array<std::string_view, 7> kEntityKeywords = {
    "node", "flow", "contract", "claim", "vmodel", "boundary", "pack",
};
constexpr std::array<std::string_view, 3> kMetricKeywords = {"rate", "age", "size"};
constexpr std::array<std::string_view, 7> kLinkKeywords = {
    "satisfies", "verifies", "refines", "allocates", "decides", "supersedes", "blocked_by",
};

}  // namespace

std::string debug_text(const ModelFileState& state) {
  switch (state.kind) {
    case ModelFileStateKind::Parsed:
      return "Parsed";
    case ModelFileStateKind::Opaque:
      return "Opaque(\"" + state.reason + "\")";
    case ModelFileStateKind::Refused:
      return "Refused(\"" + state.reason + "\")";
  }
  // Reached only when kind holds no declared enumerator; it gives that path a result too.
  return "Parsed";
}

std::optional<EntityKind> entity_kind_from_keyword(std::string_view word) {
  for (std::size_t i = 0; i < kEntityKeywords.size(); ++i) {
    // The position is the enumerator: "flow" matches at index 1 and gives EntityKind::Flow.
    if (kEntityKeywords[i] == word) return static_cast<EntityKind>(i);
  }
  return std::nullopt;
}

std::string_view keyword_of(EntityKind kind) {
  return kEntityKeywords[static_cast<std::size_t>(kind)];
}
std::string_view keyword_of(MetricKind kind) {
  return kMetricKeywords[static_cast<std::size_t>(kind)];
}
std::string_view keyword_of(VModelLinkKind kind) {
  return kLinkKeywords[static_cast<std::size_t>(kind)];
}

std::string to_string(const ModelRef& ref) {
  std::string out = ref.anchored ? "::" : "";
  for (std::size_t i = 0; i < ref.segments.size(); ++i) {
    // The dot goes before each segment but the first, so anchored segments a and b print as
    // "::a.b".
    if (i > 0) out += '.';
    out += ref.segments[i];
  }
  return out;
}

}  // namespace quorvel::model
