// fuzz-link: tolv-log
//
// Redaction of tool output: a text in which nothing is masked comes back unchanged, in
// time linear in its size, and a text without quotes is redacted in one pass (a second
// pass changes nothing).
#include <cstdint>
#include <string>

#include "fuzz/fuzz.hpp"
#include "tolv/log/redact.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1024 * 1024 + 4096) return 0;
  const std::string input(fuzz::as_text(data, size));
  const std::string once = tolv::log::redact_secrets(input);
  if (once.find(tolv::log::kRedactionMask) == std::string::npos) FUZZ_CHECK(once == input);
  if (input.find_first_of("\"'") == std::string::npos) FUZZ_CHECK(tolv::log::redact_secrets(once) == once);
  return 0;
}
