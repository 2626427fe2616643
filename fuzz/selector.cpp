// fuzz-link: tolv-walk
//
// Selectors: a parsed selector prints in canonical form, and that text parses back into a
// selector that prints the same.
#include <cstdint>
#include <string>

#include "fuzz/fuzz.hpp"
#include "tolv/walk/selector/parse.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 16 * 1024) return 0;
  using tolv::walk::Selector;
  auto parsed = Selector::parse(fuzz::as_text(data, size));
  if (!parsed) {
    FUZZ_CHECK(!parsed.error().empty());
    return 0;
  }
  const std::string printed = parsed->fmt();
  auto again = Selector::parse(printed);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(again->fmt() == printed);
  return 0;
}
