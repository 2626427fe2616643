/*
 * Checks the text's length once at creation and puts off the line scan until a position is first
 * asked for.
 */
#include "tolv/text/source.hpp"

#include <cstdio>
#include <cstdlib>

namespace tolv::text {

base::Result<SharedSource, TextTooLarge> SourceText::create(std::string text) {
  if (!to_text_size(text.size())) return base::fail(TextTooLarge{});
  return SharedSource(std::make_shared<const SourceText>(Token{}, std::move(text)));
}

const LineIndex& SourceText::line_index() const {
  std::call_once(index_once_, [this] {
    auto built = LineIndex::build(text_);
    // `create` has already refused oversized texts, so a failure here means a broken invariant.
    if (!built) {
      std::fputs("length validated in SourceText::new\n", stderr);
      std::abort();
    }
    index_.emplace(std::move(*built));
  });
  return *index_;
}

}  // namespace tolv::text
