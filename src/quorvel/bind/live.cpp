#include "quorvel/bind/live.hpp"

namespace quorvel::bind {

LiveSymbols collect_live_symbols(const CodeFold& /*fold*/) { return {}; }

}  // namespace quorvel::bind
