#include "quorvel/bind/relation.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <iterator>
#include <span>
#include <utility>

#include "quorvel/bind/identity.hpp"
#include "quorvel/bind/rules.hpp"
#include "tolv/ir/select.hpp"
#include "tolv/log/event.hpp"
#include "tolv/platform/allocator.hpp"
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

BindingRow placeholder_row(tolv::base::SharedText entity, tolv::base::SharedText clause_id, UnresolvedReason reason,
                           BindingRole role) {
  BindingRow row;
  row.entity = std::move(entity);
  row.anchor = std::move(clause_id);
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
    SelectedClauses selected = select_clauses();
    // The rows are laid out in building order before any is made: each selector clause's
    // at an offset counted from its files' answers, a text clause's where it stands. Then
    // the files' rows are written in place on the pool, so no row is moved or copied twice.
    std::vector<std::pair<std::size_t, std::vector<BindingRow>>> text_rows;
    std::vector<std::size_t> clause_row(selected.bindings.size(), 0);
    std::size_t cursor = 0;
    std::size_t next = 0;
    for (const auto& [key, entity] : model_.entities) {
      for (const BindingClause& clause : entity.clauses) {
        if (clause.selector) {
          clause_row[next] = cursor;
          cursor += selected.row_counts[next];
          out_.clauses.push_back(std::move(selected.bindings[next]));
          ++next;
        } else if (clause.text) {
          std::vector<BindingRow> rows;
          text_clause(entity, clause, rows);
          cursor += rows.size();
          text_rows.emplace_back(cursor - rows.size(), std::move(rows));
        }
      }
    }
    // The rows' storage is mapped on the pool before the rows are made in it: made on this
    // thread alone, a relation of many rows spent most of its time faulting in fresh pages.
    out_.rows.reserve(cursor);
    tolv::platform::populate_for_writing_on_pool(out_.rows.data(), cursor * sizeof(BindingRow));
    out_.rows.resize(cursor);
    std::vector<SelectedItem>& items = selected.items;
    // Each clause's items are consecutive: an item's rows follow those of the items before it.
    for (std::size_t i = 0; i < items.size(); ++i) {
      const std::size_t c = items[i].clause;
      items[i].first_row = clause_row[c];
      clause_row[c] += items[i].row_count;
    }
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, items.size()),
                      [&](const tbb::blocked_range<std::size_t>& range) {
                        for (std::size_t i = range.begin(); i != range.end(); ++i) {
                          const SelectedItem& item = items[i];
                          const auto& [entity, clause] = selected.clauses[item.clause];
                          write_item_rows(*entity, *clause, item, out_.rows.data() + item.first_row);
                        }
                      });
    for (auto& [at, rows] : text_rows) std::move(rows.begin(), rows.end(), out_.rows.begin() + static_cast<std::ptrdiff_t>(at));
    for (const BindsDirective& directive : directives) code_directive(directive);
    for (const model::ModelBind& bind : model_.binds) model_directive(bind);

    std::uint64_t inferred = 0;
    for (const auto& [key, entity] : model_.entities) inferred += entity.infer ? 1 : 0;
    if (inferred > 0) TOLV_WARN(kTarget, "pack inference requested but packs are not loaded", {"entities", inferred});

    TOLV_INFO(kTarget, "relation built", {"rows", static_cast<std::uint64_t>(out_.rows.size())},
              {"clauses", static_cast<std::uint64_t>(out_.clauses.size())},
              {"edges", static_cast<std::uint64_t>(out_.edges.size())},
              {"findings", static_cast<std::uint64_t>(out_.findings.size())});
    // The items' own selections (of files that hold their extraction) are freed on the pool.
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, items.size(), 1024),
                      [&items](const tbb::blocked_range<std::size_t>& range) {
                        for (std::size_t i = range.begin(); i != range.end(); ++i) items[i] = SelectedItem{};
                      });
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

  // One file a selector clause selects, with the units it selects there. `units` may point
  // into the item itself, so items stay where they were selected.
  struct SelectedItem {
    std::size_t clause = 0;
    const FoldedFile* file = nullptr;
    const UnitSelection* units = nullptr;  // null when the file was not extracted
    std::span<const DeclaredUnit> declared;
    UnitSelection computed;  // of a file that holds its extraction
    std::vector<DeclaredUnit> own_declared;
    UnresolvedReason hidden_reason = UnresolvedReason::UnseenRemainder;
    std::size_t row_count = 0;
    std::size_t first_row = 0;  // in the relation's rows
  };

  // Every selector clause in building order: its binding (targets counted), the number
  // of rows it adds, and the (clause, file) items whose rows those are.
  struct SelectedClauses {
    std::vector<std::pair<const BindingEntity*, const BindingClause*>> clauses;
    std::vector<ClauseBinding> bindings;
    std::vector<std::size_t> row_counts;
    std::vector<SelectedItem> items;
  };

  // A clause reads only the fold, so clauses are independent. The files each clause
  // selects are listed first, a clause a task; then each (clause, file) pair is one item of
  // a second loop, so that a clause selecting most of the walk is spread over the pool,
  // not left to one task.
  SelectedClauses select_clauses() const {
    SelectedClauses out;
    for (const auto& [key, entity] : model_.entities) {
      for (const BindingClause& clause : entity.clauses) {
        if (clause.selector) out.clauses.emplace_back(&entity, &clause);
      }
    }
    const std::size_t count = out.clauses.size();
    out.bindings.resize(count);
    out.row_counts.assign(count, 0);
    // The folded files each clause selects, in selection order; the binding counts every
    // selected file, folded or not.
    std::vector<std::vector<std::size_t>> selected(count);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, 1), [&](const tbb::blocked_range<std::size_t>& range) {
      for (std::size_t c = range.begin(); c != range.end(); ++c) {
        const auto& [entity, clause] = out.clauses[c];
        out.bindings[c] = start_binding(*entity, *clause);
        const std::vector<tolv::walk::SelectedFile> files = tolv::walk::select_files(*clause->selector, fold_.files);
        out.bindings[c].files = files.size();
        selected[c].reserve(files.size());
        for (const tolv::walk::SelectedFile& path : files) {
          const auto at = fold_.by_path.find(path.path);
          if (at != fold_.by_path.end()) selected[c].push_back(at->second);
        }
      }
    });
    std::size_t total = 0;
    for (const std::vector<std::size_t>& files : selected) total += files.size();
    out.items.resize(total);
    std::vector<std::size_t> first_item(count + 1, 0);
    for (std::size_t c = 0, i = 0; c < count; ++c) {
      first_item[c] = i;
      for (const std::size_t f : selected[c]) {
        out.items[i].clause = c;
        out.items[i].file = &fold_.folds[f];
        ++i;
      }
    }
    first_item[count] = total;
    std::vector<std::vector<std::size_t>>().swap(selected);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, total), [&](const tbb::blocked_range<std::size_t>& range) {
      for (std::size_t i = range.begin(); i != range.end(); ++i) {
        SelectedItem& item = out.items[i];
        select_in_file(*out.clauses[item.clause].second, static_cast<std::uint32_t>(item.clause), item);
      }
    });
    // Each clause's targets, hidden reasons and rows, from its items in selection order.
    // The items are counted in blocks on the pool, since one clause may select most of the
    // walk, and each clause then adds up its blocks in order.
    struct Block {
      std::size_t clause = 0;
      std::size_t begin = 0;  // in the items
      std::size_t end = 0;
      std::size_t rows = 0;
      std::uint64_t targets = 0;
      std::uint64_t must_targets = 0;
      std::uint64_t must_test_targets = 0;
      std::vector<UnresolvedReason> reasons;
    };
    std::vector<Block> blocks;
    for (std::size_t c = 0; c < count; ++c) {
      for (std::size_t i = first_item[c]; i < first_item[c + 1]; i += kItemsPerBlock) {
        Block& block = blocks.emplace_back();
        block.clause = c;
        block.begin = i;
        block.end = std::min(first_item[c + 1], i + kItemsPerBlock);
      }
    }
    tbb::parallel_for(
        tbb::blocked_range<std::size_t>(0, blocks.size(), 1),
        [&](const tbb::blocked_range<std::size_t>& range) {
          for (std::size_t b = range.begin(); b != range.end(); ++b) {
            Block& block = blocks[b];
            const bool runnable = out.bindings[block.clause].role == BindingRole::Runnable;
            for (std::size_t i = block.begin; i < block.end; ++i) {
              const SelectedItem& item = out.items[i];
              block.rows += item.row_count;
              if (item.units == nullptr) {
                block.reasons.push_back(UnresolvedReason::UnseenRemainder);
                continue;
              }
              for (const SelectedUnit& unit : item.units->matches) {
                const bool must = unit.certainty == tolv::ir::Certainty::Must;
                count_target(
                    block, must,
                    runnable && must && is_test_identity(item.declared[unit.unit].identity));
              }
              block.reasons.insert(block.reasons.end(), item.units->hidden, item.hidden_reason);
            }
          }
        });
    for (const Block& block : blocks) {
      ClauseBinding& binding = out.bindings[block.clause];
      out.row_counts[block.clause] += block.rows;
      binding.targets += block.targets;
      binding.must_targets += block.must_targets;
      binding.must_test_targets += block.must_test_targets;
      binding.reasons.insert(binding.reasons.end(), block.reasons.begin(), block.reasons.end());
    }
    return out;
  }

  static constexpr std::size_t kItemsPerBlock = 256;

  // Counts one target into a clause's binding or a block of its items.
  template <class Counts>
  static void count_target(Counts& binding, bool must, bool must_test) {
    ++binding.targets;
    binding.must_targets += must ? 1 : 0;
    binding.must_test_targets += must_test ? 1 : 0;
  }

  // What `clause` selects in the item's file, and how many rows that gives.
  void select_in_file(const BindingClause& clause, std::uint32_t question, SelectedItem& item) const {
    const FoldedFile& file = *item.file;
    if (!was_extracted(file)) {
      item.row_count = 1;
      return;
    }
    if (file.answers) {
      item.units = answer_at(file.answers->clauses, question);
      if (item.units == nullptr) item.units = &item.computed;
      item.declared = file.answers->declared;
    } else {
      item.computed = select_units_in_file(*clause.selector, file, fold_.files);
      item.own_declared = declared_units_of(file);
      item.units = &item.computed;
      item.declared = item.own_declared;
    }
    if (item.units->hidden > 0) {
      item.hidden_reason = fold_unresolved_reason(file).value_or(UnresolvedReason::UnseenRemainder);
    }
    item.row_count = item.units->matches.size() + item.units->hidden;
  }

  // The item's rows, written over the default rows at `out`; they share the entity's and
  // the clause's texts, and each unit's identity and kind with the file's answers.
  static void write_item_rows(const BindingEntity& entity, const BindingClause& clause, const SelectedItem& item,
                              BindingRow* out) {
    const tolv::base::SharedText entity_key(entity.key);
    const tolv::base::SharedText anchor(clause.id);
    if (item.units == nullptr) {
      *out = placeholder_row(entity_key, anchor, UnresolvedReason::UnseenRemainder, clause.role);
      return;
    }
    for (const SelectedUnit& unit : item.units->matches) {
      const DeclaredUnit& named = item.declared[unit.unit];
      BindingRow& row = *out++;
      row.entity = entity_key;
      row.identity = named.identity;
      row.kind = named.kind;
      row.anchor = anchor;
      row.status = status_of(unit.certainty);
      row.rank = 2;
      row.role = clause.role;
    }
    for (std::uint32_t i = 0; i < item.units->hidden; ++i) {
      *out++ = placeholder_row(entity_key, anchor, item.hidden_reason, clause.role);
    }
  }

  // The clause's binding, in place; its rows go to `rows`.
  void text_clause(const BindingEntity& entity, const BindingClause& clause, std::vector<BindingRow>& rows) {
    const std::string& text = *clause.text;
    ++out_.operands;
    ClauseBinding binding = start_binding(entity, clause);
    const bool runnable = clause.role == BindingRole::Runnable;
    OperandResolution resolution = resolver_.resolve(text);
    switch (resolution.kind) {
      case OperandResolution::Kind::One: {
        binding.files = 1;
        OperandHit& hit = resolution.hits.front();
        const bool must = hit.status == BindingStatus::Must;
        count_target(binding, must, runnable && must && is_test_identity(hit.identity));
        rows.push_back(clause_row(entity.key, clause, std::move(hit.identity), std::move(hit.kind), hit.status));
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
          count_target(binding, false, false);
          rows.push_back(clause_row(entity.key, clause, std::move(hit.identity), std::move(hit.kind), BindingStatus::May));
        }
        break;
      case OperandResolution::Kind::NoMatch:
        binding.files = resolution.file_known ? 1 : 0;
        if (resolution.reason) {
          binding.reasons.push_back(*resolution.reason);
          rows.push_back(placeholder_row(entity.key, clause.id, *resolution.reason, clause.role));
        }
        break;
    }
    out_.clauses.push_back(std::move(binding));
  }

  static BindingRow clause_row(const std::string& entity, const BindingClause& clause, std::string identity,
                               std::string kind, BindingStatus status) {
    BindingRow row;
    row.entity = entity;
    row.identity = std::move(identity);
    row.kind = std::move(kind);
    row.anchor = clause.id;
    row.status = status;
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
          DirectiveOwner{binding.entity, row.anchor->str(), std::string(binding.file), binding.start, binding.end});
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
  return index.units[found.front().second].kind.str();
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
    out.hits.push_back(OperandHit{unit.identity.str(), unit.kind.str(), BindingStatus::Must});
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
        out.hits.push_back(OperandHit{named.identity.str(), named.kind.str(), status_of(unit.certainty)});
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
  std::vector<tolv::base::SharedText> kinds;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    locators[i] = term.locator_text(nodes[i]);
    DeclaredUnit unit{identities.of(nodes[i]), {}, shared_word(kinds, kind_of_node(term, nodes[i])), true};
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
