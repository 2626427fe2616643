// Checks of what clauses point at: references (MDL006, MDL012, MDL015), selectors
// (MDL005, MDL010), exceptions (MDL013) and capability atoms (MDL016).
#include <algorithm>
#include <array>
#include <charconv>
#include <unordered_map>
#include <unordered_set>

#include "quorvel/model/print.hpp"
#include "quorvel/model/rules.hpp"
#include "quorvel/model/rules_text.hpp"
#include "tolv/directives/args.hpp"
#include "tolv/ir/capability.hpp"

namespace quorvel::model {
namespace {

using tolv::walk::Selector;

// Decides whether what a clause names exists and could apply, and reports through
// emit_mdl_finding. A reference is resolved by name and then tested for kind; a selector is tested
// against the walked paths and, separately, by logic alone; exceptions and capability atoms are
// looked up in fixed tables, the known rule ids and the enabled packs. The glob search relies on
// the sorted path list that the context builds on first use. Besides adding findings,
// check_reference tells its caller whether the target can be used.
constexpr std::array<std::string_view, 5> kTransportNames = {"ipc", "ffi", "http", "file",
                                                             "in_process"};

// One or more ASCII upper-case letters followed by one or more ASCII digits.
bool looks_like_rule_id(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] >= 'A' && text[i] <= 'Z') ++i;
  // Rejects text with no leading letters and text that is letters only: MDL004 stops at index 3
  // and goes on to the digits, while MDL and 004 fail here.
  if (i == 0 || i == text.size()) return false;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

// In the order of `MdlExceptionKind`.
constexpr std::array<std::string_view, 3> kExceptionWords = {"accept", "defer", "hotfix"};

// Indexes by the enum's value, so a new kind needs its word in the table at the same position.
std::string_view exception_kind_word(MdlExceptionKind kind) {
  return kExceptionWords[static_cast<std::size_t>(kind)];
}

struct AttributeSet {
  std::vector<std::string_view> required;
  std::vector<std::string_view> allowed;
};

// Returns one of three sets built on first use, so the reference stays valid after the call.
// Required names are not repeated in the allowed list, which is why check_exception consults both.
const AttributeSet& attribute_set(MdlExceptionKind kind) {
  static const AttributeSet kAccept{{"because"}, {}};
  static const AttributeSet kDefer{{"ticket", "because"}, {"until"}};
  static const AttributeSet kHotfix{{"ticket", "because"}, {}};
  switch (kind) {
    case MdlExceptionKind::Defer:
      return kDefer;
    case MdlExceptionKind::Hotfix:
      return kHotfix;
    case MdlExceptionKind::Accept:
      break;
  }
  return kAccept;
}

bool contains(const std::vector<std::string_view>& list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

// The last line treats any other name as a date. That holds because check_exception calls this
// only for names found in the attribute sets, where until is the one left over.
bool attribute_value_well_formed(std::string_view name, const MdlValue& value) {
  if (name == "because") return value.kind == MdlValueKind::String;
  if (name == "ticket") {
    return value.kind == MdlValueKind::String && tolv::directives::is_full_ulid(value.text);
  }
  return value.kind == MdlValueKind::Date && is_calendar_date(value.text);
}

// An all-of can match only when its operands agree: at most one language, a unit kind
// common to every `kind(...)`, and no operand next to its own negation. Each test is
// keyed, so an all-of of any width costs linear time.
bool all_of_can_match(const std::vector<Selector>& operands) {
  std::string_view language;
  bool has_language = false;
  const Selector::Kind* first_kind = nullptr;
  std::size_t kind_operands = 0;
  for (const Selector& operand : operands) {
    // An operand that can never match sinks the whole conjunction, whatever the others are.
    if (!selector_can_match(operand)) return false;
    if (const auto* lang = std::get_if<Selector::Lang>(&operand.node())) {
      // Repeating the same language is no conflict; a second, different tag is.
      if (has_language && lang->tag != language) return false;
      language = lang->tag;
      has_language = true;
    } else if (const auto* kind = std::get_if<Selector::Kind>(&operand.node())) {
      if (!first_kind) first_kind = kind;
      ++kind_operands;
    }
  }
  // A single kind operand has nothing to disagree with, so the intersection is worked out from two
  // upward.
  if (kind_operands >= 2) {
    // For each name of the first list: the number of kind operands that hold it, and
    // the last operand counted, so a name repeated within one list counts once.
    struct Seen {
      std::size_t count = 0;
      std::size_t last = 0;
    };
    std::unordered_map<std::string_view, Seen> seen;
    // Only names of the first list can be common to all lists, so later lists add no keys.
    for (const std::string& name : first_kind->kinds) seen.try_emplace(name);
    std::size_t index = 0;
    for (const Selector& operand : operands) {
      const auto* kind = std::get_if<Selector::Kind>(&operand.node());
      if (!kind) continue;
      // Numbering starts at 1, which keeps the initial last value of 0 free to mean not yet
      // counted.
      ++index;
      for (const std::string& name : kind->kinds) {
        const auto it = seen.find(name);
        // With kind lists a, b and then b, b, c, the first gives a and b a count of 1. In the
        // second, b rises to 2, its repeat is skipped and c has no entry; b equals the two
        // operands, so a common kind exists.
        if (it == seen.end() || it->second.last == index) continue;
        it->second.last = index;
        ++it->second.count;
      }
    }
    const bool common = std::any_of(seen.begin(), seen.end(), [&](const auto& entry) {
      return entry.second.count == kind_operands;
    });
    if (!common) return false;
  }
  // Operands are compared by their formatted text. A true result therefore means that no
  // contradiction was found, not that a match is certain.
  std::unordered_set<std::string> positive;
  bool has_negation = false;
  for (const Selector& operand : operands) {
    if (std::holds_alternative<Selector::Not>(operand.node())) {
      has_negation = true;
    } else {
      positive.insert(operand.fmt());
    }
  }
  if (has_negation && !positive.empty()) {
    for (const Selector& operand : operands) {
      const auto* negation = std::get_if<Selector::Not>(&operand.node());
      // An all-of holding both X and not X fails here, because the negated operand prints the same
      // as X.
      if (negation && positive.contains(negation->operand->fmt())) return false;
    }
  }
  return true;
}

// One matching glob is enough, and globs under a negation count too, because selector_globs
// collects them as well.
bool walked_paths_match(ModelCheckContext& ctx,
                        const std::vector<const tolv::walk::SelectorGlob*>& globs) {
  const std::vector<std::string_view>& paths = ctx.sorted_walked_paths();
  return std::any_of(globs.begin(), globs.end(), [&](const tolv::walk::SelectorGlob* glob) {
    return glob_matches_any(*glob, paths);
  });
}

}  // namespace

// Returns true when the reference reaches an entity of an accepted kind. A former name or a
// shadowed outer entity adds a finding but does not turn the result to false, so callers can
// continue with the target.
bool check_reference(ModelCheckContext& ctx, std::size_t file_index,
                     const std::vector<std::string>& scope, const ModelRef& ref,
                     const std::vector<EntityKind>& accepted, std::string_view anchor) {
  const RefResolution resolution = resolve_model_reference(ctx.names, scope, ref);
  const std::string printed = backquoted(print_ref(ref));
  const auto emit = [&](std::string_view rule, bool unsure, std::string message) {
    emit_mdl_finding(ctx, rule, unsure, file_index, ref.span.start, ref.span.end,
                     std::move(message), anchor);
  };
  // This must come first: the entity index is used below and has a meaning only for a resolved
  // reference. A degraded name table makes the finding Unresolved.
  if (resolution.kind == RefResolution::Kind::NotFound) {
    emit("MDL006", ctx.names.degraded, printed + " resolves to no entity");
    return false;
  }
  const EntityEntry& reached = ctx.names.entities[resolution.entity];
  if (resolution.name_kind == NameKind::FormerName) {
    emit("MDL012", false,
         printed + " is a `renamed_from` name; use " + backquoted(reached.full_name));
  }
  if (resolution.kind == RefResolution::Kind::Shadowing) {
    // Rebuilds the dotted path from the segments, so that segments a and b give the suggestion
    // ::a.b whatever way the reference was written.
    std::string path;
    for (const std::string& segment : ref.segments) {
      if (!path.empty()) path += '.';
      path += segment;
    }
    emit("MDL015", false,
         printed + " resolves to " + backquoted(reached.full_name) + " which shadows " +
             backquoted(ctx.names.entities[resolution.shadowed].full_name) + "; write `::" +
             path + "` for the outer one");
  }
  const EntityKind kind = reached.entity->kind;
  if (std::find(accepted.begin(), accepted.end(), kind) != accepted.end()) return true;
  // Joins the accepted kinds with "or" for the message; a list of one kind is printed without it.
  std::string kinds;
  for (const EntityKind k : accepted) {
    if (!kinds.empty()) kinds += " or ";
    kinds += keyword_of(k);
  }
  emit("MDL006", false,
       printed + " is a " + std::string(keyword_of(kind)) + " but a " + kinds +
           " is required here");
  return false;
}

// Collects the globs at any depth with an explicit stack. The pointers lead into the given
// selector, so they are valid only as long as it is.
std::vector<const tolv::walk::SelectorGlob*> selector_globs(const Selector& selector) {
  std::vector<const tolv::walk::SelectorGlob*> globs;
  std::vector<const Selector*> stack{&selector};
  while (!stack.empty()) {
    const Selector* current = stack.back();
    stack.pop_back();
    std::visit(
        [&](const auto& node) {
          using T = std::decay_t<decltype(node)>;
          if constexpr (std::is_same_v<T, Selector::Glob>) {
            globs.push_back(&node.glob);
          } else if constexpr (std::is_same_v<T, Selector::Not>) {
            stack.push_back(node.operand.get());
          } else if constexpr (std::is_same_v<T, Selector::All> || std::is_same_v<T, Selector::Any>) {
            // Pushing in reverse makes the first operand come off the stack first, so the globs
            // come out in written order.
            for (auto it = node.operands.rbegin(); it != node.operands.rend(); ++it) {
              stack.push_back(&*it);
            }
          }
        },
        current->node());
  }
  return globs;
}

// Selector nesting is bounded by the parser (kMaxSelectorDepth), which bounds this
// recursion.
bool selector_can_match(const Selector& selector) {
  if (const auto* any = std::get_if<Selector::Any>(&selector.node())) {
    // One branch that can match is enough. An any-of without operands has none and yields false.
    return std::any_of(any->operands.begin(), any->operands.end(),
                       [](const Selector& operand) { return selector_can_match(operand); });
  }
  if (const auto* all = std::get_if<Selector::All>(&selector.node())) {
    return all_of_can_match(all->operands);
  }
  // A single test or a negation is taken as possible; contradictions are looked for only where
  // operands are combined.
  return true;
}

// Needs the paths in byte order, since it uses binary search. The alternatives are tried in turn
// and the first match ends the search.
bool glob_matches_any(const tolv::walk::SelectorGlob& glob,
                      const std::vector<std::string_view>& sorted_paths) {
  const auto matches = [&](std::string_view path) { return glob.matches_path(path); };
  for (const std::vector<tolv::walk::GlobSegment>& segments : glob.alternatives()) {
    // The leading segments that match one component by its exact bytes: a matching
    // path starts with them, so only that stretch of the sorted list is examined.
    std::string lead;
    std::size_t literal = 0;
    for (const tolv::walk::GlobSegment& segment : segments) {
      // Stops at the first segment that is not plain text; segments after it add nothing to the
      // prefix, even if they are literal.
      if (segment.any_depth || !segment.literal_only) break;
      if (literal > 0) lead += '/';
      lead += segment.text;
      ++literal;
    }
    // A glob that begins with a wildcard gives no prefix to search by, so the whole list is
    // scanned for this alternative.
    if (literal == 0) {
      if (std::any_of(sorted_paths.begin(), sorted_paths.end(), matches)) return true;
      continue;
    }
    // The path that is the lead itself (all segments literal, or the rest may match no
    // component), then the paths below it.
    const auto exact = std::lower_bound(sorted_paths.begin(), sorted_paths.end(), lead);
    if (exact != sorted_paths.end() && *exact == lead && matches(*exact)) return true;
    // With literal segments alone the pattern names a single path, which was just tested, so there
    // is nothing below to look at.
    if (literal == segments.size()) continue;
    std::string below = lead + '/';
    const auto first = std::lower_bound(exact, sorted_paths.end(), below);
    // The character after / in ASCII is 0, which makes an upper bound for the directory. For the
    // lead src/model the range runs from src/model/ up to but not including src/model0, and a
    // sibling such as src/model.txt sorts before it.
    below.back() = '/' + 1;
    const auto last = std::lower_bound(first, sorted_paths.end(), below);
    if (std::any_of(first, last, matches)) return true;
  }
  return false;
}

// The two tests are independent, so one selector can receive both findings. A selector that has no
// parsed form is left without either.
void check_selector(ModelCheckContext& ctx, std::size_t file_index, const MdlSelector& selector,
                    std::string_view anchor) {
  const Selector* parsed = selector.selector();
  if (!parsed) return;
  std::optional<std::string> text;
  const auto emit = [&](std::string_view rule, std::string_view before, std::string_view after) {
    // The selector is printed on the first finding and the text kept for a second; one without
    // findings is never printed.
    if (!text) text = print_selector(selector);
    emit_mdl_finding(ctx, rule, false, file_index, selector.span.start, selector.span.end,
                     std::string(before) + *text + std::string(after), anchor);
  };
  // Without a walk nothing is known about the files, so the test is skipped instead of reporting
  // every glob as unmatched.
  if (ctx.files.walked_paths) {
    const auto globs = selector_globs(*parsed);
    // A selector with no globs makes no claim about paths, hence the test for an empty list.
    // MDL005 means that not one of its globs matched a file.
    if (!globs.empty() && !walked_paths_match(ctx, globs)) {
      emit("MDL005", "selector ", " matches no file in the walk");
    }
  }
  if (!selector_can_match(*parsed)) {
    emit("MDL010", "selector ", " cannot match anything whatever the repository holds");
  }
}

// Checks an exception's rule id, target and attributes without stopping at the first problem, so
// one declaration can give several findings. Resolving the target is left to the caller.
void check_exception(ModelCheckContext& ctx, std::size_t file_index, bool top_level,
                     const ExceptionDecl& exception, ByteSpan span, std::string_view anchor) {
  const auto emit = [&](ByteSpan at, std::string message) {
    emit_mdl_finding(ctx, "MDL013", false, file_index, at.start, at.end, std::move(message),
                     anchor);
  };
  const std::string& rule = exception.rule.text;
  // Only text shaped like a rule id is looked up in the known set; other text is passed on without
  // a finding.
  if (looks_like_rule_id(rule) && !ctx.known_rules.contains(rule)) {
    emit(exception.rule.span, backquoted(rule) + " is not a known rule id");
  }
  // The two places have opposite rules: at top level nothing else says what the exception is
  // about, while inside an entity the enclosing entity does.
  if (top_level && !exception.target) {
    emit(span, "a top-level exception needs `on REF`");
  } else if (!top_level && exception.target) {
    emit(exception.target->span, "`on` is omitted inside an entity body; the target is that entity");
  }
  const std::string kind(exception_kind_word(exception.kind));
  const AttributeSet& set = attribute_set(exception.kind);
  // Looks only for presence. A defer without attributes gives two findings here, for ticket and
  // because, and until may stay away.
  for (const std::string_view name : set.required) {
    const bool present = std::any_of(exception.attributes.begin(), exception.attributes.end(),
                                     [&](const MdlAttribute& a) { return a.key == name; });
    if (!present) emit(span, backquoted(kind) + " requires `" + std::string(name) + "=`");
  }
  for (const MdlAttribute& attribute : exception.attributes) {
    // An attribute the kind does not take is reported as such and its value is not examined, so
    // until on an accept gives one finding, even with a bad date.
    if (!contains(set.required, attribute.key) && !contains(set.allowed, attribute.key)) {
      emit(attribute.key_span, backquoted(kind) + " does not take `" + attribute.key + "=`");
    } else if (!attribute_value_well_formed(attribute.key, attribute.value)) {
      emit(attribute.value.span,
           "`" + attribute.key +
               "=` is malformed (because: string, ticket: full ULID string, until: calendar date)");
    }
  }
}

// An atom without a pack is looked up in the built-in names, one with a pack in that pack's atoms.
// The transport flag matters only in the first case.
void check_capability_atom(ModelCheckContext& ctx, std::size_t file_index,
                           const CapabilityAtom& atom, bool transport, std::string_view anchor) {
  bool known = false;
  if (!atom.pack) {
    known = transport ? std::find(kTransportNames.begin(), kTransportNames.end(), atom.atom) !=
                            kTransportNames.end()
                      : tolv::ir::find_capability_atom(atom.atom) != nullptr;
  } else if (const EntityEntry* pack = ctx.find_pack(*atom.pack)) {
    // The pack name is local to the model, so it takes two steps: the declaration's ref clause
    // supplies the key into the enabled packs. An unknown name, a missing ref or a pack that is
    // not enabled leaves the atom unknown.
    const auto ref = std::find_if(pack->entity->clauses.begin(), pack->entity->clauses.end(),
                                  [](const MdlClause& c) {
                                    return std::holds_alternative<RefClause>(c.body);
                                  });
    if (ref != pack->entity->clauses.end()) {
      const auto enabled = ctx.files.enabled_packs.find(std::get<RefClause>(ref->body).symref.text);
      known = enabled != ctx.files.enabled_packs.end() && enabled->second.atoms.contains(atom.atom);
    }
  }
  if (known) return;
  emit_mdl_finding(ctx, "MDL016", false, file_index, atom.span.start, atom.span.end,
                   backquoted(print_capability_atom(atom)) + " is in no registry and no enabled pack",
                   anchor);
}

// Accepts three numbers joined by dashes that name a real day. Widths are free, so 2024-2-9 passes
// like 2024-02-09.
bool is_calendar_date(std::string_view text) {
  std::array<std::uint32_t, 3> parts{};
  std::size_t count = 0;
  std::size_t begin = 0;
  while (true) {
    const std::size_t dash = text.find('-', begin);
    std::string_view part = text.substr(begin, dash == std::string_view::npos ? dash : dash - begin);
    // A fourth part is rejected before it is parsed, which keeps the write to parts in bounds.
    if (count == parts.size()) return false;
    // One leading plus sign is dropped from each part; a second one fails the digit test.
    if (part.starts_with('+')) part.remove_prefix(1);
    // An empty part covers empty text, a leading or trailing dash and two dashes in a row.
    if (part.empty() || !std::all_of(part.begin(), part.end(), [](char c) {
          return c >= '0' && c <= '9';
        })) {
      return false;
    }
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), parts[count]);
    // The digits are known to be digits by now, so this catches values above 32 bits, such as
    // 4294967296.
    if (error != std::errc() || end != part.data() + part.size()) return false;
    ++count;
    if (dash == std::string_view::npos) break;
    begin = dash + 1;
  }
  // Too few parts end up here: 2024-02 leaves the loop with a count of 2.
  if (count != parts.size()) return false;
  const auto [year, month, day] = parts;
  // The month has to be in range before it serves as an index into the table of lengths.
  if (month < 1 || month > 12 || day < 1) return false;
  static constexpr std::array<std::uint32_t, 12> kDays = {31, 28, 31, 30, 31, 30,
                                                          31, 31, 30, 31, 30, 31};
  std::uint32_t length = kDays[month - 1];
  // 2024 divides by 4 but not by 100, and 2000 divides by 400, so both have a 29th of February.
  // 1900 divides by 100 but not by 400 and keeps 28 days, so 1900-02-29 is refused.
  if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) length = 29;
  return day <= length;
}

}  // namespace quorvel::model
