#include "quorvel/bind/relation.hpp"

namespace quorvel::bind {

Relation build_relation(const BindingModel& /*model*/, const CodeFold& /*fold*/,
                        const std::vector<BindsDirective>& /*directives*/) {
  return {};
}

}  // namespace quorvel::bind
