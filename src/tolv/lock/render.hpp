// Rendering a loaded lock as a version-2 document, and telling a lock that predates this
// build.
//
// `render_lock` is a function of the lock alone: the same lock gives the same bytes,
// whatever order its entries were added in. A lock still at file version 1 is never
// written back; it has to be migrated first. `lock_staleness` lists the entries of a lock
// written under an older file version or digest scheme, which all need re-attestation.
// Nothing here changes the lock; events go to the log target `tolv_lock::file`.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tolv/lock/load.hpp"

namespace tolv::lock {

enum class StaleKind { Symbol, Flow };

// One entry of a stale lock; every entry of one list carries the lock's version and scheme.
struct StaleEntry {
  std::string key;  // symref or flow key
  std::uint32_t version = 0;
  std::uint32_t digest_scheme = 0;
  StaleKind kind = StaleKind::Symbol;
  bool operator==(const StaleEntry&) const = default;
};

// The version-2 document of `lock`, ending in a line feed. Fails with `Render` for a lock
// whose version is not 2 or a text the document cannot hold.
LockResult<std::string> render_lock(const LockFile& lock);

// Empty for a current lock; otherwise every symbol entry, then every flow entry, each in
// key order. A stale lock is reported in the log even when it has no entries.
std::vector<StaleEntry> lock_staleness(const LockFile& lock);

// "file version 1 (this build writes 2) and digest scheme 1 (this build computes 2)", or
// the part that applies; empty for a current entry.
std::string describe_staleness(const StaleEntry& entry);

}  // namespace tolv::lock
