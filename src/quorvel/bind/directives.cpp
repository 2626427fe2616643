#include "quorvel/bind/directives.hpp"

namespace quorvel::bind {

std::vector<BindsDirective> scan_binds_directives(const CodeFold& /*fold*/) { return {}; }

}  // namespace quorvel::bind
