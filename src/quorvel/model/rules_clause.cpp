// The clause checks of one entity body: which clauses a kind takes (MDL000), scalars
// written twice and `extend` scalars (MDL008), repeated list clauses (MDL017) and the
// type of every value (MDL009), handing references, selectors, exceptions and atoms on
// to their own checks.
#include <algorithm>
#include <array>
#include <unordered_map>
#include <unordered_set>

#include "quorvel/model/print.hpp"
#include "quorvel/model/rules.hpp"
#include "quorvel/model/rules_text.hpp"

namespace quorvel::model {
namespace {

using Names = std::vector<std::string_view>;

// These word lists are vectors because `join` and `check_one_of` take one. Findings that go
// through `join` follow a change here by themselves, but the messages for vmodel kinds,
// conditions, proof levels, schemes and compat spell their words out by hand, so such a list and
// its message must be edited together.
const Names kNodeKinds = {"component", "store", "queue", "cache", "gateway", "external"};
const Names kVmodelKinds = {"artifact", "test", "decision"};
const Names kLabels = {"Public", "Internal", "Pii", "Secret"};
const Names kConditions = {"on_ok", "on_err"};
const Names kProofLevels = {"L1", "L2", "L3", "L4", "L5"};
const Names kVmodelLevels = {"requirements",
                             "requirement_spec",
                             "system_spec",
                             "system_design",
                             "component_design",
                             "component_unit_test",
                             "system_integration_test_plan",
                             "subsystem_integration_test_plan",
                             "customer_test",
                             "customer_test_plan",
                             "unit",
                             "acceptance"};
const Names kSchemes = {"semver", "date", "integer", "none"};
const Names kCompat = {"backward", "forward", "full", "none"};

constexpr std::array<std::string_view, 7> kTimeUnits = {"s", "h", "d", "ns", "us", "ms", "min"};
constexpr std::array<std::string_view, 5> kSizeUnits = {"B", "KiB", "MiB", "GiB", "TiB"};
constexpr std::array<std::string_view, 4> kCountUnits = {"op", "req", "msg", "evt"};
// What may stand before the slash of a rate: `%`, the size units and the count units, but no time
// unit. A new size or count unit has to be added here as well before it can be used per time.
constexpr std::array<std::string_view, 10> kRateNumerators = {"%",   "B",   "op",  "req", "msg",
                                                              "evt", "KiB", "MiB", "GiB", "TiB"};

// A keyword missing from this list counts as scalar, so a new repeatable clause must be entered
// here or its second use is reported as MDL008.
constexpr std::array<std::string_view, 20> kListClauses = {
    "may",      "owns",     "attr",     "alias",    "defer",      "accept",    "hotfix",
    "excuses",  "surface",  "refines",  "decides",  "producer",   "consumer",  "evidence",
    "verifies", "satisfies", "allocates", "supersedes", "blocked_by", "renamed_from"};

// A linear, case-sensitive search, cheap because the lists are fixed and short. `public` is
// therefore no label and `kib` no unit.
template <class List>
bool listed(const List& list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

std::string join(const Names& names) {
  std::string out;
  for (const std::string_view name : names) {
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out;
}

bool accepted_by_every_kind(std::string_view keyword) {
  static constexpr std::array<std::string_view, 6> kCommon = {"attr",   "alias", "renamed_from",
                                                              "accept", "defer", "hotfix"};
  return listed(kCommon, keyword);
}

// The rows are indexed by the numeric value of `EntityKind`, so their order must follow the
// enumerators and a new kind needs its own row. The empty row belongs to a kind that takes nothing
// beyond the common clauses, which `check` tests separately.
bool kind_accepts(EntityKind kind, std::string_view keyword) {
  static const std::array<Names, 7> kByKind = {{
      {"may", "kind", "owns", "excuses", "surface", "clearance"},
      {"age", "rate", "size", "label", "fanout", "growth", "producer", "consumer", "contract",
       "transport", "condition"},
      {"shape", "versioning"},
      {"reach", "bound", "noflow", "proof", "assumed", "evidence"},
      {"ref", "kind", "level", "refines", "decides", "verifies", "runnable", "satisfies",
       "allocates", "supersedes", "blocked_by"},
      {},
      {"ref", "digest", "version"},
  }};
  return listed(kByKind[static_cast<std::size_t>(kind)], keyword);
}

// The metric names the dimension its limit must have: `bound latency` wants a Time unit such as
// `ms`. No result means the word is not a metric at all, which the caller reports instead of
// checking the limit.
std::optional<UnitDimension> bound_metric(std::string_view metric) {
  if (metric == "age" || metric == "latency") return UnitDimension::Time;
  if (metric == "rate") return UnitDimension::Rate;
  if (metric == "size") return UnitDimension::Size;
  if (metric == "utilization") return UnitDimension::Ratio;
  return std::nullopt;
}

bool exact_version(std::string_view text) {
  std::size_t parts = 0;
  std::size_t begin = 0;
  while (true) {
    const std::size_t dot = text.find('.', begin);
    const std::string_view part =
        text.substr(begin, dot == std::string_view::npos ? dot : dot - begin);
    if (part.empty() || !std::all_of(part.begin(), part.end(), [](char c) {
          return c >= '0' && c <= '9';
        })) {
      return false;
    }
    if (++parts > 3) return false;
    if (dot == std::string_view::npos) break;
    begin = dot + 1;
  }
  return parts == 3;
}

// The value must be a bare identifier: the quoted string `"semver"` is refused although its text
// is in the list.
bool is_identifier_in(const MdlValue& value, const Names& names) {
  return value.kind == MdlValueKind::Ident && listed(names, value.text);
}

// The working state and checks of one `check_clauses` call.
class ClauseChecker {
 public:
  // Keeps references and a view of the anchor, so the context, the entry and the anchor text must
  // outlive the checker. `check_clauses` uses it as a temporary within one call, which satisfies
  // this.
  ClauseChecker(ModelCheckContext& ctx, const EntityEntry& entry, std::string_view anchor,
                bool extend)
      : ctx_(ctx), entry_(entry), anchor_(anchor), extend_(extend), file_(entry.file_index) {}

  void run() {
    for (const MdlClause& clause : entry_.entity->clauses) {
      // A hole is left out before any bookkeeping, so it neither counts as a first occurrence nor
      // makes a finding.
      if (clause.is_hole()) continue;
      check(clause);
    }
  }

 private:
  // Spans are taken as offsets into the entry's own file. `unsure` is fixed to false, so the
  // findings made here carry the default severity of their rule.
  void emit(std::string_view rule, ByteSpan span, std::string message) {
    emit_mdl_finding(ctx_, rule, false, file_, span.start, span.end, std::move(message), anchor_);
  }

  void check(const MdlClause& clause) {
    const std::string_view keyword = clause_keyword(clause);
    const EntityKind kind = entry_.entity->kind;
    // A clause the kind does not take gives this one finding and nothing more: returning early
    // keeps it out of the duplicate tables and leaves its value unchecked. The later MDL008 and
    // MDL017 findings do not return, so a repeated clause still has its content checked.
    if (!accepted_by_every_kind(keyword) && !kind_accepts(kind, keyword)) {
      emit("MDL000", clause.span,
           "clause " + backquoted(keyword) + " is not valid in a " + std::string(keyword_of(kind)));
      return;
    }
    const bool list = is_list_clause(keyword);
    if (!list) {
      if (extend_) {
        emit("MDL008", clause.span,
             "`extend` may only add list clauses; " + backquoted(keyword) + " is scalar");
      } else {
        // Path clauses share the one key `what`, whatever their keyword, so an entity may hold a
        // single one of them. Two path clauses with different keywords still collide, and the
        // message then names `what` rather than the keyword.
        const std::string_view key =
            std::holds_alternative<PathClause>(clause.body) ? std::string_view("what") : keyword;
        if (!scalar_keys_.insert(key).second) {
          emit("MDL008", clause.span, "scalar clause " + backquoted(key) + " appears twice");
        }
      }
    }
    if (const auto* attr = std::get_if<AttrClause>(&clause.body)) {
      std::string value = attr->value ? print_value(*attr->value) : std::string();
      // The first printed value of a key stays the reference: with values 1, 2, 1 only the second
      // is reported here. An equal value passes this test and is left to the repeated-clause check
      // below, `attr` being a list clause. An attribute without a value compares as the empty
      // text.
      const auto it = attributes_.find(attr->key.text);
      if (it == attributes_.end()) {
        attributes_.emplace(attr->key.text, std::move(value));
      } else if (it->second != value) {
        emit("MDL008", clause.span,
             "attribute " + backquoted(attr->key.text) + " is set twice with different values");
      }
    }
    // Clauses are compared in printed form, so two spellings that print alike count as repeats.
    // The stored span is that of the first occurrence, hence a third copy points back to the
    // first, not the second. V-model links are exempt from this check.
    if (list && !std::holds_alternative<VModelLinkClause>(clause.body)) {
      std::string key(keyword);
      key += '\0';
      key += print_clause(clause);
      const auto [it, added] = clauses_seen_.try_emplace(std::move(key), clause.span);
      if (!added) {
        // The printed clause is cut back out of the stored key by skipping the keyword and its
        // separator: for `owns` that is 4 + 1 = 5 bytes.
        emit("MDL017", clause.span,
             backquoted(std::string_view(it->first).substr(keyword.size() + 1)) +
                 " repeats the clause at bytes " + std::to_string(it->second.start) + ".." +
                 std::to_string(it->second.end));
      }
    }
    check_content(clause);
  }

  // Overload resolution picks the `content` function for the clause's body type. A body type
  // without an overload of its own falls to the empty template at the end, so a new clause type
  // compiles but stays unchecked until one is written.
  void check_content(const MdlClause& clause) {
    std::visit([&](const auto& body) { content(clause, body); }, clause.body);
  }

  void selector(const MdlSelector& selector) { check_selector(ctx_, file_, selector, anchor_); }

  // Names resolve from the namespace of the entity being checked. The callers below ignore the
  // result, because `check_reference` has already reported what it found.
  bool reference(const ModelRef& ref, const std::vector<EntityKind>& accepted) {
    return check_reference(ctx_, file_, entry_.namespace_path, ref, accepted, anchor_);
  }

  void content(const MdlClause&, const AttrClause& c) {
    if (c.value) check_value(ctx_, file_, *c.value, c.value->span, anchor_);
  }
  void content(const MdlClause& clause, const ExceptionClause& c) {
    check_exception(ctx_, file_, false, c.decl, clause.span, anchor_);
  }
  void content(const MdlClause&, const KindClause& c) {
    if (entry_.entity->kind == EntityKind::Node) {
      // As soon as the model has a pack, any word passes as a node kind; the closed list binds
      // only models without one. The vmodel list below applies regardless of packs.
      if (ctx_.model_has_pack() || listed(kNodeKinds, c.kind.text)) return;
      emit("MDL009", c.kind.span,
           backquoted(c.kind.text) + " is not a node kind (" + join(kNodeKinds) + ")");
    } else if (!listed(kVmodelKinds, c.kind.text)) {
      emit("MDL009", c.kind.span,
           backquoted(c.kind.text) + " is not a vmodel kind (artifact, test, decision)");
    }
  }
  void content(const MdlClause&, const ClearanceClause& c) {
    check_one_of(ctx_, file_, c.label, kLabels, "a label", anchor_);
  }
  void content(const MdlClause&, const LabelClause& c) {
    check_one_of(ctx_, file_, c.label, kLabels, "a label", anchor_);
  }
  void content(const MdlClause&, const OwnsClause& c) { selector(c.selector); }
  void content(const MdlClause&, const SurfaceClause& c) { selector(c.selector); }
  void content(const MdlClause&, const ProducerClause& c) { selector(c.selector); }
  void content(const MdlClause&, const ConsumerClause& c) { selector(c.selector); }
  void content(const MdlClause&, const ShapeClause& c) { selector(c.selector); }
  void content(const MdlClause&, const RunnableClause& c) { selector(c.selector); }
  void content(const MdlClause&, const EvidenceClause& c) {
    // The other evidence kinds have nothing checked here, and tests evidence only when it carries
    // a selector.
    if (c.kind == EvidenceKind::Tests && c.tests) selector(*c.tests);
  }
  void content(const MdlClause&, const MayClause& c) {
    check_capability_atom(ctx_, file_, c.atom, false, anchor_);
    if (c.at) selector(*c.at);
  }
  void content(const MdlClause& clause, const ExcusesClause& c) {
    check_capability_atom(ctx_, file_, c.atom, false, anchor_);
    // Only a string value counts: `because` with a bare identifier is treated as missing. The
    // finding covers the whole clause, as there may be no attribute to point at.
    const bool because = std::any_of(c.attributes.begin(), c.attributes.end(), [](const auto& a) {
      return a.key == "because" && a.value.kind == MdlValueKind::String;
    });
    if (!because) {
      emit("MDL008", clause.span,
           "`excuses " + print_capability_atom(c.atom) + "` requires `because=\"...\"`");
    }
  }
  void content(const MdlClause&, const MetricClause& c) {
    // Indexed by the numeric value of the metric, so the order must follow its enumerators: rate,
    // age, size.
    static constexpr std::array<UnitDimension, 3> kDimension = {
        UnitDimension::Rate, UnitDimension::Time, UnitDimension::Size};
    check_quantity_dimension(ctx_, file_, c.quantity, kDimension[static_cast<std::size_t>(c.metric)],
                             keyword_of(c.metric), anchor_);
  }
  void content(const MdlClause&, const GrowthClause& c) {
    check_quantity_dimension(ctx_, file_, c.quantity, UnitDimension::Rate, "growth", anchor_);
    const std::string& unit = c.quantity.unit;
    // The Rate check above also lets `KiB/d` through, but growth must be relative, so a rate not
    // starting with `%` is reported here. Requiring the slash keeps a unit such as `%` or `d` from
    // getting a second finding, since the dimension check has already rejected it.
    if (unit.find('/') != std::string::npos && !unit.starts_with('%')) {
      emit("MDL009", c.quantity.span, "growth is a ratio per time such as `15 %/d`");
    }
  }
  void content(const MdlClause&, const TransportClause& c) {
    for (const CapabilityAtom& atom : c.atoms) {
      check_capability_atom(ctx_, file_, atom, true, anchor_);
    }
  }
  void content(const MdlClause&, const ConditionClause& c) {
    if (listed(kConditions, c.condition.text)) return;
    emit("MDL009", c.condition.span,
         backquoted(c.condition.text) + " is not a condition (on_ok, on_err)");
  }
  void content(const MdlClause&, const ContractClause& c) {
    reference(c.contract, {EntityKind::Contract});
  }
  void content(const MdlClause&, const VersioningClause& c) {
    for (const MdlAttribute& field : c.attributes) {
      // Holds at most one problem per field, reported at the field's value. An unknown key is
      // reported there too, not at the key.
      const char* problem = nullptr;
      if (field.key == "current") {
        if (field.value.kind != MdlValueKind::String) problem = "current is a string";
      } else if (field.key == "scheme") {
        if (!is_identifier_in(field.value, kSchemes)) {
          problem = "scheme is one of semver, date, integer, none";
        }
      } else if (field.key == "compat") {
        if (!is_identifier_in(field.value, kCompat)) {
          problem = "compat is one of backward, forward, full, none";
        }
      } else {
        problem = "versioning knows scheme, current and compat";
      }
      if (problem) emit("MDL009", field.value.span, problem);
    }
  }
  void content(const MdlClause&, const PathClause& c) {
    // A bound has one target, which may be a node or a flow, plus a metric and a limit. The other
    // path clauses join two nodes and have neither, so they return before the metric is read.
    if (c.kind != PathClauseKind::Bound) {
      reference(c.from, {EntityKind::Node});
      reference(c.to, {EntityKind::Node});
      return;
    }
    reference(c.to, {EntityKind::Node, EntityKind::Flow});
    if (const auto dimension = bound_metric(c.metric.text)) {
      check_quantity_dimension(ctx_, file_, c.limit, *dimension, "`bound " + c.metric.text + "`",
                               anchor_);
    } else {
      emit("MDL009", c.metric.span,
           backquoted(c.metric.text) + " is not a metric (age, rate, latency, size, utilization)");
    }
  }
  void content(const MdlClause&, const ProofClause& c) {
    if (listed(kProofLevels, c.level.text)) return;
    emit("MDL009", c.level.span, backquoted(c.level.text) + " is not a proof level (L1..L5)");
  }
  void content(const MdlClause& clause, const AssumedClause& c) {
    // Presence is tested by key alone, so each missing name gives its own finding, up to three for
    // one clause. The loop below then looks at the values.
    for (const std::string_view name : {"owner", "review", "because"}) {
      const bool present = std::any_of(c.attributes.begin(), c.attributes.end(),
                                       [&](const MdlAttribute& a) { return a.key == name; });
      if (!present) emit("MDL008", clause.span, "`assumed` requires `" + std::string(name) + "=`");
    }
    for (const MdlAttribute& attribute : c.attributes) {
      // This tests only that the value was parsed as a date; whether that day exists is left to
      // `check_value`. The two cannot both fire for one value, since `check_value` tests the
      // calendar only for dates.
      if (attribute.key == "review" && attribute.value.kind != MdlValueKind::Date) {
        emit("MDL009", attribute.value.span, "`review=` needs a date");
      }
      check_value(ctx_, file_, attribute.value, attribute.value.span, anchor_);
    }
  }
  void content(const MdlClause&, const LevelClause& c) {
    if (listed(kVmodelLevels, c.level.text)) return;
    emit("MDL009", c.level.span, backquoted(c.level.text) + " is not a vmodel level");
  }
  void content(const MdlClause&, const VersionClause& c) {
    if (exact_version(c.version.text)) return;
    emit("MDL009", c.version.span,
         backquoted(c.version.text) + " is not an exact X.Y.Z version (no ranges)");
  }
  // Aliases, former names, fanout, `ref`, `digest` and V-model links have nothing to
  // check here; holes never reach this point.
  template <class Other>
  void content(const MdlClause&, const Other&) {}

  ModelCheckContext& ctx_;
  const EntityEntry& entry_;
  std::string_view anchor_;
  bool extend_;
  std::size_t file_;
  // Holds views of keywords, not copies, so the text behind `clause_keyword` must stay alive for
  // the whole run. Like the two maps below it starts empty for each `check_clauses` call, so
  // repeats are found within one body and not between an entity and its extensions.
  std::unordered_set<std::string_view> scalar_keys_;
  std::unordered_map<std::string, std::string> attributes_;
  // keyword, NUL, printed clause -> the span of its first occurrence.
  std::unordered_map<std::string, ByteSpan> clauses_seen_;
};

}  // namespace

std::string_view display_text(UnitDimension dimension) {
  // The names stand in the order of the `UnitDimension` enumerators, whose value is the index.
  static constexpr std::array<std::string_view, 5> kNames = {"Time", "Size", "Count", "Ratio",
                                                             "Rate"};
  return kNames[static_cast<std::size_t>(dimension)];
}

std::optional<UnitDimension> unit_dimension(std::string_view unit) {
  const std::size_t slash = unit.find('/');
  if (slash != std::string_view::npos) {
    // Splits at the first slash: `KiB/ms` gives `KiB` and `ms`, both listed, hence Rate. `/s`
    // fails on its empty numerator, `s/s` because time is no numerator, and `B/s/s` because the
    // rest, `s/s`, is no time unit.
    if (listed(kRateNumerators, unit.substr(0, slash)) && listed(kTimeUnits, unit.substr(slash + 1))) {
      return UnitDimension::Rate;
    }
    return std::nullopt;
  }
  if (listed(kTimeUnits, unit)) return UnitDimension::Time;
  if (listed(kSizeUnits, unit)) return UnitDimension::Size;
  if (listed(kCountUnits, unit)) return UnitDimension::Count;
  if (unit == "%") return UnitDimension::Ratio;
  return std::nullopt;
}

bool is_list_clause(std::string_view keyword) { return listed(kListClauses, keyword); }

void check_clauses(ModelCheckContext& ctx, const EntityEntry& entry, std::string_view anchor,
                   bool extend) {
  ClauseChecker(ctx, entry, anchor, extend).run();
}

void check_value(ModelCheckContext& ctx, std::size_t file_index, const MdlValue& value,
                 ByteSpan span, std::string_view anchor) {
  switch (value.kind) {
    case MdlValueKind::Quantity:
      // A number without a unit is fine as a plain value; clauses that need a unit go through
      // `check_quantity_dimension` instead.
      if (!value.unit.empty() && !unit_dimension(value.unit)) {
        emit_mdl_finding(ctx, "MDL009", false, file_index, value.span.start, value.span.end,
                         backquoted(value.unit) + " is not a unit in the closed table", anchor);
      }
      break;
    case MdlValueKind::Date:
      if (!is_calendar_date(value.text)) {
        // Uses the span handed in by the caller, whereas the quantity case uses the value's own. A
        // bad date inside a list is therefore reported at the span given for the whole list.
        emit_mdl_finding(ctx, "MDL009", false, file_index, span.start, span.end,
                         backquoted(value.text) + " is not a valid calendar date", anchor);
      }
      break;
    case MdlValueKind::List:
      for (const MdlValue& item : value.items) check_value(ctx, file_index, item, span, anchor);
      break;
    default:
      break;
  }
}

void check_one_of(ModelCheckContext& ctx, std::size_t file_index, const SpannedText& value,
                  const std::vector<std::string_view>& names, std::string_view what,
                  std::string_view anchor) {
  if (listed(names, value.text)) return;
  emit_mdl_finding(ctx, "MDL009", false, file_index, value.span.start, value.span.end,
                   backquoted(value.text) + " is not " + std::string(what) + " (" + join(names) + ")",
                   anchor);
}

void check_quantity_dimension(ModelCheckContext& ctx, std::size_t file_index,
                              const MdlQuantity& quantity, UnitDimension expected,
                              std::string_view subject, std::string_view anchor) {
  std::string message;
  // The empty unit is tested first because `unit_dimension` would also return nothing for it, and
  // the message would then quote an empty unit. For a `size` clause given `5 ms`, the last test
  // applies and the text reads: size needs a Size quantity but `ms` is Time.
  if (quantity.unit.empty()) {
    message = std::string(subject) + " needs a unit, found bare " + backquoted(quantity.number);
  } else if (const auto actual = unit_dimension(quantity.unit); !actual) {
    message = backquoted(quantity.unit) + " is not a unit in the closed table";
  } else if (*actual != expected) {
    message = std::string(subject) + " needs a " + std::string(display_text(expected)) +
              " quantity but " + backquoted(quantity.unit) + " is " +
              std::string(display_text(*actual));
  } else {
    return;
  }
  emit_mdl_finding(ctx, "MDL009", false, file_index, quantity.span.start, quantity.span.end,
                   std::move(message), anchor);
}

}  // namespace quorvel::model
