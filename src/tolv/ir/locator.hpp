// tolv-ir: the locator of a unit, the identity by which units are named in findings,
// bindings and the lock file.
//
// A locator is a file path, a list of segments (named, with an optional qualifier, or
// anonymous with an ordinal) and an optional suffix. Text form:
// "src/a.rs::m[impl X].{0}@2"; a locator without segments is its path alone. No
// escaping is applied.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tolv::ir {

class LocatorSegment {
 public:
  static LocatorSegment named(std::string name, std::optional<std::string> qualifier = {});
  static LocatorSegment anonymous(std::uint32_t ordinal);

  bool is_named() const { return named_; }
  const std::string& name() const { return name_; }
  const std::optional<std::string>& qualifier() const { return qualifier_; }
  std::uint32_t ordinal() const { return ordinal_; }

  // "name", "name[qualifier]" or "{ordinal}".
  std::string text() const;
  void append_to(std::string& out) const;

  friend bool operator==(const LocatorSegment&, const LocatorSegment&) = default;
  // Named before anonymous; names by bytes, then no qualifier before a qualifier, then
  // qualifier bytes; anonymous segments by ordinal.
  friend std::strong_ordering operator<=>(const LocatorSegment& a, const LocatorSegment& b);

 private:
  bool named_ = true;
  std::string name_;
  std::optional<std::string> qualifier_;
  std::uint32_t ordinal_ = 0;
};

struct Locator {
  std::string path;
  std::vector<LocatorSegment> segments;
  std::optional<std::string> suffix;

  std::string text() const;
  // The qualified name: the texts of the segments in order.
  std::vector<std::string> qualified_name() const;

  friend bool operator==(const Locator&, const Locator&) = default;
  // By path bytes, then segment by segment (a prefix first), then no suffix before a
  // suffix, then suffix bytes.
  friend std::strong_ordering operator<=>(const Locator& a, const Locator& b);
};

}  // namespace tolv::ir
