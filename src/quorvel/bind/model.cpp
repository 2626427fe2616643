/*
 * Reduces loaded models to one flat view that stays usable once those models are gone. Each model
 * gets its own name table; the table's entities and then its extensions pass through one builder,
 * which finds or creates the view's entity by key and folds the item's head and clauses into it.
 * Clauses that name code become numbered binding clauses, while the others set single fields or
 * flags. Since all models share that view, the order in which items are read decides clause
 * numbers and which value of a repeated setting remains.
 */
#include "quorvel/bind/model.hpp"

#include <exception>
#include <type_traits>
#include <utility>
#include <variant>

#include "tolv/log/event.hpp"

namespace quorvel::bind {
namespace {

constexpr std::string_view kTarget = "quorvel_bind::model";

// The key of the entity a reference reaches when it is of `kind`; nothing otherwise.
std::optional<std::string> resolve_to_kind(const model::NameTable& table,
                                           const std::vector<std::string>& scope,
                                           const model::ModelRef& ref, EntityKind kind) {
  // References resolve through the table of the model being read, starting from the item's own
  // namespace path. The index in the result is used only after NotFound has been ruled out.
  const model::RefResolution found = model::resolve_model_reference(table, scope, ref);
  if (found.kind == model::RefResolution::Kind::NotFound) return std::nullopt;
  const model::EntityEntry& target = table.entities[found.entity];
  if (target.entity == nullptr || target.entity->kind != kind) return std::nullopt;
  // The key is spelled exactly as `read_entry` spells it, so the result can be looked up in the
  // view's entity map. A contract named shop.orders gives "contract/shop.orders".
  std::string key(model::keyword_of(kind));
  key += '/';
  key += target.full_name;
  return key;
}

// The first `compat` attribute written as a bare word.
std::optional<std::string> compat_of(const model::VersioningClause& clause) {
  // A `compat` whose value is not a bare word does not end the search; a later attribute that fits
  // can still be returned.
  for (const model::MdlAttribute& attribute : clause.attributes) {
    if (attribute.key == "compat" && attribute.value.kind == model::MdlValueKind::Ident) {
      return attribute.value.text;
    }
  }
  return std::nullopt;
}

// Merges items into a view it refers to but does not own, so the view must outlive the builder. It
// keeps no other state, which lets one builder serve every model in turn.
class ViewBuilder {
 public:
  explicit ViewBuilder(BindingModel& view) : view_(view) {}

  void read_entry(const model::NameTable& table, const model::Model& loaded,
                  const model::EntityEntry& entry) {
    if (entry.entity == nullptr || entry.item == nullptr) return;
    const model::EntityDecl& decl = *entry.entity;
    const std::string& file = loaded.files[entry.file_index].parsed.path;
    std::string key(model::keyword_of(decl.kind));
    key += '/';
    key += entry.full_name;
    // The key is passed as an lvalue so the map copies it; it is still needed below for
    // `entity.key`. When the key is already present, the stored file, span and kind stay as they
    // are and only the head and clauses are merged.
    auto [slot, inserted] = view_.entities.try_emplace(key);
    BindingEntity& entity = slot->second;
    if (inserted) {
      entity.key = std::move(key);
      entity.file = file;
      entity.span = entry.item->span;
      entity.kind = decl.kind;
    }
    if (const auto* flow = std::get_if<model::FlowHead>(&decl.head)) {
      // The ends resolve independently, so one may be empty while the other holds a node key. A
      // later item with a flow head under the same key replaces both.
      entity.ends = FlowEnds{
          resolve_to_kind(table, entry.namespace_path, flow->from, EntityKind::Node),
          resolve_to_kind(table, entry.namespace_path, flow->to, EntityKind::Node),
      };
    }
    for (const model::MdlClause& clause : decl.clauses) read_clause(table, entry, entity, file, clause);
  }

 private:
  void selector_clause(BindingEntity& entity, BindingRole role, const model::MdlSelector* selector,
                       std::string_view file, const model::MdlClause& clause) {
    // A missing selector and one that did not parse take the same path: the clause is dropped
    // before `add_clause`, so it uses up no number in its role.
    const tolv::walk::Selector* parsed = selector ? selector->selector() : nullptr;
    if (parsed == nullptr) {
      TOLV_DEBUG(kTarget, "selector did not parse; clause skipped", {"entity", entity.key},
                 {"role", role_word(role)});
      return;
    }
    add_clause(entity, role, parsed, std::nullopt, file, clause);
  }

  void read_clause(const model::NameTable& table, const model::EntityEntry& entry,
                   BindingEntity& entity, std::string_view file, const model::MdlClause& clause) {
    // Clause types without a branch here have no effect on the view. The flags are only ever
    // switched on, so no later item can clear them.
    std::visit(
        [&](const auto& body) {
          using T = std::decay_t<decltype(body)>;
          if constexpr (std::is_same_v<T, model::AttrClause>) {
            if (body.key.text == "infer") entity.infer = true;
          } else if constexpr (std::is_same_v<T, model::KindClause>) {
            if (body.kind.text == "external") entity.external = true;
          } else if constexpr (std::is_same_v<T, model::OwnsClause>) {
            selector_clause(entity, BindingRole::Owns, &body.selector, file, clause);
          } else if constexpr (std::is_same_v<T, model::ProducerClause>) {
            selector_clause(entity, BindingRole::Producer, &body.selector, file, clause);
          } else if constexpr (std::is_same_v<T, model::ConsumerClause>) {
            selector_clause(entity, BindingRole::Consumer, &body.selector, file, clause);
          } else if constexpr (std::is_same_v<T, model::ShapeClause>) {
            selector_clause(entity, BindingRole::Shape, &body.selector, file, clause);
          } else if constexpr (std::is_same_v<T, model::RunnableClause>) {
            selector_clause(entity, BindingRole::Runnable, &body.selector, file, clause);
          } else if constexpr (std::is_same_v<T, model::EvidenceClause>) {
            if (body.kind == model::EvidenceKind::Ref) {
              add_clause(entity, BindingRole::Evidence, nullptr, body.symref.text, file, clause);
            } else {
              // Evidence that is not a reference may lack a selector; the null pointer then leads
              // `selector_clause` to log and skip it.
              selector_clause(entity, BindingRole::Evidence, body.tests ? &*body.tests : nullptr, file,
                              clause);
            }
          } else if constexpr (std::is_same_v<T, model::RefClause>) {
            add_clause(entity, BindingRole::Ref, nullptr, body.symref.text, file, clause);
          } else if constexpr (std::is_same_v<T, model::VersioningClause>) {
            // This assigns even an empty result, so a later clause without a bare-word `compat`
            // clears an earlier one. The proof level below behaves likewise when its text does not
            // parse.
            entity.compat = compat_of(body);
          } else if constexpr (std::is_same_v<T, model::ProofClause>) {
            entity.proof_level = parse_proof_level(body.level.text);
          } else if constexpr (std::is_same_v<T, model::AssumedClause>) {
            entity.assumed = true;
          } else if constexpr (std::is_same_v<T, model::ContractClause>) {
            // Unlike the two settings above, a reference that does not resolve to a contract
            // leaves the previously found one in place.
            if (auto contract = resolve_to_kind(table, entry.namespace_path, body.contract,
                                                EntityKind::Contract)) {
              entity.contract = std::move(contract);
            }
          }
        },
        clause.body);
  }

  BindingModel& view_;
};

}  // namespace

std::string_view role_word(BindingRole role) {
  switch (role) {
    case BindingRole::Owns: return "owns";
    case BindingRole::Producer: return "producer";
    case BindingRole::Consumer: return "consumer";
    case BindingRole::Shape: return "shape";
    case BindingRole::Runnable: return "runnable";
    case BindingRole::Ref: return "ref";
    case BindingRole::Evidence: return "evidence";
  }
  // Reached only for a value outside the enumerators, which the cases above cover in full.
  return "owns";
}

std::optional<std::uint8_t> parse_proof_level(std::string_view text) {
  if (!text.starts_with('L')) return std::nullopt;
  std::string_view digits = text.substr(1);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  unsigned value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    // The value is at most 255 before each step, so it cannot exceed 2559 here. "L255" goes 2, 25,
    // 255 and is accepted; "L256" reaches 256 and is rejected. Leading zeros do no harm: "L007"
    // gives 7.
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 255) return std::nullopt;  // stops before any overflow, whatever the length
  }
  return static_cast<std::uint8_t>(value);
}

void add_clause(BindingEntity& entity, BindingRole role, const tolv::walk::Selector* selector,
                std::optional<std::string> text, std::string_view file, const model::MdlClause& source) {
  // Counting must come before the new clause is appended, so numbers start at 0. With one owns and
  // one ref clause already on node/shop.api, the next owns clause gets "node/shop.api/owns[1]".
  std::size_t n = 0;
  for (const BindingClause& clause : entity.clauses) n += clause.role == role ? 1 : 0;
  BindingClause clause;
  clause.id = entity.key;
  clause.id += '/';
  clause.id += role_word(role);
  clause.id += '[';
  clause.id += std::to_string(n);
  clause.id += ']';
  clause.file = std::string(file);
  if (selector != nullptr) {
    // The selector is copied because the view outlives the models it was read from. When a
    // selector is given, `text` is ignored, which keeps the two fields exclusive.
    clause.selector = *selector;
  } else {
    clause.text = std::move(text);
  }
  clause.span = source.span;
  clause.role = role;
  entity.clauses.push_back(std::move(clause));
}

BindingModel model_view_for_binding(const model::ModelFiles& files) {
  BindingModel view;
  try {
    const std::vector<model::Model> models = model::load_models(files);
    ViewBuilder builder(view);
    for (const model::Model& loaded : models) {
      const model::NameTable table = model::build_name_table(loaded);
      // Entities go before extensions so that, within a model, the declaring item creates the
      // entry and fixes its file, span and kind, with extensions adding to it.
      for (const model::EntityEntry& entry : table.entities) builder.read_entry(table, loaded, entry);
      for (const model::EntityEntry& entry : table.extensions) builder.read_entry(table, loaded, entry);
      std::vector<model::ModelBind> binds = model::collect_model_binds(loaded);
      for (model::ModelBind& bind : binds) view.binds.push_back(std::move(bind));
    }
  } catch (const std::exception& error) {
    // Loading is built never to fail; should it throw all the same (out of memory), the
    // run goes on as over a model without entities.
    TOLV_ERROR(kTarget, "models could not be read for binding", {"err", error.what()});
    // Drops whatever was gathered before the exception, so callers get an empty view and not one
    // holding only some of the models.
    view = BindingModel{};
  }
  TOLV_INFO(kTarget, "model loaded for binding", {"entities", view.entities.size()},
            {"explicit", view.binds.size()});
  return view;
}

}  // namespace quorvel::bind
