#include "quorvel/model/span.hpp"

#include <algorithm>
#include <utility>

namespace quorvel::model {

std::string to_string(ByteSpan span) {
  return std::to_string(span.start) + ".." + std::to_string(span.end);
}

ByteSpan cover(ByteSpan a, ByteSpan b) {
  return ByteSpan{std::min(a.start, b.start), std::max(a.end, b.end)};
}

QvrlDiagnostic make_diagnostic(std::string message, std::string_view rule, ByteSpan span) {
  return QvrlDiagnostic{std::move(message), std::string(rule), span};
}

}  // namespace quorvel::model
