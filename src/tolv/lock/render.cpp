/*
 * Turns a loaded lock into document text and lists the entries of a lock that this build considers
 * old. `render_lock` refuses a lock of another file version, then hands the rows built by
 * `file_of` to `write_file_v2`. The two public checks differ on purpose: rendering looks at the
 * file version alone, while `lock_staleness` looks at the digest scheme too, so a lock can be
 * writable and still stale.
 */
#include "tolv/lock/render.hpp"

#include "tolv/log/event.hpp"

namespace tolv::lock {
namespace {

constexpr const char* kTarget = "tolv_lock::file";

// Stamps the current version without looking at `lock.version`, so the caller has to check that
// first, as `render_lock` does. Rows follow the iteration order of the lock's containers; nothing
// is sorted here.
FileV2 file_of(const LockFile& lock) {
  FileV2 file;
  file.version = kCurrentVersion;
  file.digest_scheme = lock.digest_scheme;  // kept as read: a scheme-1 lock stays stale
  file.symbol.reserve(lock.symbols.size());
  for (const auto& [symref, entry] : lock.symbols) {
    // An entry without an identity of its own is written with its symref in that place, so the
    // row's first column is filled either way.
    file.symbol.push_back(SymbolRow{entry.identity.value_or(symref), symref, entry.sig, entry.body, entry.doc,
                                    entry.attr, entry.contract, entry.acked_by, entry.acked_at, entry.reason,
                                    entry.targets});
  }
  file.flow.reserve(lock.flows.size());
  for (const auto& [key, entry] : lock.flows) {
    file.flow.push_back(
        FlowRow{key, entry.producer, entry.consumer, entry.acked_by, entry.acked_at, entry.reason});
  }
  file.renamed = lock.renamed;
  file.ack_log = lock.ack_log;
  return file;
}

}  // namespace

LockResult<std::string> render_lock(const LockFile& lock) {
  if (lock.version != kCurrentVersion) {
    return base::fail(LockError::render("lock is version " + std::to_string(lock.version) +
                                        "; it can only be written after migration to " +
                                        std::to_string(kCurrentVersion)));
  }
  auto text = write_file_v2(file_of(lock));
  if (!text) return base::fail(LockError::render(std::move(text).error()));
  // The empty test has to come first, because `back()` on an empty string is undefined.
  if (text->empty() || text->back() != '\n') text->push_back('\n');
  return std::move(*text);
}

std::vector<StaleEntry> lock_staleness(const LockFile& lock) {
  std::vector<StaleEntry> stale;
  // One mismatch is enough: current version with an older scheme still lists every entry.
  if (lock.version == kCurrentVersion && lock.digest_scheme == kCurrentDigestScheme) return stale;
  stale.reserve(lock.symbols.size() + lock.flows.size());
  for (const auto& [symref, entry] : lock.symbols) {
    stale.push_back(StaleEntry{symref, lock.version, lock.digest_scheme, StaleKind::Symbol});
  }
  for (const auto& [key, entry] : lock.flows) {
    stale.push_back(StaleEntry{key, lock.version, lock.digest_scheme, StaleKind::Flow});
  }
  TOLV_WARN(kTarget, "lock predates this build: every entry needs re-attestation",
            {"entries", static_cast<std::uint64_t>(stale.size())}, {"version", lock.version},
            {"digest_scheme", lock.digest_scheme});
  return stale;
}

std::string describe_staleness(const StaleEntry& entry) {
  std::string text;
  if (entry.version != kCurrentVersion) {
    text = "file version " + std::to_string(entry.version) + " (this build writes " +
           std::to_string(kCurrentVersion) + ")";
  }
  if (entry.digest_scheme != kCurrentDigestScheme) {
    // Joins the parts only when the version part was written; a scheme mismatch alone starts the
    // text.
    if (!text.empty()) text += " and ";
    text += "digest scheme " + std::to_string(entry.digest_scheme) + " (this build computes " +
            std::to_string(kCurrentDigestScheme) + ")";
  }
  return text;
}

}  // namespace tolv::lock
