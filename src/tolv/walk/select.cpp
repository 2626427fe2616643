#include "tolv/walk/select.hpp"

#include <algorithm>

#include "tolv/log/event.hpp"

namespace tolv::walk {
namespace {

constexpr Specificity kZero{};

struct Matcher {
  const MatchTarget& target;

  SelectorMatch operator()(const Selector::Glob& node) const {
    const SelectorGlob& glob = node.glob;
    if (!glob.matches_path(target.path)) return {};
    std::uint8_t level = kFullMatch;
    if (glob.has_qualname()) {
      if (!target.whole_file) {
        level = kPartialMatch;
      } else if (!glob.qualname_matches_empty()) {
        return {};
      }
    }
    return SelectorMatch::single(level, glob.specificity());
  }
  SelectorMatch operator()(const Selector::Lang& node) const {
    if (target.lang.language_name() != node.tag) return {};
    return SelectorMatch::single(kFullMatch, Specificity::predicate());
  }
  // Unit kinds and attributes cannot be decided for a whole file.
  SelectorMatch operator()(const Selector::Kind&) const {
    return SelectorMatch::single(kPartialMatch, Specificity::predicate());
  }
  SelectorMatch operator()(const Selector::Attr&) const {
    return SelectorMatch::single(kPartialMatch, Specificity::predicate());
  }
  SelectorMatch operator()(const Selector::Not& node) const {
    switch (match_selector(*node.operand, target).level()) {
      case kFullMatch: return {};
      case kPartialMatch: return SelectorMatch::single(kPartialMatch, kZero);
      default: return SelectorMatch::single(kFullMatch, kZero);
    }
  }
  // Starts from the full match of specificity zero and folds in each operand's
  // match: every pair of entries combined, at the lower of their levels, normalised.
  // An operand with a single entry is folded in place, so a non-matching all-of
  // allocates nothing.
  SelectorMatch operator()(const Selector::All& node) const {
    std::vector<MatchEntry> acc{MatchEntry{kZero, kFullMatch}};
    bool first = true;
    for (const Selector& operand : node.operands) {
      std::vector<MatchEntry> inner = match_selector(operand, target).release();
      if (first) {
        // Folding into the single zero entry: the operand's entries, combined with zero.
        for (MatchEntry& e : inner) e.specificity = Specificity::combine(kZero, e.specificity);
        acc = std::move(inner);
        first = false;
      } else if (inner.size() == 1) {
        for (MatchEntry& e : acc) {
          e.specificity = Specificity::combine(e.specificity, inner.front().specificity);
          e.level = std::min(e.level, inner.front().level);
        }
      } else {
        std::vector<MatchEntry> pairs;
        pairs.reserve(acc.size() * inner.size());
        for (const MatchEntry& outer : acc) {
          for (const MatchEntry& in : inner) {
            pairs.push_back(MatchEntry{Specificity::combine(outer.specificity, in.specificity),
                                       std::min(outer.level, in.level)});
          }
        }
        acc = std::move(pairs);
      }
      acc = SelectorMatch::normalize(std::move(acc)).release();
      if (acc.empty()) break;  // the remaining operands are not evaluated
    }
    return SelectorMatch::normalize(std::move(acc));
  }
  SelectorMatch operator()(const Selector::Any& node) const {
    std::vector<MatchEntry> all;
    for (const Selector& operand : node.operands) {
      std::vector<MatchEntry> m = match_selector(operand, target).release();
      if (all.empty()) {
        all = std::move(m);
      } else {
        all.insert(all.end(), m.begin(), m.end());
      }
    }
    return SelectorMatch::normalize(std::move(all));
  }
};

}  // namespace

SelectorMatch SelectorMatch::single(std::uint8_t level, Specificity specificity) {
  SelectorMatch m;
  if (level != 0) m.entries_.push_back(MatchEntry{specificity, level});
  return m;
}

SelectorMatch SelectorMatch::normalize(std::vector<MatchEntry> entries) {
  const auto less = [](const MatchEntry& a, const MatchEntry& b) {
    if (a.specificity != b.specificity) return a.specificity < b.specificity;
    return a.level < b.level;
  };
  std::sort(entries.begin(), entries.end(), less);
  entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
  // In this order every entry after e has a specificity at least e's, and one with
  // the same specificity has a higher level; so e is dominated exactly when some later
  // entry has a level not below e's. One pass from the right keeps the others, in
  // order, at the end of the vector.
  std::size_t kept_from = entries.size();
  std::uint8_t later_max = 0;
  for (std::size_t i = entries.size(); i-- > 0;) {
    if (entries[i].level > later_max) {
      later_max = entries[i].level;
      entries[--kept_from] = entries[i];
    }
  }
  entries.erase(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(kept_from));
  SelectorMatch m;
  m.entries_ = std::move(entries);
  return m;
}

std::uint8_t SelectorMatch::level() const {
  std::uint8_t best = 0;
  for (const MatchEntry& e : entries_) best = std::max(best, e.level);
  return best;
}

SelectorMatch match_selector(const Selector& selector, const MatchTarget& target) {
  return std::visit(Matcher{target}, selector.node());
}

namespace {

// Recursion is as deep as the selector's nesting, which its parser bounds.
struct Leads {
  using Result = std::optional<std::vector<std::string>>;

  Result operator()(const Selector::Glob& node) const {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < node.glob.alternatives().size(); ++i) {
      const std::string_view lead = node.glob.literal_lead(i);
      if (lead.empty()) return std::nullopt;
      out.emplace_back(lead);
    }
    return out;
  }
  Result operator()(const Selector::All& node) const {
    Result fewest;
    for (const Selector& operand : node.operands) {
      Result r = literal_leads(operand);
      if (r && (!fewest || r->size() < fewest->size())) fewest = std::move(r);
    }
    return fewest;
  }
  Result operator()(const Selector::Any& node) const {
    std::vector<std::string> out;
    for (const Selector& operand : node.operands) {
      Result r = literal_leads(operand);
      if (!r) return std::nullopt;
      out.insert(out.end(), std::make_move_iterator(r->begin()), std::make_move_iterator(r->end()));
    }
    return out;
  }
  template <class Node>
  Result operator()(const Node&) const {
    return std::nullopt;
  }
};

}  // namespace

std::optional<std::vector<std::string>> literal_leads(const Selector& selector) {
  return std::visit(Leads{}, selector.node());
}

namespace detail {
void log_file_selection(const Selector& selector, std::size_t selected) {
  TOLV_DEBUG("tolv_walk::select", "file selection", {"selector", selector.fmt()},
             {"files", selected});
}
}  // namespace detail

}  // namespace tolv::walk
