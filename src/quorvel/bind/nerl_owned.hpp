// quorvel-bind: the sibling product's own files.
//
// The sibling keeps its lock, its changelog fragments, its state directory and its
// ticket ledger in the repository; those files are its business, never unowned code of
// this product's model.
#pragma once

#include <string_view>

namespace quorvel::bind {

// Whether the repository-relative `path` is "nerl.lock", lies under "changelog.d/" or
// ".nerl/", or under the ticket ledger directory (a trailing "/" of it ignored). Byte
// comparisons, case counting.
bool is_nerl_owned(std::string_view path, std::string_view ledger_dir);

}  // namespace quorvel::bind
