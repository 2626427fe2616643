// tolv-check: the run's engine key.
//
// The result cache mixes the engine key into every findings and repository-rule key, so
// rows written by another build of the program or another symbol extractor never match.
#pragma once

#include <string>
#include <string_view>

namespace tolv::check {

// The engine fingerprint followed by "/extractor-v" and the extractor version.
std::string engine_cache_key(std::string_view engine_fingerprint);

}  // namespace tolv::check
