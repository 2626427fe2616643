// fuzz-link: quorvel-check tolv-check
//
// Cached binding summaries: the payload reader agrees with the strict JSON reader on any
// text, the deferred decoding refuses and reads exactly what the whole decoding does, and
// a decoded summary encodes and decodes again to itself.
#include <cstdint>
#include <memory>
#include <vector>

#include "fuzz/fuzz.hpp"
#include "quorvel/check/bind_cache.hpp"
#include "tolv/check/json_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1024 * 1024) return 0;
  const std::string_view text = fuzz::as_text(data, size);
  // 16 is the payload's nesting bound.
  const auto fast = quorvel::check::read_payload_json(text);
  const auto strict = tolv::check::read_strict_json(text, 16);
  FUZZ_CHECK(fast.has_value() == static_cast<bool>(strict));
  if (fast) FUZZ_CHECK(*fast == *strict);

  const auto whole = quorvel::check::decode_bind_summary({data, size});
  auto deferred = quorvel::check::decode_bind_summary_deferred(
      std::make_shared<const std::vector<std::uint8_t>>(data, data + size));
  FUZZ_CHECK(whole.has_value() == deferred.has_value());
  if (!whole) return 0;
  deferred->summary.bindings = std::move(deferred->rows).values();
  FUZZ_CHECK(deferred->summary == *whole);
  const auto encoded = quorvel::check::encode_bind_summary(*whole);
  if (!encoded.lossless) return 0;
  const auto again = quorvel::check::decode_bind_summary(encoded.bytes);
  FUZZ_CHECK(again.has_value() && *again == *whole);
  return 0;
}
