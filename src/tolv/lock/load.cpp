/*
 * Turns the bytes of a lock document into one `LockFile`, whichever supported version they were
 * written in. `load_lock` gets the bytes from `read_lock_bytes` and hands them to `parse_lock`,
 * which parses the document once, checks its numbers and picks the decoder. `from_v1` and
 * `from_v2` then move the decoded rows into the maps, sharing `entry_of` for the fields both
 * versions have. A failed step ends the load with a `LockError` built by one of the factories
 * below, which `display` turns into text.
 */
#include "tolv/lock/load.hpp"

#include <cerrno>
#include <utility>

#include "tolv/log/event.hpp"
#include "tolv/platform/file_read.hpp"

namespace tolv::lock {
namespace {

using base::fail;

constexpr const char* kTarget = "tolv_lock::file";

// The fields a symbol entry takes alike from a version-1 and a version-2 row.
template <class Row>
SymbolEntry entry_of(Row& row) {
  // Moves out only these fields, so `from_v2` can still read the row's identity, symref, attr and
  // contract afterwards.
  SymbolEntry entry;
  entry.sig = std::move(row.sig);
  entry.body = std::move(row.body);
  entry.doc = std::move(row.doc);
  entry.acked_by = std::move(row.acked_by);
  entry.acked_at = std::move(row.acked_at);
  entry.targets = std::move(row.targets);
  entry.reason = std::move(row.reason);
  return entry;
}

LockFile from_v1(FileV1 file) {
  LockFile lock;
  lock.version = 1;
  lock.digest_scheme = file.digest_scheme;
  for (auto& [key, row] : file.entries) {
    // The end hint makes each insertion cheap while keys arrive in ascending order; otherwise the
    // map still finds the right place, only slower. Version-1 entries get no attr, contract or
    // identity.
    lock.symbols.emplace_hint(lock.symbols.end(), key, entry_of(row));
  }
  return lock;
}

LockResult<LockFile> from_v2(FileV2 file, std::string_view path) {
  LockFile lock;
  lock.version = file.version;
  lock.digest_scheme = file.digest_scheme;
  for (auto& row : file.symbol) {
    SymbolEntry entry = entry_of(row);
    entry.attr = std::move(row.attr);
    entry.contract = std::move(row.contract);
    // Must run before the symref is moved into the map below. An absent identity stands for the
    // key itself, so equal entries have one form under `operator==`.
    if (row.identity != row.symref) entry.identity = std::move(row.identity);
    // Rows written by this build come sorted, so the hint makes the common case linear.
    auto hint = lock.symbols.lower_bound(row.symref);
    // `lower_bound` gives the first key not below the symref, so an equal key there is a
    // duplicate. Without this test `emplace_hint` would silently keep the first row and lose the
    // second.
    if (hint != lock.symbols.end() && hint->first == row.symref) {
      return fail(LockError::parse(std::string(path),
                                   "duplicate symbol entry `" + row.symref + "`"));
    }
    lock.symbols.emplace_hint(hint, std::move(row.symref), std::move(entry));
  }
  for (auto& row : file.flow) {
    auto hint = lock.flows.lower_bound(row.key);
    if (hint != lock.flows.end() && hint->first == row.key) {
      return fail(LockError::parse(std::string(path), "duplicate flow entry `" + row.key + "`"));
    }
    FlowEntry entry{std::move(row.producer), std::move(row.consumer), std::move(row.acked_by),
                    std::move(row.acked_at), std::move(row.reason)};
    lock.flows.emplace_hint(hint, std::move(row.key), std::move(entry));
  }
  lock.renamed = std::move(file.renamed);
  lock.ack_log = std::move(file.ack_log);
  return lock;
}

}  // namespace

LockError LockError::io(std::string context, std::string path, std::error_code source) {
  LockError out;
  out.kind = Kind::Io;
  out.context = std::move(context);
  out.path = std::move(path);
  out.source = source;
  return out;
}

LockError LockError::parse(std::string path, std::string message) {
  LockError out;
  out.kind = Kind::Parse;
  out.path = std::move(path);
  out.message = std::move(message);
  return out;
}

LockError LockError::version(std::string path, std::uint32_t found) {
  LockError out;
  out.kind = Kind::Version;
  out.path = std::move(path);
  out.found = found;
  return out;
}

// Shares the `Version` kind; the flag alone tells `display` which wording and limit to use, so
// found = 3 ends in "has digest scheme 3, this build reads up to 2".
LockError LockError::scheme(std::string path, std::uint32_t found) {
  LockError out = version(std::move(path), found);
  out.digest_scheme = true;
  return out;
}

LockError LockError::render(std::string message) {
  LockError out;
  out.kind = Kind::Render;
  out.message = std::move(message);
  return out;
}

std::string LockError::display() const {
  switch (kind) {
    case Kind::Io:
      return "E-LOCK-IO: " + context + " " + path + ": " + source.message();
    case Kind::Parse:
      return "E-LOCK-PARSE: " + path + ": " + message;
    case Kind::Version:
      return "E-LOCK-VERSION: " + path + (digest_scheme ? " has digest scheme " : " has version ") +
             std::to_string(found) + ", this build reads up to " +
             std::to_string(digest_scheme ? kCurrentDigestScheme : kCurrentVersion);
    case Kind::Render:
      return "E-LOCK-RENDER: " + message;
  }
  return message;
}

std::string lock_file_name(std::string_view product) { return std::string(product) + ".lock"; }

LockResult<std::optional<std::string>> read_lock_bytes(const std::filesystem::path& path) {
  auto read = platform::read_file_bounded(path, kMaxLockBytes);
  if (!read) {
    if (read.error() == std::errc::no_such_file_or_directory) return std::optional<std::string>{};
    return fail(LockError::io("read", path.string(), read.error()));
  }
  if (read->over_limit) {
    return fail(LockError::io("read", path.string(), std::make_error_code(std::errc::file_too_large)));
  }
  return std::optional<std::string>(std::move(read->bytes));
}

LockResult<LockFile> load_lock(const std::filesystem::path& path) {
  auto bytes = read_lock_bytes(path);
  if (!bytes) return fail(std::move(bytes).error());
  // The outer result is checked above; this tests the inner optional, which is empty only for a
  // missing file. A file that exists but holds no bytes goes on to `parse_lock`.
  if (!*bytes) {
    TOLV_DEBUG(kTarget, "no lock file; empty lock", {"path", path.string()});
    return LockFile{};
  }
  auto lock = parse_lock(**bytes, path.string());
  if (!lock) return lock;
  TOLV_DEBUG(kTarget, "lock loaded", {"path", path.string()},
             {"entries", static_cast<std::uint64_t>(lock->symbols.size())});
  return lock;
}

LockResult<LockFile> parse_lock(std::string_view bytes, std::string_view path) {
  auto parse_error = [&](const LockDecodeError& error) {
    return fail(LockError::parse(std::string(path), error.display()));
  };
  // One parse serves the header and the record of its version.
  auto parsed = parse_lock_document(bytes);
  if (!parsed) return parse_error(parsed.error());
  auto header = decode_lock_header(*parsed);
  if (!header) return parse_error(header.error());
  const std::uint32_t version = header->version;
  // Comes before the digest scheme check, so a lock too new in both is reported by its version.
  if (version > kCurrentVersion) return fail(LockError::version(std::string(path), version));
  if (version == 0) {
    return fail(LockError::parse(std::string(path), "unsupported lock version " + std::to_string(version)));
  }
  // A newer digest scheme is a newer build's lock: reading it as a stale one would let a
  // re-attestation downgrade it.
  if (auto scheme = peek_digest_scheme(*parsed);
      scheme && *scheme > kCurrentDigestScheme && *scheme <= 4294967295LL) {
    // The upper bound is the largest 32-bit value, so the cast keeps the number: 3 is refused
    // here, while 4294967296 passes on to the record's decoder.
    return fail(LockError::scheme(std::string(path), static_cast<std::uint32_t>(*scheme)));
  }
  if (version == 1) {
    auto file = decode_lock_v1(*parsed);
    if (!file) return parse_error(file.error());
    return from_v1(std::move(*file));
  }
  // Only version 2 is left at this point. Raising `kCurrentVersion` without adding a branch would
  // send version 3 to this decoder.
  auto file = decode_lock_v2(*parsed);
  if (!file) return parse_error(file.error());
  return from_v2(std::move(*file), path);
}

}  // namespace tolv::lock
