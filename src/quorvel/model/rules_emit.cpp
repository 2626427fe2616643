// The finding emitter every model check reports through, and the lazily computed facts
// of a model check context.
#include <algorithm>
#include <limits>

#include "quorvel/model/rules.hpp"
#include "tolv/log/event.hpp"
#include "tolv/rules/registry.hpp"

namespace quorvel::model {
namespace {

// Turns a rule id, a file index and a byte range into a finding appended to the context, and
// serves facts that several checks can ask for. The facts are computed on first use and kept, so
// they hold only while the name table and the walked paths stay unchanged. A finding can be
// dropped: a rule id that does not parse goes silently, a file index outside the model leaves an
// error in the log.
constexpr std::string_view kTarget = "quorvel_model::rules";
constexpr std::uint64_t kMaxOffset = std::numeric_limits<std::uint32_t>::max();

}  // namespace

bool ModelCheckContext::model_has_pack() {
  if (!has_pack_) {
    has_pack_ = std::any_of(names.entities.begin(), names.entities.end(), [](const EntityEntry& e) {
      return e.entity->kind == EntityKind::Pack;
    });
  }
  return *has_pack_;
}

const std::vector<std::string_view>& ModelCheckContext::sorted_walked_paths() {
  if (!sorted_paths_) {
    std::vector<std::string_view> paths;
    // Without a walk the result is an empty list, so a caller that must tell that from an empty
    // walk tests files.walked_paths itself, as check_selector does.
    if (files.walked_paths) {
      paths.assign(files.walked_paths->begin(), files.walked_paths->end());
      if (!std::is_sorted(paths.begin(), paths.end())) std::sort(paths.begin(), paths.end());
    }
    sorted_paths_ = std::move(paths);
  }
  return *sorted_paths_;
}

const EntityEntry* ModelCheckContext::find_pack(std::string_view name) {
  if (!packs_) {
    packs_.emplace();
    for (const EntityEntry& entry : names.entities) {
      // The first pack wins when two share a name. The key is the declared name, not full_name.
      if (entry.entity->kind == EntityKind::Pack) packs_->try_emplace(entry.entity->name.text, &entry);
    }
  }
  const auto it = packs_->find(name);
  return it == packs_->end() ? nullptr : it->second;
}

void emit_mdl_finding(ModelCheckContext& ctx, std::string_view rule, bool unsure,
                      std::size_t file_index, std::uint64_t start, std::uint64_t end,
                      std::string message, std::string_view anchor) {
  auto id = tolv::rules::parse_rule_id(rule);
  if (!id) return;
  if (file_index >= ctx.model.files.size()) {
    TOLV_ERROR(kTarget, "model finding names a file outside its model", {"rule", rule},
               {"file_index", file_index}, {"files", ctx.model.files.size()}, {"msg", message});
    return;
  }
  tolv::rules::Severity severity = tolv::rules::Severity::Unresolved;
  // An unsure finding is Unresolved whatever the registry says; a sure one takes the rule's
  // default, or Error when the registry has no entry.
  if (!unsure) {
    const tolv::rules::RuleDef* def = tolv::rules::RuleRegistry::global().lookup(rule);
    severity = def ? def->default_severity : tolv::rules::Severity::Error;
  }
  const std::string& path = ctx.model.files[file_index].parsed.path;
  const tolv::text::FileId file = ctx.file_table.intern_file(path);
  const auto clamped_start = static_cast<tolv::text::TextSize>(std::min(start, kMaxOffset));
  // An end before the start gives an empty range, and offsets past 32 bits stop at the limit:
  // 10..4 becomes 10..10, and 5000000000 becomes 4294967295.
  const auto clamped_end =
      static_cast<tolv::text::TextSize>(std::min(std::max(end, start), kMaxOffset));
  TOLV_DEBUG(kTarget, "mdl finding", {"rule", rule}, {"path", path},
             {"span", std::to_string(start) + ".." + std::to_string(end)}, {"msg", message});
  tolv::rules::Finding finding{std::move(*id)};
  // Offsets are not passed in, so a message without positions keeps its inputs when the text above
  // it grows.
  finding.fingerprint = tolv::rules::finding_fingerprint(finding.rule, anchor, message);
  finding.message = std::move(message);
  finding.span = tolv::text::Span{file, tolv::text::TextRange(clamped_start, clamped_end)};
  finding.severity = severity;
  ctx.findings.push_back(std::move(finding));
}

}  // namespace quorvel::model
