#include "report.hpp"

#include "tolv/symbols/adapter.hpp"

namespace tolv::check {

std::string engine_cache_key(std::string_view engine_fingerprint) {
  return std::string(engine_fingerprint) + "/extractor-v" + std::to_string(symbols::kExtractorVersion);
}

}  // namespace tolv::check
