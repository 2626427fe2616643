#include "quorvel/bind/drift.hpp"

#include <algorithm>
#include <utility>

#include "tolv/walk/lang_tag.hpp"

namespace quorvel::bind {
namespace {

std::size_t role_slot(BindingRole role) { return static_cast<std::size_t>(role); }

bool any_placeholder(std::span<const BindingRow* const> rows) {
  return std::any_of(rows.begin(), rows.end(), [](const BindingRow* row) { return row->rank == 4; });
}

// Why a live symbol's Contract facet cannot be trusted, or nothing when it can.
std::optional<UnresolvedReason> inexact_reason(const LiveSymbol& symbol) {
  if (symbol.fidelity < 2) return UnresolvedReason::Fidelity;
  if (!symbol.inexact.empty()) return UnresolvedReason::UnseenRemainder;
  return std::nullopt;
}

FlowEndState end_state_of(std::span<const BindingRow* const> rows, const LiveSymbols& live, BindingRole role,
                          const std::optional<std::string>& recorded) {
  if (rows.empty()) return EndNotBound{};
  const std::string word(role_word(role));
  const std::vector<std::string> candidates = must_identities_of_rows(rows);
  std::optional<std::string> chosen;
  if (recorded) {
    const std::string wanted = live_identity(*recorded);
    for (const std::string& candidate : candidates) {
      std::string identity = live_identity(candidate);
      if (identity == wanted) {
        chosen = std::move(identity);
        break;
      }
    }
  }
  if (!chosen && candidates.size() == 1) chosen = live_identity(candidates.front());
  if (!chosen && candidates.size() > 1) {
    return DriftUnresolved{"the " + word + " end binds " + std::to_string(candidates.size()) +
                               " identities and not the acked one",
                           UnresolvedReason::MayOnlyOwner};
  }
  if (!chosen) {
    return DriftUnresolved{"the " + word + " end binds only May rows or hidden units",
                           any_placeholder(rows) ? UnresolvedReason::UnseenRemainder : UnresolvedReason::MayOnlyOwner};
  }
  const auto found = live.symbols.find(*chosen);
  if (found == live.symbols.end()) {
    return DriftUnresolved{"the " + word + " end " + *chosen + " has no facet digests (no unit of an adapter)",
                           UnresolvedReason::Fidelity};
  }
  if (const std::optional<UnresolvedReason> reason = inexact_reason(found->second)) {
    return DriftUnresolved{"the " + word + " end " + *chosen + ": its Contract facet is not Exact", *reason};
  }
  return EndBound{std::move(*chosen), found->second.contract, &found->second};
}

ContractShapeState shape_state_of(std::span<const BindingRow* const> rows, const LiveSymbols& live,
                                  std::string_view contract) {
  if (rows.empty()) return NoShapeRow{};
  const std::vector<std::string> identities = must_identities_of_rows(rows);
  if (identities.size() != 1) {
    const bool hidden = identities.empty() && any_placeholder(rows);
    return DriftUnresolved{std::string(contract) + " has " + std::to_string(identities.size()) +
                               " Must shape identities, need one",
                           hidden ? UnresolvedReason::UnseenRemainder : UnresolvedReason::MayOnlyOwner};
  }
  const std::string identity = live_identity(identities.front());
  const auto found = live.symbols.find(identity);
  if (found == live.symbols.end()) {
    return DriftUnresolved{"the shape " + identity + " of " + std::string(contract) + " has no facet digests",
                           UnresolvedReason::Fidelity};
  }
  if (const std::optional<UnresolvedReason> reason = inexact_reason(found->second)) {
    return DriftUnresolved{
        "the shape " + identity + " of " + std::string(contract) + ": its Contract facet is not Exact", *reason};
  }
  return ShapeDigest{found->second.contract};
}


}  // namespace

std::string live_identity(std::string_view identity) {
  const std::size_t sep = identity.find("::");
  if (sep == std::string_view::npos) return std::string(identity);
  if (tolv::walk::lang_tag_of_path(identity.substr(0, sep)).kind() != tolv::walk::LangTag::Kind::Markdown) {
    return std::string(identity);
  }
  std::string out(identity.substr(0, sep));
  out += '#';
  out += identity.substr(sep + 2);
  return out;
}

std::vector<const BindingRow*> rows_in_role(std::span<const BindingRow> rows, std::string_view entity,
                                            BindingRole role) {
  std::vector<const BindingRow*> out;
  for (const BindingRow& row : rows) {
    if (row.role == role && row.entity == entity) out.push_back(&row);
  }
  return out;
}

std::vector<const BindingRow*> shape_rows_of(std::span<const BindingRow> rows, std::string_view contract) {
  return rows_in_role(rows, contract, BindingRole::Shape);
}

std::vector<std::string> must_identities_of_rows(std::span<const BindingRow* const> rows) {
  std::vector<std::string> out;
  for (const BindingRow* row : rows) {
    if (row->status == BindingStatus::Must && row->rank != 4 && row->identity) out.push_back(*row->identity);
  }
  return out;
}

RowIndex::RowIndex(std::span<const BindingRow> rows) {
  for (const BindingRow& row : rows) {
    auto found = buckets_.find(row.entity);
    if (found == buckets_.end()) found = buckets_.emplace(row.entity, Buckets{}).first;
    found->second[role_slot(row.role)].push_back(&row);
  }
}

std::span<const BindingRow* const> RowIndex::rows_in_role(std::string_view entity, BindingRole role) const {
  const auto found = buckets_.find(entity);
  if (found == buckets_.end()) return {};
  return found->second[role_slot(role)];
}

FlowEndState flow_end_state(std::span<const BindingRow> rows, const LiveSymbols& live, std::string_view flow,
                            BindingRole role, const std::optional<std::string>& recorded) {
  return end_state_of(rows_in_role(rows, flow, role), live, role, recorded);
}

FlowEndState flow_end_state(const RowIndex& rows, const LiveSymbols& live, std::string_view flow,
                            BindingRole role, const std::optional<std::string>& recorded) {
  return end_state_of(rows.rows_in_role(flow, role), live, role, recorded);
}

ContractShapeState shape_contract_digest(std::span<const BindingRow> rows, const LiveSymbols& live,
                                         std::string_view contract) {
  return shape_state_of(shape_rows_of(rows, contract), live, contract);
}

ContractShapeState shape_contract_digest(const RowIndex& rows, const LiveSymbols& live,
                                         std::string_view contract) {
  return shape_state_of(rows.rows_in_role(contract, BindingRole::Shape), live, contract);
}

RuleResults evaluate_lock_rules(const CodeFold& /*fold*/, const LiveSymbols& /*live*/,
                                const std::vector<BindingRow>& /*rows*/, const tolv::lock::LockFile& /*lock*/,
                                const std::map<std::string, EntityContract>& /*contracts*/,
                                std::uint64_t /*rename_min_tokens*/) {
  return {};
}

}  // namespace quorvel::bind
