// fuzz-link: quorvel-model
// fuzz-seeds: *.qvrl
//
// Model files: formatting is idempotent. Whatever the formatter prints parses again and
// prints the same text.
#include <cstdint>
#include <string>

#include "fuzz/fuzz.hpp"
#include "quorvel/model/fmt.hpp"
#include "quorvel/model/parse.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 64 * 1024) return 0;
  using quorvel::model::format_model_file;
  using quorvel::model::parse_model_file;
  const auto first = format_model_file(parse_model_file("design/model.qvrl", fuzz::as_text(data, size)));
  const std::string* once = first.formatted();
  if (once == nullptr) return 0;
  const auto second = format_model_file(parse_model_file("design/model.qvrl", *once));
  const std::string* twice = second.formatted();
  FUZZ_CHECK(twice != nullptr);
  FUZZ_CHECK(*twice == *once);
  return 0;
}
