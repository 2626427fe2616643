// tolv-walk: where the sibling product keeps its ticket ledger.
//
// The sibling names the ledger directory in its own configuration, `nerl.toml` at the
// repository root, as the string `dir` of its `[tickets]` table. This product never
// writes that file; it only reads where the ledger lives, so that paths inside it count
// as the sibling's.
#pragma once

#include <filesystem>
#include <string>

namespace tolv::walk {

inline constexpr const char* kDefaultLedgerDir = "tickets";

// The ledger directory exactly as `nerl.toml` spells it, or "tickets" when the file is
// missing, unreadable, not UTF-8 or not TOML, or the key is missing or not a string.
// Reads the file on every call; never fails.
std::string ledger_dir(const std::filesystem::path& root);

}  // namespace tolv::walk
