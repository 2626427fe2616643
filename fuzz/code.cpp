// fuzz-link: tolv-symbols tolv-languages
// fuzz-seeds: *.rs *.py *.cs
//
// Rust, Python and C# sources: the input is read as a file of each language. The bounded
// parse succeeds or fails with a reason, comment spans (with the tree and with the
// tree-less scanners) are ordered and lie inside the file, and extraction keeps the
// properties of every extraction (extraction.hpp).
#include <cstdint>
#include <string>

#include "fuzz/extraction.hpp"
#include "tolv/languages/comments.hpp"
#include "tolv/languages/parse.hpp"

namespace {

using tolv::languages::CommentSpan;
using tolv::languages::LanguageId;

void check_spans(const std::vector<CommentSpan>& spans, std::size_t size) {
  for (std::size_t i = 0; i < spans.size(); ++i) {
    FUZZ_CHECK(spans[i].start <= spans[i].end && spans[i].end <= size);
    if (i > 0) FUZZ_CHECK(spans[i - 1].start <= spans[i].start);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 64 * 1024) return 0;
  const std::string_view text = fuzz::as_text(data, size);
  for (const fuzz::SampleFile& choice : fuzz::kSampleFiles) {
    if (choice.language != LanguageId::Rust && choice.language != LanguageId::Python &&
        choice.language != LanguageId::CSharp) {
      continue;
    }
    auto tree = tolv::languages::parse_source(choice.language, text, tolv::symbols::extraction_options());
    if (tree) {
      FUZZ_CHECK(tree->source() == text);
      check_spans(tolv::languages::comment_spans(choice.language, text, &*tree), size);
    } else {
      FUZZ_CHECK(!tree.error().display().empty());
    }
    check_spans(tolv::languages::comment_spans(choice.language, text, nullptr), size);
    (void)fuzz::extract_checked(choice.path, text);
  }
  check_spans(tolv::languages::scan_rust_comments(text), size);
  check_spans(tolv::languages::scan_csharp_comments(text), size);
  return 0;
}
