/*
 * Matches selectors against the declared units of one sealed term and turns the matches into unit
 * selections, hidden parts and owner candidates. A selector is evaluated recursively to a level,
 * where 0 is no match, 1 is undecided and 2 is full, and that level is then weighed against how
 * certain the scope graph is of the unit. Selection first checks that the term's path is in the
 * walk, then keeps one entry per distinct locator, and finally asks whether opaque code, holes or
 * open phases could hide further matches. Owner resolution runs each owns clause over the units
 * and pools the candidates of units that share a locator. Units are passed around as positions in
 * the declared-unit list, so that list must keep its order while the positions are in use.
 */
#include "tolv/ir/select.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <unordered_set>

#include "tolv/ir/print.hpp"
#include "tolv/log/event.hpp"
#include "tolv/walk/selector/glob.hpp"

namespace tolv::ir {

namespace {

constexpr const char* kTarget = "tolv_ir::select";
// An absolute tolerance, equal to the gap between 1 and the next double. Neighbouring doubles
// above 2 lie further apart than this, so there the comparison in `values_equal` amounts to exact
// equality.
constexpr double kEpsilon = 2.220446049250313e-16;

using walk::MatchEntry;
using walk::Selector;
using walk::SelectorMatch;
using walk::Specificity;

// Merges several lambdas into one callable whose overload is picked by argument type: the visitors
// below use it per selector alternative, and `in_walk` uses it for a comparator that takes its
// arguments in either order.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// The match of a negation: level 2 minus the inner level, with no specificity.
SelectorMatch negate(const SelectorMatch& inner) {
  // An undecided inner level stays undecided, since 2 - 1 = 1, while 0 and 2 swap. The subtraction
  // is done in int, hence the cast back.
  return SelectorMatch::single(static_cast<std::uint8_t>(2 - inner.level()), Specificity{});
}

// All-of: every pair of entries combines into the greater specificity at the lower level.
template <class MatchPart>
SelectorMatch all_of(const std::vector<Selector>& parts, MatchPart&& match_part) {
  // The starting entry is a full match with default specificity, so the first part's levels pass
  // through the minimum unchanged and an empty list of parts counts as a full match.
  std::vector<MatchEntry> acc{MatchEntry{Specificity{}, walk::kFullMatch}};
  for (const Selector& part : parts) {
    const SelectorMatch m = match_part(part);
    std::vector<MatchEntry> next;
    for (const MatchEntry& a : acc) {
      for (const MatchEntry& b : m.entries()) {
        // For example, an entry at level 2 paired with one at level 1 gives level 1, carrying
        // whichever specificity is greater. One undecided part is therefore enough to make the
        // whole conjunction undecided.
        next.push_back(MatchEntry{std::max(a.specificity, b.specificity), std::min(a.level, b.level)});
      }
    }
    // Normalizing after each part, not just at the end, keeps the pair products from multiplying
    // across a long list of parts.
    acc = SelectorMatch::normalize(std::move(next)).entries();
    if (acc.empty()) return SelectorMatch();
  }
  return SelectorMatch::normalize(std::move(acc));
}

template <class MatchPart>
SelectorMatch any_of(const std::vector<Selector>& parts, MatchPart&& match_part) {
  // The entries of all parts are pooled, each keeping its own specificity and level, and
  // normalized once. Unlike in `all_of`, a part without entries does not end the loop, because a
  // later part may still match.
  std::vector<MatchEntry> all;
  for (const Selector& part : parts) {
    auto entries = match_part(part).entries();
    all.insert(all.end(), entries.begin(), entries.end());
  }
  return SelectorMatch::normalize(std::move(all));
}

bool is_vis_name(std::string_view name) { return name == "vis" || name == "visibility"; }

// The value of attribute `name` on the unit: its own attributes (with "vis" and
// "visibility" as aliases), else its first `attr` child of that key.
std::optional<AttrValue> lookup_attr(const TermNode& unit, const Term& term, const std::string& name) {
  const Attributes& attrs = unit.attributes();
  if (is_vis_name(name)) {
    // Both spellings are tried whichever one the selector used, and "vis" wins when a unit carries
    // both.
    for (const char* alias : {"vis", "visibility"}) {
      if (auto it = attrs.find(alias); it != attrs.end()) return it->second;
    }
  } else if (auto it = attrs.find(name); it != attrs.end()) {
    return it->second;
  }
  for (NodeId c : unit.children()) {
    const TermNode& child = term.node(c);
    // The first `attr` child with this key settles the answer: its first literal child gives a
    // string value, and a child with no literal counts as a bare flag with the value true. Later
    // children of the same key are not looked at.
    if (!child.kind().is_op(Op::Attr) || child.kind().first() != name) continue;
    for (NodeId g : child.children()) {
      const TermNode& lit = term.node(g);
      if (lit.kind().is_op(Op::Lit)) return AttrValue::string(std::string(lit.kind().second()));
    }
    return AttrValue::boolean(true);
  }
  return std::nullopt;
}

// Gives scalars a text form so that one set of comparisons serves them all. Lists and maps have
// none, which `attr_value_matches` reports as undecided, not as a mismatch.
std::optional<std::string> value_text(const AttrValue& v) {
  switch (v.kind()) {
    case AttrValue::Kind::Bool: return std::string(v.as_bool() ? "true" : "false");
    case AttrValue::Kind::Int: return std::to_string(v.as_int());
    case AttrValue::Kind::Str: return v.as_str();
    case AttrValue::Kind::List:
    case AttrValue::Kind::Map: return std::nullopt;
  }
  return std::nullopt;
}

std::optional<double> parse_number(std::string_view text) {
  double out = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  // The whole text must be consumed, so "12" parses and "12px" does not. `std::from_chars` skips
  // no leading white space and accepts no plus sign, and a number out of range is refused as well.
  if (ec != std::errc() || ptr != text.data() + text.size() || text.empty()) return std::nullopt;
  return out;
}

// Strings and identifiers compare as text, with "public" and "pub" treated as one value for
// visibility names. Numbers and quantities compare by parsed number and exact unit text: "10 ms"
// equals the quantity 10 with unit "ms", but not the plain number 10, whose unit is empty.
bool values_equal(const std::string& name, const std::string& text, const walk::SelectorValue& value) {
  using K = walk::SelectorValue::Kind;
  if (value.kind == K::Str || value.kind == K::Ident) {
    if (is_vis_name(name)) {
      auto norm = [](const std::string& s) { return s == "public" ? std::string("pub") : s; };
      return norm(text) == norm(value.text);
    }
    return text == value.text;
  }
  const auto q = parse_attr_quantity(text);
  const auto n = parse_number(value.text);
  if (!q || !n) return false;
  // The conditional yields a temporary string, whose lifetime this reference extends to the end of
  // the function.
  const std::string& unit = value.kind == K::Quantity ? value.unit : std::string();
  return q->unit == unit && std::fabs(q->number - *n) <= kEpsilon;
}

// Returns a match level: 2 when the comparison holds, 0 when it fails and 1 when it cannot be
// judged. Without a comparison the attribute's presence is enough. The caller handles a missing
// attribute itself, so `value` is one that was found.
std::uint8_t attr_value_matches(const std::string& name, const AttrValue& value,
                                const std::optional<walk::AttrComparison>& comparison) {
  if (!comparison) return 2;
  const auto text = value_text(value);
  if (!text) return 1;
  using K = walk::SelectorValue::Kind;
  const walk::SelectorValue& sel = comparison->value;
  switch (comparison->op) {
    case walk::AttrOp::Eq: return values_equal(name, *text, sel) ? 2 : 0;
    // Inequality is the exact reverse of equality, so a value that does not parse as a number, or
    // has another unit, counts as unequal at level 2.
    case walk::AttrOp::Ne: return values_equal(name, *text, sel) ? 0 : 2;
    case walk::AttrOp::Match:
      if (sel.kind != K::Str) return 1;
      return walk::glob_matches_text(sel.text, *text) ? 2 : 0;
    case walk::AttrOp::Le: {
      if (sel.kind != K::Number && sel.kind != K::Quantity) return 1;
      const auto q = parse_attr_quantity(*text);
      const auto n = parse_number(sel.text);
      const std::string unit = sel.kind == K::Quantity ? sel.unit : std::string();
      // An ordering across different units, or with a side that is no number, is left undecided.
      // With the selector value 20 "ms", the text "15 ms" gives 2, "25 ms" gives 0 and "15 s"
      // gives 1.
      if (!q || !n || q->unit != unit) return 1;
      return q->number <= *n ? 2 : 0;
    }
  }
  return 0;
}

// A phase node with fewer than two children counts as open. `unit_certainty` lowers what lies
// beneath such a node, and `hidden_causes` reports it.
bool is_open_phase(const TermNode& n) { return n.kind().is_op(Op::Phase) && n.children().size() < 2; }

}  // namespace

std::string_view hidden_cause_word(HiddenCause cause) {
  switch (cause) {
    case HiddenCause::Opaque: return "opaque";
    case HiddenCause::Hole: return "hole";
    case HiddenCause::Phase: return "phase";
  }
  return "";
}

// Splits a text into a leading number and the rest as its unit: " 12.5 ms " becomes 12.5 and "ms",
// and "7" becomes 7 with an empty unit. Only digits and dots belong to the number, so "-5" gives
// no quantity and "1e3" gives 1 with the unit "e3".
std::optional<AttrQuantity> parse_attr_quantity(std::string_view text) {
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  std::size_t n = 0;
  while (n < text.size() && ((text[n] >= '0' && text[n] <= '9') || text[n] == '.')) ++n;
  // The prefix may hold several dots. For "1.2.3" the parser stops after "1.2", short of the end,
  // and the text is refused.
  const auto number = parse_number(text.substr(0, n));
  if (!number) return std::nullopt;
  std::string_view unit = text.substr(n);
  while (!unit.empty() && is_space(unit.front())) unit.remove_prefix(1);
  return AttrQuantity{*number, std::string(unit)};
}

// Walks from the node up to the root and keeps the minimum of what it meets, relying on the order
// Unknown < May < Must. A `Must` unit inside a `May` declaration is thus `May`, and nothing
// further up can raise it again.
Certainty unit_certainty(const Term& term, const ScopeGraph& graph, NodeId node) {
  Certainty c = Certainty::Must;
  std::optional<NodeId> cur = node;
  bool self = true;
  while (cur) {
    if (auto d = graph.decl_of_node(*cur)) c = std::min(c, graph.declaration(*d).certainty);
    if (auto s = graph.scope_of(*cur)) {
      // Among a scope's lexical edges the surest one counts, so one `Must` edge outweighs a `May`
      // edge beside it. Edges with other labels are ignored, and a scope with no lexical edge
      // leaves the certainty as it was.
      std::optional<Certainty> best;
      for (const ScopeEdge& e : graph.scope(*s).edges) {
        if (e.label.kind() == EdgeLabel::Kind::Lexical) best = best ? std::max(*best, e.status) : e.status;
      }
      if (best) c = std::min(c, *best);
    }
    const TermNode& n = term.node(*cur);
    // Only an open phase above the unit lowers it. The starting node is exempt, which is what
    // `self` tracks.
    if (!self && is_open_phase(n)) c = std::min(c, Certainty::May);
    self = false;
    cur = n.parent();
  }
  return c;
}

namespace {

// The context of a file's units without a unit's name: for passes that set each unit's
// node, and its name only when a selector reads it.
UnitContext file_unit_context(const Term& term) {
  UnitContext ctx;
  ctx.term = &term;
  ctx.node = term.root();
  const Attributes& root_attrs = term.node(term.root()).attributes();
  // Only a boolean value is taken from the root; with the attribute absent or of another kind the
  // context keeps its default. The flag decides whether a missing attribute means no match or an
  // undecided one.
  if (auto it = root_attrs.find("ir.attrs_provided");
      it != root_attrs.end() && it->second.kind() == AttrValue::Kind::Bool) {
    ctx.attrs_provided = it->second.as_bool();
  }
  return ctx;
}

}  // namespace

// The context points at the term without owning it, so the term must outlive it. A node without a
// locator leaves the qualified name at its default.
UnitContext unit_context(const Term& term, NodeId node) {
  UnitContext ctx = file_unit_context(term);
  ctx.node = node;
  if (auto loc = term.locator(node)) ctx.qualified_name = loc->qualified_name();
  return ctx;
}

SelectorMatch match_selector_on_unit(const Selector& selector, const UnitContext& unit) {
  const Term& term = *unit.term;
  const TermNode& n = term.node(unit.node);
  auto recurse = [&](const Selector& part) { return match_selector_on_unit(part, unit); };
  return std::visit(
      Overloaded{
          [&](const Selector::Glob& g) {
            if (!g.glob.matches_path(term.path())) return SelectorMatch();
            // A glob's name part is tested against the name stored in the context. A caller that
            // loops over units must therefore refresh that name for each unit whenever
            // `reads_qualname` holds for the selector.
            if (g.glob.has_qualname() && !g.glob.matches_qualname(unit.qualified_name)) {
              return SelectorMatch();
            }
            return SelectorMatch::single(walk::kFullMatch, g.glob.specificity());
          },
          [&](const Selector::Lang& l) {
            return SelectorMatch::single(*n.language() == l.tag ? 2 : 0, Specificity::predicate());
          },
          [&](const Selector::Kind& k) {
            // Only named and anonymous unit nodes can satisfy a kind selector. For any other node
            // the level is 0, even if its first field happens to equal a listed kind.
            const bool unitlike = n.kind().is_op(Op::Unit) || n.kind().is_op(Op::Anon);
            const bool listed = unitlike && std::find(k.kinds.begin(), k.kinds.end(),
                                                      n.kind().first()) != k.kinds.end();
            return SelectorMatch::single(listed ? 2 : 0, Specificity::predicate());
          },
          [&](const Selector::Attr& a) {
            const auto value = lookup_attr(n, term, a.name);
            const std::uint8_t level = value ? attr_value_matches(a.name, *value, a.comparison)
                                             : (unit.attrs_provided ? 0 : 1);
            return SelectorMatch::single(level, Specificity::predicate());
          },
          [&](const Selector::Not& x) { return negate(recurse(*x.operand)); },
          [&](const Selector::All& x) { return all_of(x.operands, recurse); },
          [&](const Selector::Any& x) { return any_of(x.operands, recurse); },
      },
      selector.node());
}

// Asks whether the file could contain a matching unit, without looking at one. Questions that
// depend on a unit, such as its name, kind or attributes, answer 1, so a negated kind selector
// also gives 2 - 1 = 1 and the file stays a possible match. Path and language are settled here.
SelectorMatch match_selector_on_file(const Selector& selector, const Term& term) {
  auto recurse = [&](const Selector& part) { return match_selector_on_file(part, term); };
  return std::visit(
      Overloaded{
          [&](const Selector::Glob& g) {
            if (!g.glob.matches_path(term.path())) return SelectorMatch();
            return SelectorMatch::single(g.glob.has_qualname() ? 1 : 2, g.glob.specificity());
          },
          [&](const Selector::Lang& l) {
            return SelectorMatch::single(*term.node(term.root()).language() == l.tag ? 2 : 0,
                                         Specificity::predicate());
          },
          [&](const Selector::Kind&) { return SelectorMatch::single(1, Specificity::predicate()); },
          [&](const Selector::Attr&) { return SelectorMatch::single(1, Specificity::predicate()); },
          [&](const Selector::Not& x) { return negate(recurse(*x.operand)); },
          [&](const Selector::All& x) { return all_of(x.operands, recurse); },
          [&](const Selector::Any& x) { return any_of(x.operands, recurse); },
      },
      selector.node());
}

// Reports each cause at most once, in a fixed order, however many nodes show it. All nodes of the
// term are scanned, not just those under declared units.
std::vector<HiddenCause> hidden_causes(const Term& term) {
  bool seen[3] = {false, false, false};
  for (std::uint32_t i = 0; i < term.node_count(); ++i) {
    const TermNode& n = term.node(NodeId{i});
    if (n.kind().is_op(Op::Opaque)) seen[0] = true;
    if (n.kind().is_op(Op::Hole)) seen[1] = true;
    if (is_open_phase(n)) seen[2] = true;
  }
  std::vector<HiddenCause> out;
  for (int c = 0; c < 3; ++c) {
    // The slots of `seen` double as enumerator values, so this cast needs opaque, hole and phase
    // to be numbered 0, 1 and 2 in `HiddenCause`.
    if (seen[c]) out.push_back(static_cast<HiddenCause>(c));
  }
  return out;
}

namespace {

// `files` must be sorted by path in ascending order for the binary search to work. The two lambdas
// let it compare a file with a path in both directions without building a file entry for the key.
bool in_walk(const Term& term, std::span<const walk::WalkedFile> files) {
  const bool walked = std::binary_search(
      files.begin(), files.end(), term.path(),
      Overloaded{[](const walk::WalkedFile& f, const std::string& p) { return f.path < p; },
                 [](const std::string& p, const walk::WalkedFile& f) { return p < f.path; }});
  if (!walked) TOLV_DEBUG(kTarget, "term file is not in the walk; selector is silent", {"locator", term.path()});
  return walked;
}

// Whether some part of the selector reads a unit's qualified name.
bool reads_qualname(const Selector& selector) {
  // An explicit stack replaces recursion, and the search ends at the first glob with a name part.
  // Language, kind and attribute selectors push nothing, since they have no operands and read no
  // name.
  std::vector<const Selector*> stack{&selector};
  while (!stack.empty()) {
    const Selector::Node& node = stack.back()->node();
    stack.pop_back();
    if (const auto* g = std::get_if<Selector::Glob>(&node)) {
      if (g->glob.has_qualname()) return true;
    } else if (const auto* x = std::get_if<Selector::Not>(&node)) {
      stack.push_back(x->operand.get());
    } else if (const auto* a = std::get_if<Selector::All>(&node)) {
      for (const Selector& part : a->operands) stack.push_back(&part);
    } else if (const auto* y = std::get_if<Selector::Any>(&node)) {
      for (const Selector& part : y->operands) stack.push_back(&part);
    }
  }
  return false;
}

// The declared units of one term share its path and carry no suffix, so their locator
// order is the order of their segments.
bool segments_less(const Locator& a, const Locator& b) {
  return std::lexicographical_compare(a.segments.begin(), a.segments.end(), b.segments.begin(), b.segments.end());
}

// Whether the locator's qualified name is `wanted` (`suffix`: ends with it), without
// building the name.
bool qualname_is(const Locator& locator, const std::vector<std::string>& wanted, bool suffix, std::string& buffer) {
  const std::vector<LocatorSegment>& segments = locator.segments;
  // This length check must precede the subtraction below, which is unsigned and would wrap if the
  // locator had fewer segments than `wanted`. For a locator of three segments and two wanted ones,
  // `skip` is 1 and the last two are compared.
  if (suffix ? segments.size() < wanted.size() : segments.size() != wanted.size()) return false;
  const std::size_t skip = segments.size() - wanted.size();
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    buffer.clear();
    segments[skip + i].append_to(buffer);
    if (buffer != wanted[i]) return false;
  }
  return true;
}

// One locator the selector names: positions in the term's declared units of the first
// unit with that locator the selector names and of the first unit with that locator at
// all, and the locator's certainty.
struct KeptUnit {
  std::size_t matched;
  std::size_t declared;
  Certainty certainty;
};

using DeclaredUnits = std::vector<std::pair<Locator, NodeId>>;

// The locators of `units` that `selector` names, in locator order. `declared` is filled
// only with `find_declared`; otherwise it equals `matched`.
std::vector<KeptUnit> kept_units(const Selector& selector, const Term& term, const ScopeGraph& graph,
                                 const DeclaredUnits& units, bool find_declared) {
  std::vector<KeptUnit> kept;
  const auto by_locator = [&units](const KeptUnit& a, const KeptUnit& b) {
    return segments_less(units[a.matched].first, units[b.matched].first);
  };
  const auto same_locator = [&units](const KeptUnit& a, const KeptUnit& b) {
    return units[a.matched].first.segments == units[b.matched].first.segments;
  };
  // Sorted stably, so the first of equal locators is the first in pre-order.
  const auto sort_runs = [&](auto&& merge) {
    std::stable_sort(kept.begin(), kept.end(), by_locator);
    std::size_t out = 0;
    for (std::size_t i = 0; i < kept.size(); ++i) {
      if (out > 0 && same_locator(kept[out - 1], kept[i])) {
        merge(kept[out - 1], kept[i]);
      } else {
        kept[out++] = kept[i];
      }
    }
    kept.resize(out);
  };

  const auto* glob = std::get_if<Selector::Glob>(&selector.node());
  if (glob != nullptr && glob->glob.has_qualname() && glob->glob.literal()) {
    if (!glob->glob.matches_path(term.path())) return kept;
    // Units of equal locators have equal names, so the first unit kept for a locator is
    // also its first declared unit.
    const std::vector<std::string> wanted = glob->glob.qualname_segments();
    std::string buffer;
    // Exact names take precedence: the suffix pass runs only if no unit has exactly the wanted
    // name. With units `run` and `run` nested in `A`, the wanted name `run` selects just the
    // first; without that one, the nested unit is found by its suffix.
    for (bool suffix : {false, true}) {
      for (std::size_t i = 0; i < units.size(); ++i) {
        if (qualname_is(units[i].first, wanted, suffix, buffer)) kept.push_back(KeptUnit{i, i, Certainty::Must});
      }
      if (!kept.empty()) break;
    }
    sort_runs([](KeptUnit&, const KeptUnit&) {});
    for (KeptUnit& k : kept) {
      k.certainty = unit_certainty(term, graph, units[k.matched].second);
      // `kept` holds distinct locators by now, so a size above 1 means the name is ambiguous, and
      // each candidate is then at most `May`. Several units sharing one locator do not count as
      // ambiguity.
      if (kept.size() > 1) k.certainty = std::min(k.certainty, Certainty::May);
    }
    return kept;
  }

  // A glob with no name part names every unit of a file whose path it matches, or none.
  std::optional<std::uint8_t> path_level;
  if (glob != nullptr && !glob->glob.has_qualname()) {
    path_level = glob->glob.matches_path(term.path()) ? walk::kFullMatch : 0;
    if (*path_level == 0) return kept;
  }
  const bool qualname = reads_qualname(selector);
  // One context serves the whole loop. Only the node changes per unit, and the name as well when
  // the selector reads it, which spares building names that nobody looks at.
  UnitContext ctx = file_unit_context(term);
  std::vector<std::size_t> skipped;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const auto& [loc, node] = units[i];
    std::uint8_t level = 0;
    if (path_level) {
      level = *path_level;
    } else {
      ctx.node = node;
      if (qualname) ctx.qualified_name = loc.qualified_name();
      level = match_selector_on_unit(selector, ctx).level();
    }
    if (level == 0) {
      if (find_declared) skipped.push_back(i);
      continue;
    }
    // A level has the same number as its certainty, 1 for `May` and 2 for `Must`, so the cast is
    // direct and the weaker of selector and unit wins.
    Certainty c = std::min(static_cast<Certainty>(level), unit_certainty(term, graph, node));
    // A unit that got this far does match to some degree, so an `Unknown` certainty from the graph
    // is reported as `May`.
    if (c == Certainty::Unknown) c = Certainty::May;
    kept.push_back(KeptUnit{i, i, c});
  }
  // Units of one locator share the surest answer among them: a `May` unit followed by a `Must`
  // unit gives one `Must` entry that keeps the position of the first.
  sort_runs([](KeptUnit& first, const KeptUnit& next) { first.certainty = std::max(first.certainty, next.certainty); });
  // A unit the selector passed over may declare a locator it names through a later unit.
  if (!kept.empty()) {
    for (const std::size_t i : skipped) {
      // The binary search relies on `sort_runs` having left `kept` in locator order. If units 0
      // and 1 share a locator and only unit 1 matched, its entry has `matched` 1 and `declared` is
      // lowered from 1 to 0.
      const auto at = std::lower_bound(kept.begin(), kept.end(), units[i].first,
                                       [&units](const KeptUnit& k, const Locator& loc) {
                                         return segments_less(units[k.matched].first, loc);
                                       });
      if (at != kept.end() && units[at->matched].first.segments == units[i].first.segments && i < at->declared) {
        at->declared = i;
      }
    }
  }
  return kept;
}

// Yields nothing when the selector rules the whole file out, because hidden code in such a file
// could not add a match. An undecided file level is enough to report the causes.
std::vector<HiddenPart> hidden_parts(const Selector& selector, const Term& term) {
  std::vector<HiddenPart> out;
  if (match_selector_on_file(selector, term).level() > 0) {
    for (HiddenCause c : hidden_causes(term)) out.push_back(HiddenPart{term.path(), c});
  }
  return out;
}

}  // namespace

// A term outside the walk yields an empty selection with no hidden parts either. Otherwise the
// matches come in locator order, one per distinct locator, each with a body digest where an exact
// one exists.
UnitSelection select_units(const Selector& selector, const Term& term, const ScopeGraph& graph,
                           std::span<const walk::WalkedFile> files) {
  UnitSelection out;
  if (!in_walk(term, files)) return out;
  DeclaredUnits units = term.declared_nodes();
  const std::vector<KeptUnit> kept = kept_units(selector, term, graph, units, false);
  out.matches.reserve(kept.size());
  for (const KeptUnit& k : kept) {
    auto& [loc, node] = units[k.matched];
    // Braced initializers are evaluated left to right, so the locator is copied into the first
    // field before it is moved into the identity. Each kept entry has its own `matched` position,
    // so no locator is moved from twice.
    UnitMatch m{loc, UnitIdentity{std::move(loc), std::nullopt}, k.certainty};
    // The digest stays empty unless the body's digest is exact, so its absence means that the body
    // could not be pinned down.
    if (FacetDigest d = facet_digest(term, node, Facet::Body); d.is_exact()) m.identity.body_digest = d.digest();
    out.matches.push_back(std::move(m));
  }
  out.hidden = hidden_parts(selector, term);
  TOLV_DEBUG(kTarget, "unit selection", {"selector", selector.fmt()}, {"locator", term.path()},
             {"matches", out.matches.size()}, {"hidden", out.hidden.size()});
  return out;
}

UnitNodeSelection select_unit_nodes(const Selector& selector, const Term& term, const ScopeGraph& graph,
                                    std::span<const walk::WalkedFile> files) {
  UnitNodeSelection out;
  if (!in_walk(term, files)) return out;
  DeclaredUnits units = term.declared_nodes();
  const std::vector<KeptUnit> kept = kept_units(selector, term, graph, units, true);
  out.matches.reserve(kept.size());
  for (const KeptUnit& k : kept) {
    // The locator comes from the matched unit and the node from the first unit declared under that
    // locator. The two may be different nodes, but their locators are equal, so the pair is
    // consistent.
    out.matches.push_back(UnitNodeMatch{std::move(units[k.matched].first), units[k.declared].second, k.certainty});
  }
  out.hidden = hidden_parts(selector, term);
  TOLV_DEBUG(kTarget, "unit selection", {"selector", selector.fmt()}, {"locator", term.path()},
             {"matches", out.matches.size()}, {"hidden", out.hidden.size()});
  return out;
}

namespace {

// Folds in the path, the segments in order and the suffix, so equal locators get equal hashes. The
// reverse need not hold, which is why the index in `resolve_term_owners` still compares locators
// when hashes agree.
std::size_t locator_hash(const Locator& locator) {
  std::size_t h = std::hash<std::string>{}(locator.path);
  const auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
  for (const LocatorSegment& segment : locator.segments) {
    if (segment.is_named()) {
      mix(std::hash<std::string>{}(segment.name()));
      if (segment.qualifier()) mix(std::hash<std::string>{}(*segment.qualifier()));
    } else {
      mix(segment.ordinal());
    }
  }
  if (locator.suffix) mix(std::hash<std::string>{}(*locator.suffix));
  return h;
}

// What the owns clauses read of a file's units: the context of its root, and whether
// any clause matches unit names.
struct OwnsContext {
  OwnsContext(std::span<const walk::OwnsClause> owns, const Term& term)
      : unit(file_unit_context(term)),
        qualname(std::any_of(owns.begin(), owns.end(),
                             [](const walk::OwnsClause& c) { return reads_qualname(c.second); })) {}
  UnitContext unit;
  bool qualname;
};

// The owner candidates the owns clauses give one unit node, whose locator is `locator`.
void add_owner_candidates(std::span<const walk::OwnsClause> owns, const Term& term, const ScopeGraph& graph,
                          NodeId node, const Locator& locator, OwnsContext& context,
                          std::vector<walk::OwnerCandidate>& candidates) {
  // Appends one candidate per entry of each clause's match, in clause order, and leaves earlier
  // candidates in place so that units of one locator can add up. The shared context is overwritten
  // with this unit's node, and with its name if some clause reads names.
  const Certainty certainty = unit_certainty(term, graph, node);
  UnitContext& ctx = context.unit;
  ctx.node = node;
  if (context.qualname) ctx.qualified_name = locator.qualified_name();
  for (const auto& [entity, selector] : owns) {
    const SelectorMatch match = match_selector_on_unit(selector, ctx);
    for (const MatchEntry& e : match.entries()) {
      // Both sides must be sure: a full match on a `May` unit, or an undecided match on a `Must`
      // unit, gives only a `May` candidate.
      const bool must = e.level == walk::kFullMatch && certainty == Certainty::Must;
      candidates.push_back(
          walk::OwnerCandidate{entity, e.specificity, must ? walk::kMustCertainty : walk::kMayCertainty});
    }
  }
}

}  // namespace

std::optional<walk::ResolvedOwner> resolve_term_owner(std::span<const walk::OwnsClause> owns,
                                                      const Term& term, const ScopeGraph& graph,
                                                      const Locator& locator) {
  std::vector<walk::OwnerCandidate> candidates;
  // Kept apart from `candidates`, because a declared unit that no clause matches still gets a
  // resolution from an empty list, whereas a locator that no unit has gives no result.
  bool found = false;
  OwnsContext context(owns, term);
  for (const auto& [loc, node] : term.declared_nodes()) {
    if (loc != locator) continue;
    found = true;
    add_owner_candidates(owns, term, graph, node, loc, context, candidates);
  }
  if (!found) return std::nullopt;
  return walk::resolve_owner(std::move(candidates), !hidden_causes(term).empty());
}

std::vector<TermUnitOwner> resolve_term_owners(std::span<const walk::OwnsClause> owns, const Term& term,
                                               const ScopeGraph& graph) {
  // One entry per distinct locator, its first unit's, and beside it the candidates of
  // every unit of that locator; each entry's resolution is made in place once all are
  // known. A file of many units holds no locator for each: the locators are made one at
  // a time, and the index names entries by position and keeps their locators' hashes;
  // only two entries of one hash have their locators made again, to be told apart. The
  // index goes before the resolutions are made.
  std::vector<TermUnitOwner> out;
  std::vector<std::size_t> hashes;  // each entry's locator hash
  std::vector<std::vector<walk::OwnerCandidate>> candidates;
  {
    std::optional<Locator> adding;  // the locator of the entry being added, the last one
    // Not noexcept, so that the set keeps each entry's hash and compares only entries of
    // equal hashes.
    const auto hash = [&hashes](std::size_t i) { return hashes[i]; };
    const auto equal = [&](std::size_t a, std::size_t b) {
      // The comparison is called only while inserting, when the new entry is the last one in
      // `out`. Its locator is already at hand in `adding`, so just the other entry's has to be
      // made again.
      const std::size_t last = out.size() - 1;
      if (a == b) return true;
      if (a == last || b == last) return *term.locator(out[a == last ? b : a].node) == *adding;
      return term.locator(out[a].node) == term.locator(out[b].node);
    };
    std::unordered_set<std::size_t, decltype(hash), decltype(equal)> index(16, hash, equal);
    OwnsContext context(owns, term);
    const std::vector<NodeId>& units = term.declared_node_ids();
    out.reserve(units.size());
    hashes.reserve(units.size());
    candidates.reserve(units.size());
    index.reserve(units.size());
    for (const NodeId node : units) {
      adding = term.locator(node);
      // The entry and its hash must be in place before the insertion, because the index stores
      // only a position and reads both through it. If the locator turns out to be known, all three
      // lists are popped again and stay the same length.
      out.push_back(TermUnitOwner{node, {}});
      hashes.push_back(locator_hash(*adding));
      candidates.emplace_back();
      const auto [it, fresh] = index.insert(out.size() - 1);
      if (!fresh) {
        out.pop_back();
        hashes.pop_back();
        candidates.pop_back();
      }
      // The iterator gives the position of the locator's first entry whether or not the insertion
      // took place, so a repeated unit adds its candidates to the entry made for the first one.
      add_owner_candidates(owns, term, graph, node, *adding, context, candidates[*it]);
    }
  }
  // Computed once for the term, since it scans all nodes and the answer is the same for each
  // entry. Entries keep the order in which their first units were declared.
  const bool hidden = !hidden_causes(term).empty();
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i].owner = walk::resolve_owner(std::move(candidates[i]), hidden);
  }
  return out;
}

}  // namespace tolv::ir
