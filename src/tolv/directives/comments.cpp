/*
 * Turns the comment spans of a file into trimmed pieces of text, each with its file offset and a
 * flag for inner doc comments. `comment_segments` clips each span to the text and picks a
 * `Segmenter` method by its opening characters. That method strips the comment marks, counts the
 * bytes skipped, and passes what remains to `add`, which drops empty pieces.
 */
#include "tolv/directives/comments.hpp"

#include <algorithm>

#include "tolv/directives/text_util.hpp"
#include "tolv/languages/comments.hpp"
#include "tolv/languages/white_space.hpp"
#include "tolv/log/event.hpp"

namespace tolv::directives {

namespace {

class Segmenter {
 public:
  explicit Segmenter(std::vector<CommentSegment>& out) : out_(out) {}

  // Appends the trimmed `content`, which starts at file offset `at`, unless it is empty.
  void add(std::string_view content, std::size_t at, bool inner) {
    // The leading white space is measured, not just trimmed, because the stored offset must point
    // at the first byte kept.
    const std::size_t lead = languages::leading_white_space(content);
    const std::string_view trimmed = languages::trim_trailing_white_space(content.substr(lead));
    if (!trimmed.empty()) out_.push_back({trimmed, at + lead, inner});
  }

  // Expects a span starting with `//` and removes at most one further mark. `//! x` at offset 10
  // skips 3 bytes and yields `x` at 14, flagged inner; `//// x` keeps a slash and yields `/ x`.
  void line_comment(std::size_t start, std::string_view span) {
    std::string_view body = span.substr(2);
    std::size_t skipped = 2;
    bool inner = false;
    if (!body.empty() && (body[0] == '/' || body[0] == '!')) {
      inner = body[0] == '!';
      body.remove_prefix(1);
      ++skipped;
    }
    add(body, start + skipped, inner);
  }

  void block_comment(std::size_t start, std::string_view span) {
    bool first = true;
    for_each_line(span, start, [&](std::string_view line, std::size_t at) {
      std::size_t skip = 0;
      bool inner = false;
      if (first) {
        const std::string_view after = line.substr(2);
        if (!after.empty() && after[0] == '*' && !after.starts_with("*/")) {
          skip = 3;
        } else if (!after.empty() && after[0] == '!') {
          skip = 3;
          inner = true;
        } else {
          skip = 2;
        }
        first = false;
      } else {
        const std::size_t lead = languages::leading_white_space(line);
        const std::string_view rest = line.substr(lead);
        if (rest.starts_with("*")) {
          const std::string_view trimmed = trim(rest);
          if (trimmed == "*" || !rest.starts_with("*/")) skip = lead + 1;
        }
      }
      std::string_view content = line.substr(skip);
      const std::string_view tail = languages::trim_trailing_white_space(content);
      // Cutting at the end leaves the offset of the content valid.
      if (tail.ends_with("*/")) content = tail.substr(0, tail.size() - 2);
      add(content, at + skip, inner);
    });
  }

  void html_comment(std::size_t start, std::string_view span) {
    std::string_view body = span.substr(4);
    // The opening mark is already gone here, so its dashes cannot be taken for part of the closing
    // one. An unclosed comment keeps all its text.
    if (body.size() >= 3 && body.ends_with("-->")) body.remove_suffix(3);
    for_each_line(body, start + 4,
                  [&](std::string_view line, std::size_t at) { add(line, at, false); });
  }

  void hash_comment(std::size_t start, std::string_view span) {
    // All leading hashes go, so `## x` at offset 0 gives `x` at 3. A span without any keeps its
    // whole text.
    std::size_t hashes = 0;
    while (hashes < span.size() && span[hashes] == '#') ++hashes;
    std::string_view body = span.substr(hashes);
    while (!body.empty() && (body.back() == '\r' || body.back() == '\n')) body.remove_suffix(1);
    add(body, start + hashes, false);
  }

 private:
  // Calls `line(text, offset)` per line of `body` (starting at file offset `base`), each
  // line without its trailing CR and LF bytes.
  template <class Line>
  static void for_each_line(std::string_view body, std::size_t base, Line&& line) {
    std::size_t pos = 0;
    while (pos < body.size()) {
      const std::size_t lf = body.find('\n', pos);
      // The end includes the line feed and `pos` counts the stripped bytes, so offsets stay exact:
      // `a\r\nb` at base 10 gives `a` at 10 and `b` at 13.
      const std::size_t end = lf == std::string_view::npos ? body.size() : lf + 1;
      std::string_view text = body.substr(pos, end - pos);
      while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
      line(text, base + pos);
      pos = end;
    }
  }

  std::vector<CommentSegment>& out_;
};

}  // namespace

std::vector<CommentSegment> comment_segments(languages::LanguageId language, std::string_view text,
                                             const languages::ParsedTree* tree) {
  std::vector<CommentSegment> out;
  Segmenter segmenter(out);
  for (const languages::CommentSpan& span : languages::comment_spans(language, text, tree)) {
    // Empty or reversed spans and those starting past the text are skipped, which keeps the
    // `substr` below in range.
    if (span.start >= text.size() || span.end <= span.start) continue;
    const std::size_t start = static_cast<std::size_t>(span.start);
    const std::size_t end =
        static_cast<std::size_t>(std::min<std::uint64_t>(span.end, text.size()));
    const std::string_view body = text.substr(start, end - start);
    if (body.size() >= 2 && body.starts_with("//")) {
      segmenter.line_comment(start, body);
    } else if (body.size() >= 2 && body.starts_with("/*")) {
      segmenter.block_comment(start, body);
    } else if (body.size() >= 4 && body.starts_with("<!--")) {
      segmenter.html_comment(start, body);
    } else {
      // Takes every span with another opening, not only those that begin with a hash.
      segmenter.hash_comment(start, body);
    }
  }
  TOLV_TRACE("tolv_directives::comments", "comment segments",
             {"language", languages::language_name(language)}, {"count", out.size()});
  return out;
}

}  // namespace tolv::directives
