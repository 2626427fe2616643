// fuzz-link: tolv-walk
// fuzz-seeds: *.gitignore
//
// The ignore engine. The input's first line is a path, the rest an ignore file: every
// line is added or skipped, and matching the path as a file and as a directory gives a
// decision without failing, in time and memory bounded by the input.
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz.hpp"
#include "tolv/walk/ignore.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 2 * 1024 * 1024) return 0;
  const std::string_view input = fuzz::as_text(data, size);
  const std::size_t newline = input.find('\n');
  const std::string_view path = input.substr(0, newline);
  const std::string_view rules = newline == std::string_view::npos ? "" : input.substr(newline + 1);

  tolv::walk::IgnoreList list;
  list.add_file_text(rules);
  FUZZ_CHECK(list.whitelist_count() <= list.size());
  (void)list.match(path, false);
  (void)list.match(path, true);
  return 0;
}
