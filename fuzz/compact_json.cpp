// fuzz-link: tolv-diagnostics
//
// Compact JSON recognition: every text the check accepts reads as JSON and prints back to
// exactly itself, so copying it into a document equals reading and printing it.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "fuzz/fuzz.hpp"
#include "tolv/diagnostics/compact_json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1024 * 1024) return 0;
  const std::string_view text = fuzz::as_text(data, size);
  if (!tolv::diagnostics::is_compact_dump(text, 64)) return 0;
  const nlohmann::json value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  FUZZ_CHECK(!value.is_discarded());
  FUZZ_CHECK(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) == text);
  return 0;
}
