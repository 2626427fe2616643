// fuzz-link: quorvel-model
// fuzz-seeds: *.qvrl
//
// Model files: the error-tolerant parser never fails, and everything it points at lies
// inside the file.
#include <cstdint>

#include "fuzz/fuzz.hpp"
#include "quorvel/model/parse.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 256 * 1024) return 0;
  const auto file = quorvel::model::parse_model_file("design/model.qvrl", fuzz::as_text(data, size));
  FUZZ_CHECK(file.size == size);
  for (const auto& d : file.diagnostics) FUZZ_CHECK(d.span.start <= d.span.end && d.span.end <= size);
  for (const auto& h : file.holes) FUZZ_CHECK(h.start <= h.end && h.end <= size);
  for (const auto& c : file.comments) FUZZ_CHECK(c.span.start <= c.span.end && c.span.end <= size);
  return 0;
}
