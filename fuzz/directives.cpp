// fuzz-link: tolv-directives
// fuzz-seeds: *.rs *.py *.cs *.md *.toml *.yml
//
// The directive scanner: the input is read as a file of each language, scanned by path
// alone and with its extraction. Every comment segment is a slice of the file, every
// directive and finding points inside it, and every attachment is a symbol reference
// that round-trips.
#include <cstdint>

#include "fuzz/extraction.hpp"
#include "tolv/directives/comments.hpp"
#include "tolv/directives/scan.hpp"

namespace {

void check_scan(const tolv::directives::DirectiveScan& scan, std::size_t size) {
  for (const auto& d : scan.directives) {
    FUZZ_CHECK(d.span.range.end() <= size);
    if (d.attachment) fuzz::check_symref(*d.attachment);
    if (d.test_item) fuzz::check_symref(*d.test_item);
  }
  for (const auto& f : scan.findings) {
    if (f.span) FUZZ_CHECK(f.span->range.end() <= size);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 64 * 1024) return 0;
  static const tolv::directives::DirectiveScanner scanner(
      {tolv::directives::default_namespaces(), "quorvel"});
  const std::string_view text = fuzz::as_text(data, size);
  for (const fuzz::SampleFile& choice : fuzz::kSampleFiles) {
    for (const auto& segment : tolv::directives::comment_segments(choice.language, text, nullptr)) {
      FUZZ_CHECK(!segment.text.empty());
      FUZZ_CHECK(segment.text.data() == text.data() + segment.offset);
      FUZZ_CHECK(segment.offset + segment.text.size() <= size);
    }
    check_scan(scanner.scan_source(choice.language, text, choice.path), size);
    const auto extraction = fuzz::extract_checked(choice.path, text);
    check_scan(scanner.scan_source(choice.language, text, extraction.file_symbols), size);
  }
  return 0;
}
