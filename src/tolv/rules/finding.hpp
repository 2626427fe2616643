// tolv-rules: the finding, its fix and its fingerprint.
//
// A `Finding` is the one result type of every rule. It owns its texts and is moved along
// the pipeline. Its `Fingerprint` identifies the same finding across runs: BLAKE3 over
// the rule id, an anchor (usually the file's path) and the message with white-space runs
// folded and ASCII digit runs replaced by "#", so that moved lines and changed counts
// keep the identity. Attaching a fix or a required reason never changes it.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tolv/rules/id.hpp"
#include "tolv/rules/required.hpp"
#include "tolv/text/file.hpp"
#include "tolv/text/size.hpp"

namespace tolv::rules {

struct Fingerprint {
  std::array<std::uint8_t, 32> bytes{};

  // 64 lower-case hex digits.
  std::string to_hex() const;
  friend bool operator==(const Fingerprint&, const Fingerprint&) = default;
  friend auto operator<=>(const Fingerprint&, const Fingerprint&) = default;
};

enum class FixKind : std::uint8_t { Manual = 0, Deterministic = 1, VerifyCommit = 2, FixIt = 3 };

// "Manual", "Deterministic", "VerifyCommit", "FixIt"
std::string_view fix_kind_name(FixKind kind);
std::optional<FixKind> fix_kind_from_name(std::string_view name);

// Replace the bytes of `range` in `file` by `replacement`.
struct FixEdit {
  text::FileId file{};
  text::TextRange range{};
  std::string replacement{};
  friend bool operator==(const FixEdit&, const FixEdit&) = default;
};

struct Fix {
  std::string title{};
  std::vector<FixEdit> edits{};
  FixKind kind = FixKind::Manual;
  friend bool operator==(const Fix&, const Fix&) = default;
};

struct Finding {
  RuleId rule;
  std::string message{};
  std::optional<Fix> fix{};
  std::optional<RequiredReason> required{};
  // Absent for findings about the repository or the run as a whole.
  std::optional<text::Span> span{};
  Fingerprint fingerprint{};
  Severity severity = Severity::Error;

  // Replace the reason (or fix) and hand the finding back, for chaining after building.
  Finding with_required(RequiredReason reason) && {
    required = std::move(reason);
    return std::move(*this);
  }
  Finding with_fix(Fix new_fix) && {
    fix = std::move(new_fix);
    return std::move(*this);
  }

  friend bool operator==(const Finding&, const Finding&) = default;
};

// The message as fingerprinted: words split at Unicode white space and joined by one
// space, every maximal run of ASCII digits replaced by "#".
std::string normalize_message(std::string_view message);
// As above, into `out` (cleared first), so callers can reuse one buffer.
void normalize_message_into(std::string_view message, std::string& out);

// BLAKE3 over the length-prefixed (u64 little-endian) rule, anchor and normalised message.
Fingerprint finding_fingerprint(std::string_view rule, std::string_view anchor, std::string_view message);
inline Fingerprint finding_fingerprint(const RuleId& rule, std::string_view anchor,
                                       std::string_view message) {
  return finding_fingerprint(rule.text(), anchor, message);
}

}  // namespace tolv::rules

template <>
struct std::hash<tolv::rules::Fingerprint> {
  std::size_t operator()(const tolv::rules::Fingerprint& fp) const noexcept {
    std::size_t h = 0;
    for (std::size_t i = 0; i < sizeof(h); ++i) h = (h << 8) | fp.bytes[i];
    return h;
  }
};
