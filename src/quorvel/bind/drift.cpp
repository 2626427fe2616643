#include "quorvel/bind/drift.hpp"

namespace quorvel::bind {

RuleResults evaluate_lock_rules(const CodeFold& /*fold*/, const LiveSymbols& /*live*/,
                                const std::vector<BindingRow>& /*rows*/, const tolv::lock::LockFile& /*lock*/,
                                const std::map<std::string, EntityContract>& /*contracts*/,
                                std::uint64_t /*rename_min_tokens*/) {
  return {};
}

}  // namespace quorvel::bind
