/*
 * Weighs the owns-selectors that match one target and settles on who owns it. `owner_of_path`
 * builds the target, `owner_candidates` turns match entries into candidates, and `resolve_owner`
 * sorts these and compares certainty and specificity. The sort has to come first, because
 * `names_where` drops a repeated name only when it directly follows its twin. The
 * `OwnerResolution` constructor orders its names again, so equality does not depend on the order a
 * caller passes.
 */
#include "tolv/walk/owner.hpp"

#include <algorithm>

#include "tolv/log/event.hpp"
#include "tolv/walk/utf8.hpp"

namespace tolv::walk {
namespace {

// The distinct names of the candidates that satisfy `keep`, in byte order. The
// candidates are sorted by name, so equal names are adjacent.
template <class Keep>
std::vector<EntityName> names_where(const std::vector<OwnerCandidate>& candidates, Keep keep) {
  std::vector<EntityName> out;
  for (const OwnerCandidate& c : candidates) {
    if (keep(c) && (out.empty() || out.back() != c.name)) out.push_back(c.name);
  }
  return out;
}

}  // namespace

std::string EntityName::debug() const {
  std::string out = "EntityName(";
  utf8::append_quoted(out, value);
  out.push_back(')');
  return out;
}

OwnerResolution::OwnerResolution(Kind kind, std::vector<EntityName> names)
    : kind_(kind), names_(std::move(names)) {
  std::sort(names_.begin(), names_.end());
  names_.erase(std::unique(names_.begin(), names_.end()), names_.end());
}

OwnerResolution OwnerResolution::must(EntityName owner) {
  return OwnerResolution(Kind::Must, {std::move(owner)});
}
OwnerResolution OwnerResolution::may(std::vector<EntityName> names) {
  return OwnerResolution(Kind::May, std::move(names));
}
OwnerResolution OwnerResolution::unknown(std::vector<EntityName> names) {
  return OwnerResolution(Kind::Unknown, std::move(names));
}
OwnerResolution OwnerResolution::foreign() { return OwnerResolution(Kind::Foreign, {}); }

std::string OwnerResolution::debug() const {
  if (kind_ == Kind::Foreign) return "Foreign";
  // `front()` is valid because `must` is the one factory that passes this kind, and it passes
  // exactly one name.
  if (kind_ == Kind::Must) return "Must(" + names_.front().debug() + ")";
  std::string out = kind_ == Kind::May ? "May({" : "Unknown({";
  for (std::size_t i = 0; i < names_.size(); ++i) {
    if (i > 0) out += ", ";
    out += names_[i].debug();
  }
  out += "})";
  return out;
}

std::vector<OwnerCandidate> owner_candidates(std::span<const OwnsClause> owns,
                                             const MatchTarget& target,
                                             std::uint8_t full_certainty) {
  std::vector<OwnerCandidate> out;
  // One entity can yield several candidates: a selector that matches fully at a low specificity
  // and partly at a higher one keeps both entries, giving a must and a may candidate under the
  // same name.
  for (const auto& [name, selector] : owns) {
    const SelectorMatch m = match_selector(selector, target);
    for (const MatchEntry& e : m.entries()) {
      out.push_back(OwnerCandidate{name, e.specificity,
                                   e.level == kFullMatch ? full_certainty : kMayCertainty});
    }
  }
  return out;
}

ResolvedOwner resolve_owner(std::vector<OwnerCandidate> candidates, bool unseen) {
  std::sort(candidates.begin(), candidates.end());
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());

  ResolvedOwner out;
  out.unseen = unseen;
  const auto is_must = [](const OwnerCandidate& c) { return c.certainty == kMustCertainty; };

  // `unseen` changes the verdict only here; with at least one candidate it is merely carried along
  // in the result.
  if (candidates.empty()) {
    out.resolution = unseen ? OwnerResolution::unknown({}) : OwnerResolution::foreign();
  } else if (std::none_of(candidates.begin(), candidates.end(), is_must)) {
    out.resolution = OwnerResolution::may(names_where(candidates, [](const auto&) { return true; }));
    out.may_only = true;
  } else {
    Specificity best;
    bool first = true;
    for (const OwnerCandidate& c : candidates) {
      if (is_must(c) && (first || c.specificity > best)) {
        best = c.specificity;
        first = false;
      }
    }
    const std::vector<EntityName> tied = names_where(
        candidates, [&](const OwnerCandidate& c) { return is_must(c) && c.specificity == best; });
    const bool none_above = std::none_of(candidates.begin(), candidates.end(),
                                         [&](const OwnerCandidate& c) { return c.specificity > best; });
    // Two must owners tied at the top leave the owner undecided. May candidates of that same
    // specificity are listed too: must a, must b and may c, all equal, give Unknown of a, b and c.
    // If a may candidate ranks higher, the last branch decides instead.
    if (none_above && tied.size() >= 2) {
      out.resolution = OwnerResolution::unknown(
          names_where(candidates, [&](const OwnerCandidate& c) { return c.specificity == best; }));
    } else if (tied.size() == 1 &&
               std::all_of(candidates.begin(), candidates.end(), [&](const OwnerCandidate& c) {
                 // The winner's own may candidates do not count against it, however specific;
                 // another name must rank strictly below, so even a may candidate of equal
                 // specificity prevents Must.
                 return c.name == tied.front() || c.specificity < best;
               })) {
      out.resolution = OwnerResolution::must(tied.front());
    } else {
      // Keep each candidate that no must candidate of another name outranks.
      out.resolution = OwnerResolution::may(names_where(candidates, [&](const OwnerCandidate& p) {
        // With must a at 3, may b at 5 and may c at 1 (taking specificities as plain numbers), a
        // outranks c, and nothing outranks b, so the result is May of a and b. A name stays if at
        // least one of its candidates survives.
        return std::none_of(candidates.begin(), candidates.end(), [&](const OwnerCandidate& m) {
          return is_must(m) && m.name != p.name && m.specificity > p.specificity;
        });
      }));
    }
  }
  out.candidates = std::move(candidates);
  TOLV_DEBUG("tolv_walk::owner", "owner resolved", {"candidates", out.candidates.size()},
             {"owner", out.resolution.debug()}, {"unseen", unseen});
  return out;
}

ResolvedOwner owner_of_path(std::string_view path, std::span<const OwnsClause> owns, bool unseen) {
  const MatchTarget target{path, lang_tag_of_path(path), true};
  return resolve_owner(owner_candidates(owns, target, kMustCertainty), unseen);
}

}  // namespace tolv::walk
