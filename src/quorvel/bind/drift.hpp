// quorvel-bind: the lock rules SYS006 to SYS008, drift of the code against the lock.
//
// `evaluate_lock_rules` compares a loaded `quorvel.lock` with the live symbols and the
// binding rows. As it stands the step compares nothing and gives empty results.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "quorvel/bind/code.hpp"
#include "quorvel/bind/live.hpp"
#include "quorvel/bind/model.hpp"
#include "quorvel/bind/rules.hpp"
#include "quorvel/bind/types.hpp"
#include "tolv/lock/load.hpp"

namespace quorvel::bind {

RuleResults evaluate_lock_rules(const CodeFold& fold, const LiveSymbols& live, const std::vector<BindingRow>& rows,
                                const tolv::lock::LockFile& lock,
                                const std::map<std::string, EntityContract>& contracts,
                                std::uint64_t rename_min_tokens);

}  // namespace quorvel::bind
