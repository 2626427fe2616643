// tolv-walk: which model entity owns a file (or a code unit).
//
// Every entity whose owns-selector matches is a candidate, `Must` when the selector
// names the target fully and `May` when it names it only in part. The owner is the
// must candidate of greatest specificity; ties, more specific may candidates and
// targets with no candidate give `Unknown`, `May` or `Foreign` instead. The term IR
// resolves code units with its own candidates through the same `resolve_owner`.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tolv/walk/select.hpp"

namespace tolv::walk {

struct EntityName {
  std::string value;

  friend auto operator<=>(const EntityName&, const EntityName&) = default;
  friend bool operator==(const EntityName&, const EntityName&) = default;
  // EntityName("a")
  std::string debug() const;
};

inline constexpr std::uint8_t kMustCertainty = 0;
inline constexpr std::uint8_t kMayCertainty = 1;

struct OwnerCandidate {
  EntityName name;
  Specificity specificity;
  std::uint8_t certainty = kMustCertainty;  // 0 must, 1 may
  friend auto operator<=>(const OwnerCandidate&, const OwnerCandidate&) = default;
  friend bool operator==(const OwnerCandidate&, const OwnerCandidate&) = default;
};

class OwnerResolution {
 public:
  enum class Kind : std::uint8_t { Must, May, Unknown, Foreign };

  static OwnerResolution must(EntityName owner);
  static OwnerResolution may(std::vector<EntityName> names);
  static OwnerResolution unknown(std::vector<EntityName> names);
  static OwnerResolution foreign();

  Kind kind() const { return kind_; }
  // Must: the owner alone. May: the possible owners. Unknown: the tied owners.
  // Foreign: empty. Ordered by the bytes of the names, each name once.
  const std::vector<EntityName>& names() const { return names_; }

  // Must(EntityName("a")), May({EntityName("a"), EntityName("b")}), Unknown({}), Foreign
  std::string debug() const;

  friend bool operator==(const OwnerResolution&, const OwnerResolution&) = default;

 private:
  OwnerResolution(Kind kind, std::vector<EntityName> names);
  Kind kind_;
  std::vector<EntityName> names_;
};

struct ResolvedOwner {
  OwnerResolution resolution = OwnerResolution::foreign();
  std::vector<OwnerCandidate> candidates;  // sorted by name, specificity, certainty; unique
  bool may_only = false;  // there were candidates and none was must
  bool unseen = false;    // as given: part of the target was not seen
  friend bool operator==(const ResolvedOwner&, const ResolvedOwner&) = default;
};

using OwnsClause = std::pair<EntityName, Selector>;

// One candidate per entry of each owns-selector's match, in the order given: level 2
// entries get `full_certainty`, level 1 entries may.
std::vector<OwnerCandidate> owner_candidates(std::span<const OwnsClause> owns,
                                             const MatchTarget& target,
                                             std::uint8_t full_certainty);

ResolvedOwner resolve_owner(std::vector<OwnerCandidate> candidates, bool unseen);

// The owner of a walked file, treated as a whole unit.
ResolvedOwner owner_of_path(std::string_view path, std::span<const OwnsClause> owns, bool unseen);

}  // namespace tolv::walk
