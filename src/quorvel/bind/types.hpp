// quorvel-bind: how every binding rule reports, and the binding row.
//
// A binding rule records a `BindFinding` through `rule_fires` or `rule_unresolved`. An
// undecidable result carries its `UnresolvedReason` as the head of its message,
// "[sys-unresolved/{word}] {detail}" (the prefix is exactly 16 bytes), which
// `unresolved_reason_of` reads back. The product check turns each `BindFinding` into a
// `Finding` with `into_finding`. A `BindingRow` ties one entity to one identity of code;
// its JSON form is what the check keeps in its cached binding summary. Events of the
// rules go to "quorvel_bind::rules", those of the conversion to "quorvel_bind::types".
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvel/bind/model.hpp"
#include "tolv/base/boxed.hpp"
#include "tolv/base/shared_text.hpp"
#include "tolv/rules/finding.hpp"
#include "tolv/rules/id.hpp"
#include "tolv/rules/required.hpp"
#include "tolv/text/file.hpp"
#include "tolv/walk/selector/parse.hpp"
#include "tolv/walk/walk.hpp"

namespace quorvel::bind {

using tolv::rules::Severity;

// Why a binding rule cannot decide, in this order.
enum class UnresolvedReason : std::uint8_t {
  UnseenRemainder,
  MayOnlyOwner,
  Fidelity,
  InferenceUnavailable,
  Vacuous,
  LockUnreadable,
};

// "unseen-remainder", "may-only-owner", "fidelity", "inference-unavailable", "vacuous",
// "lock-unreadable"
std::string_view reason_word(UnresolvedReason reason);

// The head of every unresolved message; `unresolved_reason_of` relies on its 16 bytes.
inline constexpr std::string_view kUnresolvedPrefix = "[sys-unresolved/";
static_assert(kUnresolvedPrefix.size() == 16);

// Where a binding finding points: a repository-relative path and byte offsets.
struct BindLocation {
  std::string path;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  bool operator==(const BindLocation&) const = default;
};

struct BindFinding {
  std::string_view rule;  // a static rule id text, "SYS001" to "SYS011"
  std::string anchor;     // the subject: identity, entity, flow key, directory or lock file
  std::string message;
  std::optional<BindLocation> file;
  Severity severity = Severity::Warn;
  // Set on the few unresolved findings that must fail the gate (a lock that cannot be
  // read); carried into the `Finding`.
  std::optional<tolv::rules::RequiredReason> required;

  // The Unresolved finding "[sys-unresolved/{reason}] {detail}", built without logging.
  static BindFinding unresolved(std::string_view rule, UnresolvedReason reason, std::string_view detail,
                                std::string_view anchor, const std::optional<BindLocation>& location);

  // The `Finding` of this binding finding, its path interned in `files`. Nothing, after
  // one error event, when `rule` is not a rule id. The span is start..max(start, end),
  // each offset limited to 32 bits; the fingerprint covers rule, anchor and message.
  std::optional<tolv::rules::Finding> into_finding(tolv::text::FileTable& files) &&;

  bool operator==(const BindFinding&) const = default;
};

// Logs "rule fires", then appends the finding.
void rule_fires(std::vector<BindFinding>& findings, std::string_view rule, Severity severity,
                std::string message, std::string_view anchor, const std::optional<BindLocation>& location);

// Logs "rule unresolved" (the detail without its prefix), then appends the Unresolved
// finding that `BindFinding::unresolved` builds.
void rule_unresolved(std::vector<BindFinding>& findings, std::string_view rule, UnresolvedReason reason,
                     std::string_view detail, std::string_view anchor,
                     const std::optional<BindLocation>& location);

// The reason word of an unresolved message: the text from byte 16 to the first "]"
// after the prefix, whatever word it is; nothing without the prefix or the "]".
std::optional<std::string_view> unresolved_reason_of(std::string_view message);

// The first five texts joined with ", ", then " (+{n} more)" for the n others.
std::string join_capped(std::span<const std::string> texts);

// Every text, with `separator` between each two.
std::string joined(std::span<const std::string> texts, std::string_view separator);

// The file part of an anchor, identity or symbol reference: the text before the first
// "#", and of that the text before the first "::". A prefix of the argument.
std::string_view anchor_path(std::string_view anchor);

// The paths of the walked files that at least one selector selects, in byte order.
std::set<std::string> selected_paths(std::span<const tolv::walk::Selector> selectors,
                                     std::span<const tolv::walk::WalkedFile> files);

// ---- binding rows ---------------------------------------------------------------

enum class BindingStatus : std::uint8_t { Unknown, May, Must };

// "unknown", "may", "must"
std::string_view status_word(BindingStatus status);

// Its texts are shared: a relation holds a row per bound unit, and the rows of one
// clause name one entity and anchor, those of one unit its identity and kind.
struct BindingRow {
  tolv::base::SharedText entity;
  std::optional<tolv::base::SharedText> identity;  // absent on placeholder rows (rank 4)
  std::optional<tolv::base::SharedText> kind;
  std::optional<tolv::base::SharedText> anchor;
  // Placeholder rows only: what hides the unit. Out of line, since a relation holds a row
  // per bound unit and few of them are placeholders.
  tolv::base::Boxed<std::string> reason;
  BindingStatus status = BindingStatus::Unknown;
  std::uint8_t rank = 2;  // 1 directive, 2 clause, 4 placeholder for a hidden unit
  BindingRole role = BindingRole::Owns;

  // The seven keys "anchor", "entity", "identity", "rank", "reason", "role", "status"
  // (byte order), absent texts as null; `kind` is not part of it.
  nlohmann::json to_json() const;

  bool operator==(const BindingRow&) const = default;
};

}  // namespace quorvel::bind
