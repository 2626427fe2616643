// fuzz-link: tolv-walk
//
// Selector globs. The input's first line is the glob, the rest the path to match; a
// compiled glob matches without failing, its text compiles again to the same glob, and a
// literal glob matches the path it names.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz.hpp"
#include "tolv/walk/selector/glob.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 16 * 1024) return 0;
  const std::string_view input = fuzz::as_text(data, size);
  const std::size_t newline = input.find('\n');
  const std::string_view pattern = input.substr(0, newline);
  const std::string_view path = newline == std::string_view::npos ? "" : input.substr(newline + 1);

  (void)tolv::walk::glob_matches_text(pattern, path);
  auto glob = tolv::walk::compile_glob(pattern);
  if (!glob) {
    FUZZ_CHECK(glob.error().offset <= pattern.size());
    return 0;
  }
  (void)glob->matches_path(path);
  std::vector<std::string_view> segments;
  for (std::size_t begin = 0;;) {
    const std::size_t dot = path.find('.', begin);
    segments.push_back(path.substr(begin, dot == std::string_view::npos ? dot : dot - begin));
    if (dot == std::string_view::npos) break;
    begin = dot + 1;
  }
  (void)glob->matches_qualname(segments);
  (void)glob->qualname_matches_empty();

  const std::string text = glob->source_text();
  FUZZ_CHECK(text == pattern);
  auto again = tolv::walk::compile_glob(text);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(again->matches_path(path) == glob->matches_path(path));
  if (glob->literal() && !glob->has_qualname()) FUZZ_CHECK(glob->matches_path(glob->path_text()));
  return 0;
}
