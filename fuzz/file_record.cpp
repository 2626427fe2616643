// fuzz-link: quorvel-bind
//
// Per-file records kept across runs (first line the file's path, the rest the record):
// any bytes decode to nothing or to a record that encodes and decodes again to itself,
// and a record cut short never decodes.
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz.hpp"
#include "quorvel/bind/file_records.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1024 * 1024) return 0;
  const std::string_view text = fuzz::as_text(data, size);
  const std::size_t newline = text.find('\n');
  const std::string_view path = newline == std::string_view::npos ? std::string_view() : text.substr(0, newline);
  const std::size_t start = newline == std::string_view::npos ? 0 : newline + 1;
  const auto decoded = quorvel::bind::decode_file_record({data + start, size - start}, path);
  if (!decoded) return 0;
  const auto encoded = quorvel::bind::encode_file_record(path, *decoded);
  const auto again = quorvel::bind::decode_file_record(encoded, path);
  FUZZ_CHECK(again.has_value() && *again == *decoded);
  FUZZ_CHECK(quorvel::bind::encode_file_record(path, *again) == encoded);
  FUZZ_CHECK(!quorvel::bind::decode_file_record(std::span(encoded).first(encoded.size() - 1), path));
  FUZZ_CHECK(!quorvel::bind::decode_file_record(std::span(encoded).first(encoded.size() / 2), path));
  return 0;
}
