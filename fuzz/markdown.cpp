// fuzz-link: tolv-symbols
// fuzz-seeds: *.md
//
// Markdown: extraction keeps the properties of every extraction (extraction.hpp); the
// slug of any title is computed without failing.
#include <cstdint>

#include "fuzz/extraction.hpp"
#include "tolv/symbols/markdown.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 64 * 1024) return 0;
  const std::string_view text = fuzz::as_text(data, size);
  (void)fuzz::extract_checked("docs/guide.md", text);
  (void)tolv::symbols::markdown_slug(text.substr(0, 1024));
  return 0;
}
