// fuzz-link: tolv-symbols
//
// Symbol references: a text that parses prints back exactly as it was written, and the
// printed reference parses to the same value.
#include <cstdint>
#include <string>

#include "fuzz/fuzz.hpp"
#include "tolv/symbols/symref.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 16 * 1024) return 0;
  const std::string_view text = fuzz::as_text(data, size);
  auto parsed = tolv::symbols::parse_symref(text);
  if (!parsed) {
    FUZZ_CHECK(!parsed.error().message().empty());
    return 0;
  }
  const std::string printed = parsed->text();
  FUZZ_CHECK(printed == text);
  auto again = tolv::symbols::parse_symref(printed);
  FUZZ_CHECK(again.has_value() && *again == *parsed);
  (void)tolv::symbols::SymrefHash{}(*parsed);
  return 0;
}
