// The checks of one loaded model, in their fixed order: forwarded loading and parse
// diagnostics, version majors, directive problems and module lines per file, names
// carried twice, entities (heads, clauses, required fields, V-model links),
// extensions, top-level exceptions and pack pins.
#include <algorithm>
#include <array>
#include <unordered_set>

#include "quorvel/model/directive.hpp"
#include "quorvel/model/print.hpp"
#include "quorvel/model/rules.hpp"
#include "quorvel/model/rules_text.hpp"

namespace quorvel::model {
namespace {

// Walks one loaded model with the name table built for it and reports through emit_mdl_finding, so
// findings land in the context in check order. Findings on an entity share an anchor made from its
// kind and full name, while file findings use the path. A reference must resolve before anything
// is asked of its target's kind or clauses. V-model links and pack pins read the entity's clauses
// directly; general clause checks go to check_clauses. The model needs at least one file, because
// index 0 is taken as the root.
const std::vector<std::string_view> kTrustLattice = {"foreign", "authenticated", "trusted"};
const std::vector<std::string_view> kLabelLattice = {"Public", "Internal", "Pii", "Secret"};
const std::vector<EntityKind> kAllKinds = {EntityKind::Node,   EntityKind::Flow,
                                           EntityKind::Contract, EntityKind::Claim,
                                           EntityKind::Vmodel, EntityKind::Boundary,
                                           EntityKind::Pack};

// One field that a kind of entity must carry. Any single keyword of the list satisfies it, so a
// claim has its "what" with noflow, reach or bound.
struct RequiredField {
  EntityKind kind;
  std::string_view field;
  std::vector<std::string_view> keywords;
};

// Built once on first use. A kind may have several rows, and each missing one gives its own
// finding; node and boundary have no row, since their mandatory parts sit in the head.
const std::vector<RequiredField>& required_fields() {
  static const std::vector<RequiredField> kFields = {
      {EntityKind::Flow, "label", {"label"}},
      {EntityKind::Contract, "shape", {"shape"}},
      {EntityKind::Claim, "what", {"noflow", "reach", "bound"}},
      {EntityKind::Vmodel, "kind", {"kind"}},
      {EntityKind::Vmodel, "level", {"level"}},
      {EntityKind::Pack, "ref", {"ref"}},
      {EntityKind::Pack, "version", {"version"}},
  };
  return kFields;
}

// (artifact level of the target, test level of the linking entity)
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kLevelPairs = {{
    {"requirements", "customer_test"},
    {"requirement_spec", "customer_test_plan"},
    {"system_spec", "system_integration_test_plan"},
    {"system_design", "subsystem_integration_test_plan"},
    {"component_design", "component_unit_test"},
}};

// Returns a pointer into the given list, or null when no clause has that type. When a clause type
// is repeated, the first one decides and later ones are ignored.
template <class Clause>
const Clause* first_clause(const std::vector<MdlClause>& clauses) {
  for (const MdlClause& clause : clauses) {
    if (const auto* found = std::get_if<Clause>(&clause.body)) return found;
  }
  return nullptr;
}

// An entity without a kind clause gives an empty text, which equals none of the kinds compared in
// vmodel, so the checks tied to a kind are passed over.
std::string_view kind_text(const std::vector<MdlClause>& clauses) {
  const KindClause* kind = first_clause<KindClause>(clauses);
  return kind ? std::string_view(kind->kind.text) : std::string_view();
}

bool has_kind_text(const std::vector<MdlClause>& clauses, std::string_view text) {
  const KindClause* kind = first_clause<KindClause>(clauses);
  return kind && kind->kind.text == text;
}

// The anchor goes into the fingerprint, so it is built from names and holds no offsets.
std::string entity_anchor(const EntityEntry& entry) {
  return std::string(keyword_of(entry.entity->kind)) + "/" + entry.full_name;
}

class ModelChecker {
 public:
  explicit ModelChecker(ModelCheckContext& ctx) : ctx_(ctx) {}

  // Pack pins run in a second pass over the entities, so their findings follow those on extensions
  // and exceptions. The name table is complete before this starts, which is why entities may refer
  // to ones declared later.
  void run() {
    loading_diagnostics();
    files();
    names_carried_twice();
    for (const EntityEntry& entry : ctx_.names.entities) entity(entry);
    for (const EntityEntry& entry : ctx_.names.extensions) extension(entry);
    for (const ExceptionEntry& entry : ctx_.names.exceptions) exception(entry);
    for (const EntityEntry& entry : ctx_.names.entities) {
      if (entry.entity->kind == EntityKind::Pack) pack(entry);
    }
  }

 private:
  void emit(std::string_view rule, bool unsure, std::size_t file, ByteSpan span,
            std::string message, std::string_view anchor) {
    emit_mdl_finding(ctx_, rule, unsure, file, span.start, span.end, std::move(message), anchor);
  }

  // An index outside the model gives an empty path instead of an invalid read. That matters for
  // the anchor, which is computed before emit_mdl_finding tests the index and drops the finding.
  std::string_view path_of(std::size_t file) const {
    return file < ctx_.model.files.size() ? std::string_view(ctx_.model.files[file].parsed.path)
                                          : std::string_view();
  }

  void loading_diagnostics() {
    for (const LoadDiagnostic& load : ctx_.model.diagnostics) {
      const QvrlDiagnostic& d = load.diagnostic;
      // The diagnostic's own rule id is kept, so these findings take that rule's severity from the
      // registry.
      emit(d.rule.text(), false, load.file_index, d.span, d.message, path_of(load.file_index));
    }
  }

  void files() {
    const std::vector<LoadedFile>& files = ctx_.model.files;
    // Distinct version texts over the whole model; files without a version add nothing.
    std::unordered_set<std::string_view> majors;
    for (const LoadedFile& file : files) {
      if (file.parsed.version) majors.insert(file.parsed.version->text);
    }
    const ParsedFile& root = files.front().parsed;
    // A root without a version leaves this empty, so when two or more majors are present each file
    // that has a version is reported as different from it.
    const std::string_view root_major = root.version ? std::string_view(root.version->text) : "";
    const ModuleLine* root_module = root.module ? &*root.module : nullptr;
    for (std::size_t index = 0; index < files.size(); ++index) {
      const ParsedFile& file = files[index].parsed;
      const std::string_view path = file.path;
      for (const QvrlDiagnostic& d : file.diagnostics) {
        emit(d.rule.text(), false, index, d.span, d.message, path);
      }
      // With a root at 1 and an included file at 2 the set holds two majors and the included file
      // is reported. The root itself matches root_major and stays silent, and a model with a
      // single major is left alone.
      if (file.version && majors.size() >= 2 && file.version->text != root_major) {
        emit("MDL007", false, index, file.version->span,
             "file carries language major " + backquoted(file.version->text) +
                 " but the model's root differs",
             path);
      }
      // Diagnostics and the version were already handled above for a file in any state; directives
      // and the module line are looked at only once the file has parsed.
      if (file.state.kind != ModelFileStateKind::Parsed) continue;
      for (const ModelDirective& directive : check_model_directives(file.comments)) {
        if (!directive.problem) continue;
        emit(directive.problem->rule, false, index, directive.span, directive.problem->message,
             path);
      }
      // A file with no module line is passed over here, the root included.
      if (file.module) module_line(index, *file.module, root_module);
    }
  }

  void module_line(std::size_t index, const ModuleLine& line, const ModuleLine* root_module) {
    const std::string_view path = path_of(index);
    const bool is_root = index == 0;
    // The root case comes first, because a root with a part-of line would otherwise be compared
    // with its own name and pass.
    if (line.part_of && is_root) {
      emit("MDL011", false, index, line.span, "the root file must declare `module`, not `part of`",
           path);
    } else if (line.part_of) {
      // A match ends the check quietly. A root without a module line can match nothing, so the
      // part-of line is reported and the message shows ? for the root's name.
      if (root_module && root_module->name == line.name) return;
      emit("MDL011", false, index, line.name_span,
           "`part of " + line.name + "` does not match the root module " +
               backquoted(root_module ? std::string_view(root_module->name) : "?"),
           path);
    } else if (!is_root) {
      // What remains is a plain module declaration, which is right in the root and reported in an
      // included file.
      emit("MDL011", false, index, line.span,
           "included file " + backquoted(path) + " declares `module`; only the root does", path);
    }
  }

  void names_carried_twice() {
    for (const auto& [name, targets] : ctx_.names.names) {
      // Targets are grouped by name, so a single entry means the name is unique in the model.
      if (targets.size() < 2) continue;
      const NameTarget& first = targets.front();
      const std::string where = std::string(path_of(first.file_index)) + ":" +
                                std::to_string(first.span.start) + ".." +
                                std::to_string(first.span.end);
      // The first target serves as the reference point and is not reported itself: three
      // declarations of one name give two findings, both pointing at the first by path and byte
      // range.
      for (std::size_t i = 1; i < targets.size(); ++i) {
        emit("MDL001", false, targets[i].file_index, targets[i].span,
             backquoted(name) + " is already declared at " + where, name);
      }
    }
  }

  void entity(const EntityEntry& entry) {
    const EntityDecl& decl = *entry.entity;
    const std::string anchor = entity_anchor(entry);
    const std::size_t file = entry.file_index;
    // A hole may stand for the very thing that is missing, so findings about absent parts become
    // Unresolved while one is present.
    const bool unsure = std::any_of(decl.clauses.begin(), decl.clauses.end(),
                                    [](const MdlClause& c) { return c.is_hole(); });
    if (const auto* node = std::get_if<NodeHead>(&decl.head)) {
      if (!node->trust) {
        emit("MDL008", unsure, file, decl.name.span,
             "node `" + decl.name.text + "` has no trust level (`node " + decl.name.text +
                 " : trusted`); there is no security default",
             anchor);
      } else {
        // A trust level that is written must come from the lattice; the check above covers only
        // its absence.
        check_one_of(ctx_, file, *node->trust, kTrustLattice, "a trust level", anchor);
      }
    } else if (const auto* flow = std::get_if<FlowHead>(&decl.head)) {
      // Both ends are checked independently, so a flow with two bad ends gets a finding for each.
      check_reference(ctx_, file, entry.namespace_path, flow->from, {EntityKind::Node}, anchor);
      check_reference(ctx_, file, entry.namespace_path, flow->to, {EntityKind::Node}, anchor);
    } else if (const auto* boundary = boundary_head(decl.head)) {
      check_reference(ctx_, file, entry.namespace_path, boundary->flow, {EntityKind::Flow}, anchor);
      // The direction picks the lattice: endorse moves along trust levels, any other direction
      // along labels. Both ends must belong to the same one.
      const bool endorse = boundary->direction == BoundaryDirection::Endorse;
      const auto& lattice = endorse ? kTrustLattice : kLabelLattice;
      const std::string_view what =
          endorse ? "an element of the trust lattice" : "an element of the label lattice";
      check_one_of(ctx_, file, boundary->from, lattice, what, anchor);
      check_one_of(ctx_, file, boundary->to, lattice, what, anchor);
    }
    // The last argument is false for an entity's own body and true for an extension's.
    check_clauses(ctx_, entry, anchor, false);
    for (const RequiredField& required : required_fields()) {
      if (required.kind != decl.kind) continue;
      // A hole does not satisfy a field, but it does set unsure: a flow with a hole and no label
      // is reported as Unresolved, one with neither at the rule's usual severity.
      const bool present = std::any_of(decl.clauses.begin(), decl.clauses.end(), [&](const auto& c) {
        return !c.is_hole() && std::find(required.keywords.begin(), required.keywords.end(),
                                         clause_keyword(c)) != required.keywords.end();
      });
      if (present) continue;
      emit("MDL008", unsure, file, decl.name.span,
           std::string(keyword_of(decl.kind)) + " `" + decl.name.text +
               "` is missing required field " + backquoted(required.field),
           anchor);
    }
    if (decl.kind == EntityKind::Vmodel) vmodel(entry, anchor);
  }

  // Checks the clauses its own kind calls for, then follows each link. A link is tested in stages,
  // and one whose target is unresolved or not a vmodel is left before its kind and level are
  // compared.
  void vmodel(const EntityEntry& entry, const std::string& anchor) {
    const EntityDecl& decl = *entry.entity;
    const std::size_t file = entry.file_index;
    const auto emit14 = [&](ByteSpan span, std::string message) {
      emit("MDL014", false, file, span, std::move(message), anchor);
    };
    const std::string_view kind = kind_text(decl.clauses);
    // A test must say what to run and an artifact what it refers to. Other kinds, such as
    // decision, need neither.
    if (kind == "test" && !first_clause<RunnableClause>(decl.clauses)) {
      emit14(decl.name.span, "test `" + decl.name.text + "` needs `runnable SELECTOR`");
    } else if (kind == "artifact" && !first_clause<RefClause>(decl.clauses)) {
      emit14(decl.name.span, "artifact `" + decl.name.text + "` needs `ref \"SYMREF\"`");
    }
    // Normalized once for the source entity, since it is the same for all its links. It stays
    // empty when no level clause exists.
    const std::optional<std::string> level = vmodel_level(decl.clauses);
    std::unordered_set<std::string> seen;
    for (const MdlClause& clause : decl.clauses) {
      const auto* link = std::get_if<VModelLinkClause>(&clause.body);
      if (!link) continue;
      // Links are compared by their printed form, so two that print alike count as duplicates
      // wherever they stand.
      std::string text = print_clause(clause);
      if (seen.contains(text)) {
        emit14(clause.span, "duplicate link " + backquoted(text));
        // The first copy has already been checked in full, so going on here would only repeat its
        // findings.
        continue;
      }
      seen.insert(std::move(text));
      if (link->link == VModelLinkKind::Supersedes && !link->reason) {
        emit14(clause.span, "`supersedes` requires `because=\"...\"`");
      }
      const RefResolution resolution =
          resolve_model_reference(ctx_.names, entry.namespace_path, link->target);
      const std::string ref = backquoted(print_ref(link->target));
      const ByteSpan ref_span = link->target.span;
      if (resolution.kind == RefResolution::Kind::NotFound) {
        // In a degraded name table the entity may merely be absent from the table, so the finding
        // is Unresolved then.
        emit("MDL006", ctx_.names.degraded, file, ref_span, ref + " resolves to no entity", anchor);
        continue;
      }
      // A former name still leads to the entity, so this is reported and the link checks continue
      // with the target.
      if (resolution.name_kind == NameKind::FormerName) {
        emit("MDL012", false, file, ref_span, ref + " is a `renamed_from` name", anchor);
      }
      const EntityDecl& target = *ctx_.names.entities[resolution.entity].entity;
      // The casts below make sense between V-model entities only; a node or flow as target is
      // reported once and the link is left.
      if (target.kind != EntityKind::Vmodel) {
        emit14(ref_span, "link target " + ref + " is a " + std::string(keyword_of(target.kind)) +
                             ", not a vmodel");
        continue;
      }
      switch (link->link) {
        case VModelLinkKind::Satisfies:
          if (!(kind == "artifact" && has_kind_text(target.clauses, "artifact"))) {
            emit14(clause.span, "`satisfies` joins two artifacts");
          }
          break;
        case VModelLinkKind::Verifies: {
          // The direction matters: the linking entity must be the test and the target the
          // artifact. On a mismatch the levels are not compared, which avoids a second finding
          // with the same cause.
          if (!(kind == "test" && has_kind_text(target.clauses, "artifact"))) {
            emit14(clause.span, "`verifies` joins a test to an artifact");
            break;
          }
          const std::optional<std::string> target_level = vmodel_level(target.clauses);
          // Pairing needs both levels; a missing level clause is reported by the required-field
          // check instead.
          if (!level || !target_level) break;
          const bool paired =
              std::find(kLevelPairs.begin(), kLevelPairs.end(),
                        std::pair<std::string_view, std::string_view>(*target_level, *level)) !=
              kLevelPairs.end();
          if (!paired) {
            emit14(clause.span, "`verifies` between unpaired levels " + backquoted(*level) +
                                    " and " + backquoted(*target_level));
          }
          break;
        }
        case VModelLinkKind::Supersedes:
          if (!(kind == "decision" && has_kind_text(target.clauses, "decision"))) {
            emit14(clause.span, "`supersedes` joins two decisions");
          }
          break;
        default:
          break;
      }
    }
  }

  void extension(const EntityEntry& entry) {
    const std::string anchor = entity_anchor(entry);
    // The extended entity must resolve to the same kind as the extension. Otherwise its clauses
    // are skipped, since they would be judged against the wrong target.
    if (check_reference(ctx_, entry.file_index, entry.namespace_path, entry.entity->reference,
                        {entry.entity->kind}, anchor)) {
      check_clauses(ctx_, entry, anchor, true);
    }
  }

  void exception(const ExceptionEntry& entry) {
    const std::string anchor = "exception/" + entry.exception->rule.text;
    check_exception(ctx_, entry.file_index, true, *entry.exception, entry.item->span, anchor);
    // A missing target has already been reported by check_exception, which is told here that the
    // exception is top-level. With the kinds in kAllKinds accepted, this mainly tests that the
    // name resolves.
    if (entry.exception->target) {
      check_reference(ctx_, entry.file_index, entry.namespace_path, *entry.exception->target,
                      kAllKinds, anchor);
    }
  }

  void pack(const EntityEntry& entry) {
    const EntityDecl& decl = *entry.entity;
    const RefClause* ref = first_clause<RefClause>(decl.clauses);
    // Nothing can be looked up without a ref; its absence falls under the required-field table.
    if (!ref) return;
    const std::string anchor = "pack/" + entry.full_name;
    const std::string name = backquoted(ref->symref.text);
    const auto emit4 = [&](ByteSpan span, std::string message) {
      emit("MDL004", false, entry.file_index, span, std::move(message), anchor);
    };
    const auto enabled = ctx_.files.enabled_packs.find(ref->symref.text);
    if (enabled == ctx_.files.enabled_packs.end()) {
      emit4(decl.name.span, "pack " + name + " is not enabled or not under `packs/`");
      // Without pack info there is no version or digest to compare, so the pin checks end here.
      return;
    }
    const PackInfo& info = enabled->second;
    // The pin is compared as exact text, not as a range or an order, so 1.0 and 1.0.0 differ. A
    // pack without a version clause is passed over here.
    if (const auto* version = first_clause<VersionClause>(decl.clauses);
        version && version->version.text != info.version) {
      emit4(version->version.span, "pack " + name + " is pinned at " + version->version.text +
                                       " but " + info.version + " is available");
    }
    // Runs whether or not the version matched, so one pack can give two findings. The comparison
    // needs a digest on both sides.
    if (const auto* digest = first_clause<DigestClause>(decl.clauses);
        digest && info.digest && digest->digest.text != *info.digest) {
      emit4(digest->digest.span, "pack " + name + " digest differs from the pin");
    }
  }

  ModelCheckContext& ctx_;
};

}  // namespace

// Maps the short words unit and acceptance to the full level names used in kLevelPairs and returns
// other text unchanged. A missing level clause gives no value, which callers must keep apart from
// an unpaired level.
std::optional<std::string> vmodel_level(const std::vector<MdlClause>& clauses) {
  const LevelClause* level = first_clause<LevelClause>(clauses);
  if (!level) return std::nullopt;
  if (level->level.text == "unit") return std::string("component_unit_test");
  if (level->level.text == "acceptance") return std::string("customer_test");
  return level->level.text;
}

void check_model(ModelCheckContext& ctx) {
  // ModelChecker reads the first file as the root without testing for it, so an empty model has to
  // stop here.
  if (ctx.model.files.empty()) return;
  ModelChecker(ctx).run();
}

}  // namespace quorvel::model
