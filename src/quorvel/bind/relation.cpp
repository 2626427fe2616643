#include "quorvel/bind/relation.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <iterator>
#include <span>
#include <utility>

#include "quorvel/bind/identity.hpp"
#include "tolv/ir/select.hpp"
#include "tolv/log/event.hpp"
#include "tolv/walk/select.hpp"

namespace quorvel::bind {
namespace {

constexpr std::string_view kTarget = "quorvel_bind::relation";
constexpr std::string_view kDesignPrefix = "design:";

constexpr BindingRole kRoles[] = {BindingRole::Owns,     BindingRole::Producer, BindingRole::Consumer,
                                  BindingRole::Shape,    BindingRole::Runnable, BindingRole::Ref,
                                  BindingRole::Evidence};

BindingStatus status_of(tolv::ir::Certainty certainty) {
  return certainty == tolv::ir::Certainty::Must ? BindingStatus::Must : BindingStatus::May;
}

// The kind word of a declared unit's node: the first text of its `unit` or `anon` operator,
// held by the term.
std::string_view kind_view_of_node(const tolv::ir::Term& term, tolv::ir::NodeId node) {
  const tolv::ir::NodeKindView& kind = term.node(node).kind();
  if (kind.is_op(tolv::ir::Op::Unit) || kind.is_op(tolv::ir::Op::Anon)) return kind.first();
  return {};
}

std::string kind_of_node(const tolv::ir::Term& term, tolv::ir::NodeId node) {
  return std::string(kind_view_of_node(term, node));
}

UnitSelection selection_of(const FoldedFile& file, const tolv::ir::UnitNodeSelection& units) {
  UnitSelection out;
  out.hidden = static_cast<std::uint32_t>(units.hidden.size());
  if (units.matches.empty()) return out;
  out.matches.reserve(units.matches.size());
  const tolv::ir::Term& term = file.extraction->term;
  // Each match's node is the first declared unit of its locator; its position in pre-order
  // names it.
  std::vector<std::uint32_t> position(term.node_count(), 0);
  const std::vector<tolv::ir::NodeId>& declared = term.declared_node_ids();
  for (std::uint32_t i = 0; i < declared.size(); ++i) position[declared[i].index] = i;
  for (const tolv::ir::UnitNodeMatch& unit : units.matches) {
    out.matches.push_back(SelectedUnit{position[unit.node.index], unit.certainty});
  }
  return out;
}

std::string joined_identities(const std::vector<OperandHit>& hits) {
  std::string out;
  for (std::size_t i = 0; i < hits.size(); ++i) {
    if (i > 0) out += ", ";
    out += hits[i].identity;
  }
  return out;
}

std::string anchor_at(std::string_view file, std::uint64_t start) {
  std::string out(file);
  out += '@';
  out += std::to_string(start);
  return out;
}

// The text before the first ":" or "#", all of it when it has neither.
std::string_view target_file(std::string_view text) { return text.substr(0, text.find_first_of(":#")); }

BindingRow placeholder_row(const std::string& entity, const std::string& clause_id, UnresolvedReason reason,
                           BindingRole role) {
  BindingRow row;
  row.entity = entity;
  row.anchor = clause_id;
  row.reason = std::string(reason_word(reason));
  row.status = BindingStatus::Unknown;
  row.rank = 4;
  row.role = role;
  return row;
}

// The role a "design:" directive binds for an entity of `kind`, or why it refuses.
struct DesignRole {
  std::optional<BindingRole> role;
  std::string_view why;
};

DesignRole design_role(EntityKind kind, const std::optional<std::string>& value) {
  const std::optional<BindingRole> parsed = value ? parse_binding_role(*value) : std::nullopt;
  switch (kind) {
    case EntityKind::Node: return {BindingRole::Owns, {}};
    case EntityKind::Contract: return {BindingRole::Shape, {}};
    case EntityKind::Claim: return {BindingRole::Evidence, {}};
    case EntityKind::Flow:
      if (parsed == BindingRole::Producer || parsed == BindingRole::Consumer) return {parsed, {}};
      return {std::nullopt, "a flow binding needs `role=producer` or `role=consumer`"};
    case EntityKind::Vmodel:
      if (parsed == BindingRole::Runnable || parsed == BindingRole::Ref) return {parsed, {}};
      return {std::nullopt, "a vmodel binding needs `role=runnable` or `role=ref`"};
    case EntityKind::Boundary:
    case EntityKind::Pack: break;
  }
  return {std::nullopt, "a boundary or pack has no code binding"};
}

// The role an entity of `kind` takes from a model-file directive whose anchor names none.
std::optional<BindingRole> default_role(EntityKind kind) {
  switch (kind) {
    case EntityKind::Node: return BindingRole::Owns;
    case EntityKind::Contract: return BindingRole::Shape;
    case EntityKind::Claim: return BindingRole::Evidence;
    case EntityKind::Vmodel: return BindingRole::Ref;
    case EntityKind::Flow:
    case EntityKind::Boundary:
    case EntityKind::Pack: break;
  }
  return std::nullopt;
}

// The third "/"-separated part of a clause anchor, cut before its first "[".
std::string_view anchor_role_part(std::string_view anchor) {
  const std::size_t first = anchor.find('/');
  if (first == std::string_view::npos) return {};
  const std::size_t second = anchor.find('/', first + 1);
  if (second == std::string_view::npos) return {};
  std::string_view part = anchor.substr(second + 1);
  part = part.substr(0, part.find('/'));
  return part.substr(0, part.find('['));
}

// One directive binding, from a code file's "design:" operand or a model file's target.
struct DirectiveBinding {
  const std::string& entity;
  std::string identity;
  std::string_view file;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  BindingStatus status = BindingStatus::Must;
  BindingRole role = BindingRole::Owns;
};

class RelationBuilder {
 public:
  RelationBuilder(const BindingModel& model, const CodeFold& fold) : model_(model), fold_(fold), resolver_(fold) {}

  Relation build(const std::vector<BindsDirective>& directives) {
    std::vector<SelectorResult> selected = select_clauses();
    std::size_t selected_rows = 0;
    for (const SelectorResult& result : selected) selected_rows += result.rows.size();
    out_.rows.reserve(selected_rows);
    std::size_t next = 0;
    for (const auto& [key, entity] : model_.entities) {
      for (const BindingClause& clause : entity.clauses) {
        if (clause.selector) {
          SelectorResult& result = selected[next++];
          std::move(result.rows.begin(), result.rows.end(), std::back_inserter(out_.rows));
          out_.clauses.push_back(std::move(result.binding));
        } else if (clause.text) {
          text_clause(entity, clause);
        }
      }
    }
    for (const BindsDirective& directive : directives) code_directive(directive);
    for (const model::ModelBind& bind : model_.binds) model_directive(bind);

    std::uint64_t inferred = 0;
    for (const auto& [key, entity] : model_.entities) inferred += entity.infer ? 1 : 0;
    if (inferred > 0) TOLV_WARN(kTarget, "pack inference requested but packs are not loaded", {"entities", inferred});

    TOLV_INFO(kTarget, "relation built", {"rows", static_cast<std::uint64_t>(out_.rows.size())},
              {"clauses", static_cast<std::uint64_t>(out_.clauses.size())},
              {"edges", static_cast<std::uint64_t>(out_.edges.size())},
              {"findings", static_cast<std::uint64_t>(out_.findings.size())});
    return std::move(out_);
  }

 private:
  ClauseBinding start_binding(const BindingEntity& entity, const BindingClause& clause) const {
    ClauseBinding binding;
    binding.entity = entity.key;
    binding.id = clause.id;
    binding.file = clause.file;
    binding.text = clause.text;
    binding.selector = clause.selector;
    binding.span = clause.span;
    binding.role = clause.role;
    return binding;
  }

  // What one selector clause adds: its rows, in order, and its clause binding.
  struct SelectorResult {
    std::vector<BindingRow> rows;
    ClauseBinding binding;
  };

  // What one file selected by a selector clause adds to it, in order.
  struct FileSelection {
    std::vector<BindingRow> rows;
    std::vector<BindingTarget> targets;
    std::vector<UnresolvedReason> reasons;
  };

  // Every selector clause, in building order, evaluated on the worker pool. A clause reads
  // only the fold, so clauses are independent. The files each clause selects are listed
  // first, a clause a task; then each (clause, file) pair is one item of a second loop, so
  // that a clause selecting most of the walk is spread over the pool, not left to one
  // task.
  std::vector<SelectorResult> select_clauses() const {
    std::vector<std::pair<const BindingEntity*, const BindingClause*>> clauses;
    for (const auto& [key, entity] : model_.entities) {
      for (const BindingClause& clause : entity.clauses) {
        if (clause.selector) clauses.emplace_back(&entity, &clause);
      }
    }
    std::vector<SelectorResult> out(clauses.size());
    // The folded files each clause selects, in selection order; the binding counts every
    // selected file, folded or not.
    std::vector<std::vector<std::size_t>> selected(clauses.size());
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, clauses.size(), 1),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                        for (std::size_t c = range.begin(); c != range.end(); ++c) {
                          const auto& [entity, clause] = clauses[c];
                          out[c].binding = start_binding(*entity, *clause);
                          const std::vector<tolv::walk::SelectedFile> files =
                              tolv::walk::select_files(*clause->selector, fold_.files);
                          out[c].binding.files = files.size();
                          selected[c].reserve(files.size());
                          for (const tolv::walk::SelectedFile& path : files) {
                            const auto at = fold_.by_path.find(path.path);
                            if (at != fold_.by_path.end()) selected[c].push_back(at->second);
                          }
                        }
                      });
    std::vector<std::pair<std::size_t, std::size_t>> items;  // (clause, folded file)
    for (std::size_t c = 0; c < clauses.size(); ++c) {
      for (const std::size_t f : selected[c]) items.emplace_back(c, f);
    }
    std::vector<std::vector<std::size_t>>().swap(selected);
    std::vector<FileSelection> per_item(items.size());
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, items.size()),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                        for (std::size_t i = range.begin(); i != range.end(); ++i) {
                          const auto& [entity, clause] = clauses[items[i].first];
                          per_item[i] = select_in_file(*entity, *clause, static_cast<std::uint32_t>(items[i].first),
                                                       fold_.folds[items[i].second]);
                        }
                      });
    // Each clause's items are consecutive, in selection order; clauses are joined on the pool.
    std::vector<std::size_t> first_item(clauses.size() + 1, items.size());
    for (std::size_t i = items.size(); i-- > 0;) first_item[items[i].first] = i;
    for (std::size_t c = clauses.size(); c-- > 0;) first_item[c] = std::min(first_item[c], first_item[c + 1]);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, clauses.size(), 1),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                        for (std::size_t c = range.begin(); c != range.end(); ++c) {
                          SelectorResult& result = out[c];
                          std::size_t rows = 0, targets = 0;
                          for (std::size_t i = first_item[c]; i < first_item[c + 1]; ++i) {
                            rows += per_item[i].rows.size();
                            targets += per_item[i].targets.size();
                          }
                          result.rows.reserve(rows);
                          result.binding.targets.reserve(targets);
                          for (std::size_t i = first_item[c]; i < first_item[c + 1]; ++i) {
                            FileSelection& part = per_item[i];
                            std::move(part.rows.begin(), part.rows.end(), std::back_inserter(result.rows));
                            std::move(part.targets.begin(), part.targets.end(),
                                      std::back_inserter(result.binding.targets));
                            result.binding.reasons.insert(result.binding.reasons.end(), part.reasons.begin(),
                                                          part.reasons.end());
                            part = FileSelection{};
                          }
                        }
                      });
    return out;
  }

  FileSelection select_in_file(const BindingEntity& entity, const BindingClause& clause, std::uint32_t question,
                               const FoldedFile& file) const {
    FileSelection result;
    if (!was_extracted(file)) {
      result.reasons.push_back(UnresolvedReason::UnseenRemainder);
      result.rows.push_back(placeholder_row(entity.key, clause.id, UnresolvedReason::UnseenRemainder, clause.role));
      return result;
    }
    UnitSelection computed;
    std::vector<DeclaredUnit> own_declared;
    const UnitSelection* units = &computed;
    std::span<const DeclaredUnit> declared;
    if (file.answers) {
      units = answer_at(file.answers->clauses, question);
      if (units == nullptr) units = &computed;
      declared = file.answers->declared;
    } else {
      computed = select_units_in_file(*clause.selector, file, fold_.files);
      own_declared = declared_units_of(file);
      declared = own_declared;
    }
    result.rows.reserve(units->matches.size() + units->hidden);
    result.targets.reserve(units->matches.size());
    for (const SelectedUnit& unit : units->matches) {
      const DeclaredUnit& named = declared[unit.unit];
      BindingTarget target{named.identity, named.kind, status_of(unit.certainty), file.path};
      result.rows.push_back(clause_row(entity.key, clause, target));
      result.targets.push_back(std::move(target));
    }
    if (units->hidden > 0) {
      const UnresolvedReason reason = fold_unresolved_reason(file).value_or(UnresolvedReason::UnseenRemainder);
      for (std::uint32_t i = 0; i < units->hidden; ++i) {
        result.reasons.push_back(reason);
        result.rows.push_back(placeholder_row(entity.key, clause.id, reason, clause.role));
      }
    }
    return result;
  }

  void text_clause(const BindingEntity& entity, const BindingClause& clause) {
    const std::string& text = *clause.text;
    ++out_.operands;
    ClauseBinding binding = start_binding(entity, clause);
    OperandResolution resolution = resolver_.resolve(text);
    switch (resolution.kind) {
      case OperandResolution::Kind::One: {
        binding.files = 1;
        OperandHit& hit = resolution.hits.front();
        binding.targets.push_back(
            BindingTarget{std::move(hit.identity), std::move(hit.kind), hit.status, std::string(target_file(text))});
        break;
      }
      case OperandResolution::Kind::Many:
        binding.files = 1;
        out_.findings.push_back(BindFinding{
            "SYS003", clause.id,
            "ambiguous-operand: `" + text + "` in " + clause.id +
                " names several identities: " + joined_identities(resolution.hits),
            BindLocation{clause.file, clause.span.start, clause.span.end}, Severity::Error, std::nullopt});
        for (OperandHit& hit : resolution.hits) {
          binding.targets.push_back(
              BindingTarget{std::move(hit.identity), std::move(hit.kind), BindingStatus::May, std::string()});
        }
        break;
      case OperandResolution::Kind::NoMatch:
        binding.files = resolution.file_known ? 1 : 0;
        if (resolution.reason) {
          binding.reasons.push_back(*resolution.reason);
          out_.rows.push_back(placeholder_row(entity.key, clause.id, *resolution.reason, clause.role));
        }
        break;
    }
    for (const BindingTarget& target : binding.targets) out_.rows.push_back(clause_row(entity.key, clause, target));
    out_.clauses.push_back(std::move(binding));
  }

  static BindingRow clause_row(const std::string& entity, const BindingClause& clause, const BindingTarget& target) {
    BindingRow row;
    row.entity = entity;
    row.identity = target.identity;
    row.kind = target.kind;
    row.anchor = clause.id;
    row.status = target.status;
    row.rank = 2;
    row.role = clause.role;
    return row;
  }

  void code_directive(const BindsDirective& directive) {
    ++out_.operands;
    const std::string_view operand = directive.operand;
    if (!operand.starts_with(kDesignPrefix)) {
      code_operand(directive);
      return;
    }
    const auto entity = model_.entities.find(std::string(operand.substr(kDesignPrefix.size())));
    if (entity == model_.entities.end()) {
      out_.findings.push_back(operand_finding("dangling-operand",
                                              "`" + directive.operand + "` names no entity of the model",
                                              directive.file, directive.start, directive.end));
      return;
    }
    const DesignRole role = design_role(entity->second.kind, directive.role);
    if (!role.role) {
      out_.findings.push_back(operand_finding("dangling-operand",
                                              "`" + directive.operand + "`: " + std::string(role.why),
                                              directive.file, directive.start, directive.end));
      return;
    }
    add_directive_row(DirectiveBinding{entity->first, directive_identity(directive), directive.file,
                                       directive.start, directive.end, BindingStatus::Must, *role.role});
  }

  void code_operand(const BindsDirective& directive) {
    const std::string via = directive.via.value_or("manual");
    OperandResolution resolution = resolver_.resolve(directive.operand);
    switch (resolution.kind) {
      case OperandResolution::Kind::One:
        out_.edges.push_back(RelationEdge{directive_identity(directive), std::move(resolution.hits.front().identity),
                                          via, BindingStatus::Must});
        break;
      case OperandResolution::Kind::Many: {
        out_.findings.push_back(operand_finding(
            "ambiguous-operand",
            "`" + directive.operand + "` names several identities: " + joined_identities(resolution.hits),
            directive.file, directive.start, directive.end));
        const std::string from = directive_identity(directive);
        for (OperandHit& hit : resolution.hits) {
          out_.edges.push_back(RelationEdge{from, std::move(hit.identity), via, BindingStatus::May});
        }
        break;
      }
      case OperandResolution::Kind::NoMatch:
        if (resolution.reason) {
          TOLV_DEBUG(kTarget, "operand target hides units; unresolved, no finding", {"operand", directive.operand});
        } else {
          out_.findings.push_back(operand_finding("dangling-operand",
                                                  "`" + directive.operand + "` resolves to nothing", directive.file,
                                                  directive.start, directive.end));
        }
        break;
    }
  }

  void model_directive(const model::ModelBind& bind) {
    ++out_.operands;
    const auto entity = model_.entities.find(bind.attachment_key);
    if (entity == model_.entities.end()) return;
    std::optional<BindingRole> role = parse_binding_role(anchor_role_part(bind.attachment));
    if (!role) role = default_role(entity->second.kind);
    if (!role) {
      out_.findings.push_back(operand_finding("dangling-operand",
                                              "`" + bind.target + "` binds a flow without naming its end", bind.file,
                                              bind.span.start, bind.span.end));
      return;
    }
    OperandResolution resolution = resolver_.resolve(bind.target);
    switch (resolution.kind) {
      case OperandResolution::Kind::One:
        add_directive_row(DirectiveBinding{entity->first, std::move(resolution.hits.front().identity), bind.file,
                                           bind.span.start, bind.span.end, BindingStatus::Must, *role});
        break;
      case OperandResolution::Kind::Many:
        out_.findings.push_back(operand_finding(
            "ambiguous-operand", "`" + bind.target + "` names several identities: " + joined_identities(resolution.hits),
            bind.file, bind.span.start, bind.span.end));
        for (OperandHit& hit : resolution.hits) {
          add_directive_row(DirectiveBinding{entity->first, std::move(hit.identity), bind.file, bind.span.start,
                                             bind.span.end, BindingStatus::May, *role});
        }
        break;
      case OperandResolution::Kind::NoMatch:
        if (!resolution.reason) {
          out_.findings.push_back(operand_finding("dangling-operand", "`" + bind.target + "` resolves to nothing",
                                                  bind.file, bind.span.start, bind.span.end));
        }
        break;
    }
  }

  void add_directive_row(DirectiveBinding binding) {
    BindingRow row;
    row.entity = binding.entity;
    const auto at = fold_.by_path.find(std::string(anchor_path(binding.identity)));
    if (at != fold_.by_path.end()) row.kind = resolver_.declared_kind(fold_.folds[at->second], binding.identity);
    row.anchor = anchor_at(binding.file, binding.start);
    row.status = binding.status;
    row.rank = 1;
    row.role = binding.role;
    if (binding.role == BindingRole::Owns) {
      out_.directive_owners[binding.identity].push_back(
          DirectiveOwner{binding.entity, *row.anchor, std::string(binding.file), binding.start, binding.end});
    }
    row.identity = std::move(binding.identity);
    out_.rows.push_back(std::move(row));
  }

  const BindingModel& model_;
  const CodeFold& fold_;
  OperandResolver resolver_;
  Relation out_;
};

}  // namespace

std::optional<BindingRole> parse_binding_role(std::string_view text) {
  for (const BindingRole role : kRoles) {
    if (role_word(role) == text) return role;
  }
  return std::nullopt;
}

// The declared units of one file in pre-order, with an index from the texts that name
// them to their positions: (text, position) pairs sorted by text, then position. A unit
// is named by its identity and, where that differs, by its locator text, which operands
// written against locators (`src/lib.rs::Point[impl].len`) still use.
struct OperandResolver::FileIndex {
  using Position = std::pair<std::string_view, std::uint32_t>;
  std::vector<DeclaredUnit> own;  // when listed from a term held in memory
  std::span<const DeclaredUnit> units;
  std::vector<Position> by_identity;

  // The positions of the units named `identity`, ascending.
  std::span<const Position> positions(std::string_view identity) const {
    const auto [first, last] = std::equal_range(
        by_identity.begin(), by_identity.end(), Position{identity, 0},
        [](const Position& a, const Position& b) { return a.first < b.first; });
    return {first, last};
  }
};

OperandResolver::OperandResolver(const CodeFold& fold) : fold_(fold) {}
OperandResolver::~OperandResolver() = default;

const OperandResolver::FileIndex& OperandResolver::index_of(const FoldedFile& file) {
  std::unique_ptr<FileIndex>& slot = files_[&file];
  if (slot) return *slot;
  slot = std::make_unique<FileIndex>();
  if (file.answers) {
    slot->units = file.answers->declared;
  } else if (file.extraction) {
    slot->own = declared_units_of(file);
    slot->units = slot->own;
  }
  // Keys point into `units`, which no longer change.
  slot->by_identity.reserve(slot->units.size());
  for (std::uint32_t i = 0; i < slot->units.size(); ++i) {
    slot->by_identity.emplace_back(slot->units[i].identity, i);
    if (!slot->units[i].locator.empty()) slot->by_identity.emplace_back(slot->units[i].locator, i);
  }
  std::sort(slot->by_identity.begin(), slot->by_identity.end());
  return *slot;
}

std::optional<std::string> OperandResolver::declared_kind(const FoldedFile& file, std::string_view identity) {
  const FileIndex& index = index_of(file);
  const auto found = index.positions(identity);
  if (found.empty()) return std::nullopt;
  return index.units[found.front().second].kind;
}

OperandResolution OperandResolver::resolve(std::string_view operand) {
  OperandResolution out;
  const auto at = fold_.by_path.find(std::string(anchor_path(operand)));
  if (at == fold_.by_path.end()) return out;
  const FoldedFile& file = fold_.folds[at->second];
  out.file_known = true;

  // Exact names: the operand as written, and with its first "#" read as "::".
  const FileIndex& index = index_of(file);
  std::string section;
  if (const std::size_t hash = operand.find('#'); hash != std::string_view::npos) {
    section.reserve(operand.size() + 1);
    section.append(operand.substr(0, hash)).append("::").append(operand.substr(hash + 1));
  }
  const auto as_written = index.positions(operand);
  const auto as_section = section.empty() ? std::span<const FileIndex::Position>() : index.positions(section);
  std::vector<std::uint32_t> kept;
  kept.reserve(as_written.size() + as_section.size());
  for (const auto& at : as_written) kept.push_back(at.second);
  for (const auto& at : as_section) kept.push_back(at.second);
  std::inplace_merge(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(as_written.size()), kept.end());
  for (const std::uint32_t i : kept) {
    const DeclaredUnit& unit = index.units[i];
    // Of consecutive hits with the same identity only the first stays.
    if (!out.hits.empty() && out.hits.back().identity == unit.identity) continue;
    out.hits.push_back(OperandHit{unit.identity, unit.kind, BindingStatus::Must});
  }

  // The selector fallback, on the file's term; a file whose term was freed is folded again.
  if (out.hits.empty() && was_extracted(file)) {
    if (auto selector = tolv::walk::Selector::parse(operand)) {
      UnitSelection units;
      std::vector<DeclaredUnit> declared;
      if (file.extraction) {
        units = select_units_in_file(*selector, file, fold_.files);
        declared = declared_units_of(file);
      } else {
        const FoldedFile again = fold_file_for_binding(fold_.root, fold_.files[at->second], fold_.size_cap);
        if (again.extraction) {
          units = select_units_in_file(*selector, again, fold_.files);
          declared = declared_units_of(again);
        }
      }
      for (const SelectedUnit& unit : units.matches) {
        DeclaredUnit& named = declared[unit.unit];
        out.hits.push_back(OperandHit{named.identity, named.kind, status_of(unit.certainty)});
      }
    }
  }

  if (out.hits.empty()) {
    out.reason = fold_unresolved_reason(file);
  } else {
    out.kind = out.hits.size() == 1 ? OperandResolution::Kind::One : OperandResolution::Kind::Many;
  }
  return out;
}

UnitSelection select_units_in_file(const tolv::walk::Selector& selector, const FoldedFile& file,
                                   std::span<const tolv::walk::WalkedFile> files) {
  const tolv::ir::Term& term = file.extraction->term;
  UnitSelection out = selection_of(file, tolv::ir::select_unit_nodes(selector, term, file.extraction->scopes, files));
  return out;
}

std::vector<DeclaredUnit> declared_units_of(const FoldedFile& file) {
  std::vector<DeclaredUnit> out;
  if (!file.extraction) return out;
  const tolv::ir::Term& term = file.extraction->term;
  const std::vector<tolv::ir::NodeId>& nodes = term.declared_node_ids();
  const UnitIdentities identities(file);
  out.reserve(nodes.size());
  std::vector<std::string> locators(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    locators[i] = term.locator_text(nodes[i]);
    DeclaredUnit unit{identities.of(nodes[i]), {}, kind_of_node(term, nodes[i]), true};
    if (unit.identity != locators[i]) unit.locator = locators[i];
    out.push_back(std::move(unit));
  }
  // A unit is not the first of its locator when an earlier unit has an equal locator;
  // only units whose texts are equal can have, and locator texts are not escaped, so
  // those are compared as locators.
  std::vector<std::uint32_t> order(nodes.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return locators[a] < locators[b]; });
  for (std::size_t run = 0; run < order.size();) {
    std::size_t end = run + 1;
    while (end < order.size() && locators[order[end]] == locators[order[run]]) ++end;
    for (std::size_t i = run + 1; i < end; ++i) {
      const std::optional<tolv::ir::Locator> locator = term.locator(nodes[order[i]]);
      for (std::size_t j = run; j < i; ++j) {
        if (out[order[j]].first_of_locator && term.locator(nodes[order[j]]) == locator) {
          out[order[i]].first_of_locator = false;
          break;
        }
      }
    }
    run = end;
  }
  return out;
}

OperandResolution resolve_operand(const CodeFold& fold, std::string_view operand) {
  return OperandResolver(fold).resolve(operand);
}

BindFinding operand_finding(std::string_view kind, std::string_view detail, std::string_view file,
                            std::uint64_t start, std::uint64_t end) {
  std::string message(kind);
  message += ": ";
  message += detail;
  return BindFinding{"SYS003", anchor_at(file, start), std::move(message), BindLocation{std::string(file), start, end},
                     Severity::Error, std::nullopt};
}

std::string directive_identity(const BindsDirective& directive) {
  const std::string& attached = directive.attached_to;
  const std::string& file = directive.file;
  // Sections are flat children of their file, so "{file}#{slug}" names "{file}::{slug}".
  if (attached.size() > file.size() && attached.starts_with(file) && attached[file.size()] == '#') {
    std::string out = file;
    out += "::";
    out.append(attached, file.size() + 1);
    return out;
  }
  return attached;
}

Relation build_relation(const BindingModel& model, const CodeFold& fold,
                        const std::vector<BindsDirective>& directives) {
  return RelationBuilder(model, fold).build(directives);
}

}  // namespace quorvel::bind
