/*
 * Decides by string tests alone, without reading the file system, whether a path is the sibling
 * product's, and traces each hit.
 */
#include "quorvel/bind/nerl_owned.hpp"

#include "tolv/log/event.hpp"

namespace quorvel::bind {

bool is_nerl_owned(std::string_view path, std::string_view ledger_dir) {
  std::string_view ledger = ledger_dir;
  while (ledger.ends_with('/')) ledger.remove_suffix(1);
  // The '/' test keeps ledger "tickets" from claiming "tickets-old/a"; a ledger that is empty or
  // all slashes claims nothing.
  const bool owned = path == "nerl.lock" || path.starts_with("changelog.d/") || path.starts_with(".nerl/") ||
                     (!ledger.empty() && path.size() > ledger.size() && path.starts_with(ledger) &&
                      path[ledger.size()] == '/');
  if (owned) {
    TOLV_TRACE("quorvel_bind::nerl_owned", "path is nerl-owned; not a SYS001 subject", {"path", path},
               {"ledger_dir", ledger_dir});
  }
  return owned;
}

}  // namespace quorvel::bind
