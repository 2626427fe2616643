// Loading `quorvel.lock` into the in-memory lock.
//
// `load_lock` reads the file (a regular file only, never through a symbolic link, at most
// `kMaxLockBytes`), checks the header's version before anything else, decodes the record
// of that version, keys the rows by symref and flow key and refuses duplicates. An absent
// file is an empty, current lock. Every failure is one coded `LockError`; loading never
// writes, creates or locks the file. Events go to the log target `tolv_lock::file`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "tolv/base/result.hpp"
#include "tolv/lock/file.hpp"

namespace tolv::lock {

// The file version and digest scheme this build writes, and the highest it reads.
inline constexpr std::uint32_t kCurrentVersion = 2;
inline constexpr std::uint32_t kCurrentDigestScheme = 2;

// Larger lock files are refused (EFBIG) rather than read: about 300,000 symbols.
inline constexpr std::uint64_t kMaxLockBytes = 256ull << 20;

// A symbol entry: a `SymbolRow` without its symref, which is its key.
struct SymbolEntry {
  std::string sig;
  std::string body;
  std::string doc;
  std::string attr;
  std::string contract;
  std::string acked_by;
  std::string acked_at;
  std::vector<LockTarget> targets;
  std::optional<std::string> identity;  // absent when equal to the key
  std::optional<std::string> reason;
  bool operator==(const SymbolEntry&) const = default;
};

// A flow entry: a `FlowRow` without its key.
struct FlowEntry {
  FlowEnd producer;
  FlowEnd consumer;
  std::string acked_by;
  std::string acked_at;
  std::optional<std::string> reason;
  bool operator==(const FlowEntry&) const = default;
};

// The loaded lock. Maps iterate in byte order of their keys.
struct LockFile {
  std::uint32_t version = kCurrentVersion;
  std::uint32_t digest_scheme = kCurrentDigestScheme;
  std::map<std::string, SymbolEntry, std::less<>> symbols;  // by symref
  std::map<std::string, FlowEntry> flows;      // by flow key
  std::map<std::string, std::string> renamed;  // old anchor to new anchor
  std::vector<AckLogEntry> ack_log;            // oldest first
  bool operator==(const LockFile&) const = default;
};

// The one error of the lock file operations; `display()` begins with its code.
struct LockError {
  enum class Kind { Io, Parse, Version, Render };

  Kind kind = Kind::Io;
  std::string context;       // Io: the operation ("read")
  std::string path;          // Io, Parse, Version: as the caller passed it
  std::error_code source;    // Io: the system's error
  std::string message;       // Parse, Render
  std::uint32_t found = 0;   // Version: the number found
  bool digest_scheme = false;  // Version: `found` is the digest scheme, not the file version

  static LockError io(std::string context, std::string path, std::error_code source);
  static LockError parse(std::string path, std::string message);
  static LockError version(std::string path, std::uint32_t found);
  static LockError scheme(std::string path, std::uint32_t found);
  static LockError render(std::string message);

  // "E-LOCK-IO: {context} {path}: {source}", "E-LOCK-PARSE: {path}: {message}",
  // "E-LOCK-VERSION: {path} has version {found}, this build reads up to 2" (or
  // "has digest scheme {found}"), "E-LOCK-RENDER: {message}".
  std::string display() const;
  bool operator==(const LockError&) const = default;
};

template <class T>
using LockResult = base::Result<T, LockError>;

// "{product}.lock": "quorvel.lock" for the product word "quorvel".
std::string lock_file_name(std::string_view product);

// The bytes `load_lock` takes from `path`: a regular file, opened without following a
// symbolic link and without blocking, at most `kMaxLockBytes`. nullopt when the file does
// not exist. Callers that digest the lock hash exactly these bytes.
LockResult<std::optional<std::string>> read_lock_bytes(const std::filesystem::path& path);

// Loads the lock file at `path`; an absent file gives the empty lock.
LockResult<LockFile> load_lock(const std::filesystem::path& path);

// The lock of the file content `bytes`; `path` serves only the error texts.
LockResult<LockFile> parse_lock(std::string_view bytes, std::string_view path);

}  // namespace tolv::lock
