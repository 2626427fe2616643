// fuzz-link: tolv-check
//
// Cached findings payloads and the strict JSON reader under them: any bytes decode to a
// miss or to findings; decoded findings encode and decode again to the same findings.
#include <cstdint>
#include <string>

#include "fuzz/fuzz.hpp"
#include "tolv/check/json_reader.hpp"
#include "tolv/check/store.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1024 * 1024) return 0;
  (void)tolv::check::read_strict_json(fuzz::as_text(data, size), 64);
  tolv::text::FileTable files;
  const auto decoded = tolv::check::decode_group_findings({data, size}, files);
  if (!decoded) return 0;
  const auto encoded = tolv::check::encode_stored_findings(*decoded, files);
  // Decoded texts come from valid JSON, so they are valid UTF-8 and encode losslessly.
  FUZZ_CHECK(encoded.lossless);
  const auto again = tolv::check::decode_stored_findings(encoded.bytes, files);
  FUZZ_CHECK(again.has_value() && *again == *decoded);
  return 0;
}
