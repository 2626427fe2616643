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
#include <memory>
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

  // Takes the rows' JSON values, the findings, counts and vacuity texts from `outcome`; the live
  // symbols, ownership, edges and contracts stay there for the caller to free.
  static BindSummary from_outcome(bind::BindOutcome&& outcome);
  bool operator==(const BindSummary&) const = default;
};

// The binding rows of a run: values, or the span of a stored payload that holds them as
// one JSON array its decoder has checked, read into values only when asked. A warm check
// carries the payload's bytes, not a document of every row.
class BindingRows {
 public:
  BindingRows() = default;
  explicit BindingRows(std::vector<nlohmann::json> values);
  // The array at bytes [begin, end) of `payload`, with `count` items. `printed`: the
  // text is known to be exactly the compact dump of its value.
  static BindingRows in_payload(std::shared_ptr<const std::vector<std::uint8_t>> payload, std::size_t begin,
                                std::size_t end, std::size_t count, bool printed = false);

  std::size_t size() const { return count_; }
  // The rows in order.
  std::vector<nlohmann::json> values() const&;
  std::vector<nlohmann::json> values() &&;
  // The rows as one array value.
  nlohmann::json to_json() const;
  // When the rows were left unread in a payload (a warm run): the payload, which keeps
  // `payload_text` alive, and the array's text in it. Null and empty otherwise.
  const std::shared_ptr<const std::vector<std::uint8_t>>& payload() const { return payload_; }
  std::string_view payload_text() const {
    if (!payload_) return {};
    return {reinterpret_cast<const char*>(payload_->data()) + begin_, end_ - begin_};
  }
  // True only when `payload_text` is known to be the compact dump of its value, as the
  // encoder writes it; false says nothing.
  bool printed() const { return payload_ != nullptr && printed_; }

 private:
  std::vector<nlohmann::json> read() const;

  std::vector<nlohmann::json> values_;
  std::shared_ptr<const std::vector<std::uint8_t>> payload_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  std::size_t count_ = 0;
  bool printed_ = false;
};

struct EncodedBindSummary {
  std::vector<std::uint8_t> bytes;
  // False when some text was not valid UTF-8 and was written with replacement characters:
  // such a payload must not be stored.
  bool lossless = true;
  // The rows' array in `bytes`, "[" to "]" inclusive, as `decode_bind_summary_deferred`
  // finds it: [rows_begin, rows_end).
  std::size_t rows_begin = 0;
  std::size_t rows_end = 0;
};

EncodedBindSummary encode_bind_summary(const BindSummary& summary);
// The payload of `summary` with `rows` for its bindings (`summary.bindings` is not read):
// the bytes, flag and offsets of encoding a summary whose bindings are
// `bind::binding_rows_json(rows)`, written straight from the rows without those values.
// With `room`, the payload begins past that many bytes of `bytes` (zero), for a seal to
// be written there (`tolv::cache::ResultCache::put_artifact_superseding_in_place`); the
// offsets count them. With `sealer` too, and a seal's room, the payload is sealed as it
// is written and the seal put there (`put_artifact_superseding_sealed`); the sealer is
// used up.
EncodedBindSummary encode_bind_summary(const BindSummary& summary, std::span<const bind::BindingRow> rows,
                                       std::size_t room = 0, tolv::cache::PayloadSealer* sealer = nullptr);
// The JSON value of a payload text exactly as `tolv::check::read_strict_json` reads it at
// the payload's depth bound, or nothing where that reader refuses it. The compact form
// the encoder writes is read by a faster reader of its own; any other text goes to the
// strict reader.
std::optional<nlohmann::json> read_payload_json(std::string_view text);
// Nothing unless `bytes` is a readable payload of `kBindSummaryFormat`.
std::optional<BindSummary> decode_bind_summary(std::span<const std::uint8_t> bytes);

// The same decoding with the rows left in the payload: `summary.bindings` is empty, and
// `rows` reads them from `bytes` when asked. It refuses exactly what `decode_bind_summary`
// refuses, and `rows` gives exactly its rows. The rows are marked printed when the check
// of their text met nothing a compact dump would write differently (white space, an
// escape of another form, a negative number).
struct DeferredBindSummary {
  BindSummary summary;
  BindingRows rows;
};
std::optional<DeferredBindSummary> decode_bind_summary_deferred(std::shared_ptr<const std::vector<std::uint8_t>> bytes);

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
