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
  SelectorMatch operator()(const Selector::All& node) const {
    SelectorMatch acc = SelectorMatch::single(kFullMatch, kZero);
    for (const Selector& operand : node.operands) {
      const SelectorMatch inner = match_selector(operand, target);
      std::vector<MatchEntry> pairs;
      pairs.reserve(acc.entries().size() * inner.entries().size());
      for (const MatchEntry& outer : acc.entries()) {
        for (const MatchEntry& in : inner.entries()) {
          pairs.push_back(MatchEntry{Specificity::combine(outer.specificity, in.specificity),
                                     std::min(outer.level, in.level)});
        }
      }
      acc = SelectorMatch::normalize(std::move(pairs));
      if (acc.empty()) break;  // the remaining operands are not evaluated
    }
    return acc;
  }
  SelectorMatch operator()(const Selector::Any& node) const {
    std::vector<MatchEntry> all;
    for (const Selector& operand : node.operands) {
      const SelectorMatch m = match_selector(operand, target);
      all.insert(all.end(), m.entries().begin(), m.entries().end());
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
  const auto dominated = [&entries](const MatchEntry& e) {
    return std::any_of(entries.begin(), entries.end(), [&e](const MatchEntry& f) {
      return (f.specificity > e.specificity && f.level >= e.level) ||
             (f.specificity == e.specificity && f.level > e.level);
    });
  };
  SelectorMatch m;
  for (const MatchEntry& e : entries) {
    if (!dominated(e)) m.entries_.push_back(e);
  }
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

namespace detail {
void log_file_selection(const Selector& selector, std::size_t selected) {
  TOLV_DEBUG("tolv_walk::select", "file selection", {"selector", selector.fmt()},
             {"files", selected});
}
}  // namespace detail

}  // namespace tolv::walk
