/*
 * Builds, prints and orders locators. Text output and ordering both work segment by segment, with
 * Locator delegating to LocatorSegment. The ordering compares the fields and not the printed text,
 * so anonymous segment {2} comes before {10}.
 */
#include "tolv/ir/locator.hpp"

#include <algorithm>

namespace tolv::ir {

namespace {

std::strong_ordering compare_bytes(const std::string& a, const std::string& b) {
  // The comparison treats bytes as unsigned, so non-ASCII UTF-8 text sorts after ASCII and the
  // order does not depend on the locale.
  int c = a.compare(b);
  return c < 0 ? std::strong_ordering::less
               : (c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal);
}

// Absent before present, then by bytes.
std::strong_ordering compare_optional(const std::optional<std::string>& a,
                                      const std::optional<std::string>& b) {
  if (a.has_value() != b.has_value()) {
    return a.has_value() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  if (!a) return std::strong_ordering::equal;
  return compare_bytes(*a, *b);
}

}  // namespace

// The factories leave the other form's fields at their defaults. The ordering reads only the
// fields of the segment's own form while equality compares them all, so filling in an unused field
// would make the two disagree.
LocatorSegment LocatorSegment::named(std::string name, std::optional<std::string> qualifier) {
  LocatorSegment s;
  s.named_ = true;
  s.name_ = std::move(name);
  s.qualifier_ = std::move(qualifier);
  return s;
}

LocatorSegment LocatorSegment::anonymous(std::uint32_t ordinal) {
  LocatorSegment s;
  s.named_ = false;
  s.ordinal_ = ordinal;
  return s;
}

void LocatorSegment::append_to(std::string& out) const {
  if (!named_) {
    out += '{';
    out += std::to_string(ordinal_);
    out += '}';
    return;
  }
  out += name_;
  // Presence is what counts: an empty qualifier prints as "m[]", distinct from "m", and
  // compare_optional keeps them apart too.
  if (qualifier_) {
    out += '[';
    out += *qualifier_;
    out += ']';
  }
}

std::string LocatorSegment::text() const {
  std::string out;
  append_to(out);
  return out;
}

std::strong_ordering operator<=>(const LocatorSegment& a, const LocatorSegment& b) {
  if (a.named_ != b.named_) {
    return a.named_ ? std::strong_ordering::less : std::strong_ordering::greater;
  }
  if (!a.named_) return a.ordinal_ <=> b.ordinal_;
  if (auto c = compare_bytes(a.name_, b.name_); c != 0) return c;
  return compare_optional(a.qualifier_, b.qualifier_);
}

std::string Locator::text() const {
  std::string out = path;
  if (!segments.empty()) {
    out += "::";
    for (std::size_t i = 0; i < segments.size(); ++i) {
      if (i > 0) out += '.';
      segments[i].append_to(out);
    }
  }
  if (suffix) {
    out += '@';
    out += *suffix;
  }
  return out;
}

// Path and suffix are left out, while qualifiers stay: "src/a.rs::m[impl X].{0}@2" gives "m[impl
// X]" and "{0}".
std::vector<std::string> Locator::qualified_name() const {
  std::vector<std::string> out;
  out.reserve(segments.size());
  for (const auto& s : segments) out.push_back(s.text());
  return out;
}

std::strong_ordering operator<=>(const Locator& a, const Locator& b) {
  if (auto c = compare_bytes(a.path, b.path); c != 0) return c;
  std::size_t n = std::min(a.segments.size(), b.segments.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (auto c = a.segments[i] <=> b.segments[i]; c != 0) return c;
  }
  // Reached when the shared segments are equal, so the shorter list sorts first: "a.rs::m" before
  // "a.rs::m.{0}". The suffix decides only between locators with equal paths and segments.
  if (auto c = a.segments.size() <=> b.segments.size(); c != 0) return c;
  return compare_optional(a.suffix, b.suffix);
}

}  // namespace tolv::ir
