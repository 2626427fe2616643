/*
 * Decides which findings are excused by exceptions and splits a list accordingly.
 * `exception_covers` and `tightest_exception` answer for a single finding by direct comparison,
 * while `apply_exceptions` first indexes the exceptions by rule and path and then searches only
 * the matching bucket. Both routes share the same range test and the same choice of the narrowest
 * range, and must keep agreeing when either is changed. The results of a lookup point into the
 * caller's exception list, so that list must outlive them.
 */
#include "tolv/rules/exception.hpp"

#include <functional>
#include <limits>
#include <unordered_map>
#include <utility>

#include "tolv/log/event.hpp"

namespace tolv::rules {

namespace {
constexpr std::string_view kTarget = "tolv_rules::exception";

// Whether the exception's range (if any) encloses the span; both ends inclusive.
bool range_encloses(const RuleException& exception, const text::Span& span) {
  if (!exception.range) return true;
  // A range 10 to 20 encloses a span 10 to 20, but not one from 9 to 20.
  return exception.range->start <= span.range.start() && span.range.end() <= exception.range->end;
}

// Picks the tightest of the exceptions at `positions` (ascending) that enclose `span`.
template <class Positions>
const RuleException* tightest_of(const Positions& positions, std::span<const RuleException> exceptions,
                                 const text::Span& span) {
  const RuleException* best = nullptr;
  std::uint64_t best_width = 0;
  for (const std::size_t i : positions) {
    const RuleException& e = exceptions[i];
    if (!range_encloses(e, span)) continue;
    const std::uint64_t width = e.range_width();
    // The strict comparison keeps the earlier exception on a tie: with widths 40, 10 and 10 the
    // second wins. The null test is needed because `best_width` starts at 0, below which no width
    // can fall.
    if (best == nullptr || width < best_width) {
      best = &e;
      best_width = width;
    }
  }
  return best;
}

// The standard library has no hash for pairs. The mixing is not symmetric, so swapping rule and
// path generally gives another value.
struct KeyHash {
  std::size_t operator()(const std::pair<std::string_view, std::string_view>& k) const noexcept {
    const std::size_t a = std::hash<std::string_view>{}(k.first);
    const std::size_t b = std::hash<std::string_view>{}(k.second);
    return a ^ (b + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
  }
};

}  // namespace

std::string_view exception_kind_name(ExceptionKind kind) {
  switch (kind) {
    case ExceptionKind::Accept: return "Accept";
    case ExceptionKind::Defer: return "Defer";
    case ExceptionKind::Hotfix: return "Hotfix";
    case ExceptionKind::Baseline: return "Baseline";
  }
  // Reached only for a value outside the enumerators.
  return "Accept";
}

std::uint64_t RuleException::range_width() const {
  if (!range) return std::numeric_limits<std::uint64_t>::max();
  // Without the test, start 30 and end 10 would wrap around to a huge unsigned width.
  return range->end >= range->start ? range->end - range->start : 0;
}

bool exception_covers(const RuleException& exception, const Finding& finding, const text::FileTable& files) {
  if (exception.rule != finding.rule.text() || !finding.span) return false;
  const auto path = files.path(finding.span->file);
  // A file id for which the table yields no path is covered by nothing.
  return path && *path == exception.path && range_encloses(exception, *finding.span);
}

const RuleException* tightest_exception(const Finding& finding, std::span<const RuleException> exceptions,
                                        const text::FileTable& files) {
  const RuleException* best = nullptr;
  for (const RuleException& e : exceptions) {
    if (!exception_covers(e, finding, files)) continue;
    // Strictly less, so the first of several equally narrow exceptions stays.
    if (best == nullptr || e.range_width() < best->range_width()) best = &e;
  }
  return best;
}

ExceptionOutcome apply_exceptions(std::vector<Finding> findings, std::span<const RuleException> exceptions,
                                  const text::FileTable& files) {
  // Only exceptions of the finding's rule and path can cover it, so the exceptions are
  // indexed by (rule, path); each bucket keeps list order, which preserves the tie rule
  // of `tightest_exception`.
  std::unordered_map<std::pair<std::string_view, std::string_view>, std::vector<std::size_t>, KeyHash> index;
  index.reserve(exceptions.size());
  for (std::size_t i = 0; i < exceptions.size(); ++i) {
    // The keys are views into the strings of `exceptions`, which therefore must not change while
    // the index is in use. Exceptions with the same rule and path share a bucket, in ascending
    // positions as `tightest_of` expects.
    index[{exceptions[i].rule, exceptions[i].path}].push_back(i);
  }

  ExceptionOutcome out;
  out.kept.reserve(findings.size());
  for (Finding& finding : findings) {
    const RuleException* match = nullptr;
    // A finding without a span skips the lookup and ends up among the kept ones.
    if (!exceptions.empty() && finding.span) {
      if (const auto path = files.path(finding.span->file)) {
        if (auto it = index.find({finding.rule.text(), *path}); it != index.end()) {
          match = tightest_of(it->second, exceptions, *finding.span);
        }
      }
    }
    if (match == nullptr) {
      out.kept.push_back(std::move(finding));
      continue;
    }
    // Logged before the move below, while the finding still owns its rule text.
    TOLV_DEBUG(kTarget, "finding suppressed by exception", {"rule", finding.rule.text()},
               {"path", match->path}, {"kind", exception_kind_name(match->kind)});
    // The finding is moved, but the reason, ticket and other details are copied, since one
    // exception may suppress many findings. The index is pointer distance: a match on the third
    // element gives 2.
    out.suppressed.push_back(SuppressedFinding{std::move(finding), match->rule, match->because, match->ticket,
                                               match->until, match->kind,
                                               static_cast<std::size_t>(match - exceptions.data())});
  }
  TOLV_DEBUG(kTarget, "exceptions applied", {"kept", out.kept.size()}, {"suppressed", out.suppressed.size()});
  return out;
}

}  // namespace tolv::rules
