// fuzz-link: tolv-lock
// fuzz-seeds: *.lock
//
// The lock file decoder: loading fails only with a parse or version error, and every
// version-2 document that decodes writes back to a text that decodes to the same record
// and writes the same bytes again.
#include <cstdint>
#include <string>

#include "fuzz/fuzz.hpp"
#include "tolv/lock/file.hpp"
#include "tolv/lock/load.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 256 * 1024) return 0;
  const std::string_view text = fuzz::as_text(data, size);

  auto lock = tolv::lock::parse_lock(text, "quorvel.lock");
  if (!lock) {
    const auto kind = lock.error().kind;
    FUZZ_CHECK(kind == tolv::lock::LockError::Kind::Parse ||
               kind == tolv::lock::LockError::Kind::Version);
    FUZZ_CHECK(!lock.error().display().empty());
  } else {
    FUZZ_CHECK(lock->version == 1 || lock->version == 2);
  }

  auto file = tolv::lock::decode_lock_v2(text);
  if (!file) return 0;
  auto written = tolv::lock::write_file_v2(*file);
  FUZZ_CHECK(written.has_value());
  auto again = tolv::lock::decode_lock_v2(*written);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == *file);
  auto rewritten = tolv::lock::write_file_v2(*again);
  FUZZ_CHECK(rewritten.has_value() && *rewritten == *written);
  return 0;
}
