// quorvel-check: the binding summary a check keeps in the result cache.
//
// A check needs four things of a binding outcome: the binding rows as JSON, the binding
// findings, the subjects each binding rule examined and the rules that are not applicable.
// `BindSummary` holds them; `encode_bind_summary` writes them as one compact JSON object
// with its keys in byte order, `decode_bind_summary` reads such an object back and refuses
// anything that is not exactly a payload of this format. The summary is stored under the
// input digest of everything binding reads (`bind_cache_digest`: every walked path with its
// content digest, and its raw digest where the walk's filter changed the bytes, the lock
// file, the four `[quorvel]` binding settings and the ticket ledger directory) and a
// producer text naming the format and the cache's engine key, so a stored summary is found
// again only when none of them changed. Only lossless payloads are stored: texts that are
// not UTF-8 would come back altered.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvel/bind/lib.hpp"
#include "quorvel/check/config.hpp"
#include "tolv/cache/cache.hpp"
#include "tolv/walk/walk.hpp"

namespace quorvel::check {

// The payload format, written as "schema" and into the producer text. Format 3 adds the
// optional "required" key of a finding object.
inline constexpr std::uint32_t kBindSummaryFormat = 3;

struct BindSummary {
  std::vector<nlohmann::json> bindings;  // `binding_rows_json`, in outcome order
  std::vector<bind::BindFinding> findings;
  std::map<std::string, std::uint64_t> subjects;
  std::map<std::string, std::string> not_applicable;

  static BindSummary from_outcome(bind::BindOutcome outcome);
  bool operator==(const BindSummary&) const = default;
};

struct EncodedBindSummary {
  std::vector<std::uint8_t> bytes;
  // False when some text was not valid UTF-8 and was written with replacement characters:
  // such a payload must not be stored.
  bool lossless = true;
};

EncodedBindSummary encode_bind_summary(const BindSummary& summary);
// Nothing unless `bytes` is a readable payload of `kBindSummaryFormat`.
std::optional<BindSummary> decode_bind_summary(std::span<const std::uint8_t> bytes);

// What of "quorvel.lock" binding sees: the bytes the lock loader takes, nothing for an
// absent file, or the loader's error text for a file it cannot read.
struct LockContent {
  enum class Kind { Absent, Present, Unreadable };
  Kind kind = Kind::Absent;
  std::string text;  // Present: the bytes; Unreadable: the `LockError` display
};

// Reads the lock at `root` as the lock loader does (regular file only, no link, no
// blocking, bounded).
LockContent read_lock_content(const std::filesystem::path& root);

// The input digest over given inputs, as 64 lower-case hex digits.
std::string bind_cache_digest(std::span<const tolv::walk::WalkedFile> files, const LockContent& lock,
                              const ModelRootsConfig& roots, std::string_view ledger_dir);
// The same reading the lock and the ledger directory of `root`.
std::string bind_cache_digest(const std::filesystem::path& root, std::span<const tolv::walk::WalkedFile> files,
                              const ModelRootsConfig& roots);

// `models`, `modeled` and the other settings as the digest writes them: each list as
// "[", items in double quotes joined by ", ", "]"; `"` and `\` after a backslash, tab,
// CR, LF and NUL as \t \r \n \0, other control and invisible characters as \u{hex}, a
// byte that is not UTF-8 as \x{hex}.
std::string digest_list_text(std::span<const std::string> items);

// {input digest, "quorvel-bind/summary-v{format}/{engine key}"}.
tolv::cache::ArtifactKey bind_cache_key(std::string_view input_digest, std::string_view engine_key);

}  // namespace quorvel::check
