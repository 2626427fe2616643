// tolv-lock: the records of `quorvel.lock`, their writer and their strict decoder.
//
// The records mirror the file: version 2 (`FileV2` and its rows) is written and read,
// version 1 (`FileV1`, `RowV1`) is only read. Fields are declared in file order, which
// is the order the writer emits them in and the order of the positional form a nested
// record may also be read from.
//
// The writer lays the document out by hand, always the same bytes for the same record;
// toml++ is only the reader. The decoders parse the text through the guarded TOML parse
// and accept exactly the documented keys and value kinds: an unknown key is passed over
// with its value unread, a present key of the wrong kind fails, and the first failure
// ends the decode with a `LockDecodeError` that can be shown against the text. Keys of a
// table are examined in byte order, absent required keys afterwards in declaration
// order. Nothing here checks the content of a text or compares rows; all functions are
// pure and safe to call from several threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tolv/base/result.hpp"

namespace tolv::lock {

// One target recorded with a symbol entry.
struct LockTarget {
  std::string ref;
  std::string digest;
  bool operator==(const LockTarget&) const = default;
};

// One acknowledged code symbol of a version-2 lock.
struct SymbolRow {
  std::string identity;
  std::string symref;
  std::string sig;
  std::string body;
  std::string doc;
  std::string attr;
  std::string contract;
  std::string acked_by;
  std::string acked_at;
  std::optional<std::string> reason;
  std::vector<LockTarget> targets;
  bool operator==(const SymbolRow&) const = default;
};

// One end of an acknowledged flow.
struct FlowEnd {
  std::string identity;
  std::string contract;
  std::optional<std::string> shape_contract;
  bool operator==(const FlowEnd&) const = default;
};

// One acknowledged flow.
struct FlowRow {
  std::string key;
  FlowEnd producer;
  FlowEnd consumer;
  std::string acked_by;
  std::string acked_at;
  std::optional<std::string> reason;
  bool operator==(const FlowRow&) const = default;
};

enum class AckLogKind { Rename };

// One record of the acknowledgement log. Unlike the rows, `reason` is required.
struct AckLogEntry {
  AckLogKind kind = AckLogKind::Rename;
  std::string subject;
  std::optional<std::string> target;
  std::string actor;
  std::string at;
  std::string reason;
  bool operator==(const AckLogEntry&) const = default;
};

// The top-level `version` of every lock document.
struct Header {
  std::uint32_t version = 0;
  bool operator==(const Header&) const = default;
};

// A whole version-2 document.
struct FileV2 {
  std::uint32_t version = 2;
  std::uint32_t digest_scheme = 2;
  std::vector<SymbolRow> symbol;
  std::vector<FlowRow> flow;
  std::map<std::string, std::string> renamed;  // old anchor to new anchor
  std::vector<AckLogEntry> ack_log;
  bool operator==(const FileV2&) const = default;
};

// One version-1 entry; its key in `entries` is its symref.
struct RowV1 {
  std::string sig;
  std::string body;
  std::string doc;
  std::string acked_by;
  std::string acked_at;
  std::optional<std::string> reason;
  std::vector<LockTarget> targets;
  bool operator==(const RowV1&) const = default;
};

// A whole version-1 document (read only). Its `version = 1` is the header's.
struct FileV1 {
  std::uint32_t digest_scheme = 1;
  std::map<std::string, RowV1> entries;
  bool operator==(const FileV1&) const = default;
};

// The document text of `file`: top-level keys, then one table per row, sub-table and
// log entry; optional keys that are absent and empty lists or tables are left out. Fails
// only for a text that no TOML document can hold (ill-formed UTF-8), with the reason.
base::Result<std::string, std::string> write_file_v2(const FileV2& file);

// A byte range of the lock text.
struct TextRange {
  std::size_t begin = 0;
  std::size_t end = 0;
  bool operator==(const TextRange&) const = default;
};

// Where a decode failed, for showing it against the text.
struct TextPosition {
  TextRange range;
  std::size_t line = 0;    // 1-based
  std::size_t column = 0;  // 1-based, in characters
  std::size_t end_column = 0;  // last marked column on `line`, at least `column`
  std::string line_text;   // the text of `line`, without its line ending
  bool operator==(const TextPosition&) const = default;
};

// The failure of decoding a lock text.
struct LockDecodeError {
  std::string message;                  // "missing field `version`", ...
  std::optional<TextPosition> position;  // of the innermost failing value, when known
  std::vector<std::string> key_path;    // keys from the root to that value
  bool operator==(const LockDecodeError&) const = default;

  // With a position: "TOML parse error at line L, column C", the marked line and the
  // message. Without: the message and "in `a.b`" naming the key path.
  std::string display() const;
};

template <class T>
using DecodeResult = base::Result<T, LockDecodeError>;

// Each parses the whole text and decodes its root table.
DecodeResult<Header> decode_lock_header(std::string_view text);
DecodeResult<FileV1> decode_lock_v1(std::string_view text);
DecodeResult<FileV2> decode_lock_v2(std::string_view text);

// A lock text parsed once, so that a loader decodes the header and then the record of
// its version from one table. It borrows the text, which must outlive it.
class ParsedLock {
 public:
  ParsedLock(ParsedLock&&) noexcept;
  ParsedLock& operator=(ParsedLock&&) noexcept;
  ~ParsedLock();

 private:
  struct Impl;
  explicit ParsedLock(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;

  friend DecodeResult<ParsedLock> parse_lock_document(std::string_view text);
  friend DecodeResult<Header> decode_lock_header(const ParsedLock& parsed);
  friend DecodeResult<FileV1> decode_lock_v1(const ParsedLock& parsed);
  friend DecodeResult<FileV2> decode_lock_v2(const ParsedLock& parsed);
  friend std::optional<std::int64_t> peek_digest_scheme(const ParsedLock& parsed);
};

DecodeResult<ParsedLock> parse_lock_document(std::string_view text);
DecodeResult<Header> decode_lock_header(const ParsedLock& parsed);
DecodeResult<FileV1> decode_lock_v1(const ParsedLock& parsed);
DecodeResult<FileV2> decode_lock_v2(const ParsedLock& parsed);
// The root's `digest_scheme` when it is an integer, without decoding anything else.
std::optional<std::int64_t> peek_digest_scheme(const ParsedLock& parsed);

}  // namespace tolv::lock
