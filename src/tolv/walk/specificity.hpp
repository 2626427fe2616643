// tolv-walk: how precisely a selector names a file or code unit.
//
// A `Specificity` ranks owner candidates: six signed components compared
// lexicographically, the first one most significant. Globs compute theirs once when
// they are compiled; predicates and negations contribute fixed values.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <string>

namespace tolv::walk {

struct Specificity {
  // 0: glob kind (3 names units, 2 one exact file, 1 a pattern, 0 predicates/negation)
  // 1: literal PATH segments
  // 2: minus the `**` segments (a trailing "/" counts as one)
  // 3: minus the other wildcard PATH segments
  // 4: QUALNAME segments without `*`
  // 5: predicates that took part
  std::array<std::int32_t, 6> parts{};

  friend auto operator<=>(const Specificity&, const Specificity&) = default;
  friend bool operator==(const Specificity&, const Specificity&) = default;

  // The specificity of one `lang`, `kind` or `attr` atom.
  static Specificity predicate() { return Specificity{{0, 0, 0, 0, 0, 1}}; }

  // The specificity of two parts of an all-of: the first five components of the
  // greater of the two (compared on those five only; `a` on a tie), and the sum of the
  // predicate counts. Deliberately not a component-wise maximum.
  static Specificity combine(const Specificity& a, const Specificity& b);

  // "(1, 1, -1, 0, 0, 0)"
  std::string to_string() const;
};

}  // namespace tolv::walk
