// fuzz-link: tolv-log
//
// Redaction of tool output: a text without a secret comes back unchanged, and redacting
// the redacted text again changes nothing.
#include <cstdint>
#include <string>

#include "fuzz/fuzz.hpp"
#include "tolv/log/redact.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1024 * 1024 + 4096) return 0;
  const std::string input(fuzz::as_text(data, size));
  const std::string once = tolv::log::redact_secrets(input);
  if (once.find(tolv::log::kRedactionMask) == std::string::npos) FUZZ_CHECK(once == input);
  FUZZ_CHECK(tolv::log::redact_secrets(once) == once);
  return 0;
}
