// The C# comment scanner for files read without a syntax tree. Strings (regular,
// verbatim, raw, interpolated) are skipped so that "//" inside them is not taken for a
// comment; interpolation holes are code again, so comments inside them are found.
// Holes nest to any depth: the scan keeps its frames on an explicit stack.
#include <cstddef>
#include <vector>

#include "tolv/languages/comments.hpp"

namespace tolv::languages {

namespace {

// One open context of the scan. Frames nest: a string met inside an interpolation hole sits above
// that hole, and the hole sits above the string it belongs to.
struct Frame {
  enum class Kind : std::uint8_t { Code, Hole, String, RawString };
  Kind kind = Kind::Code;
  std::size_t depth = 0;     // Code, Hole: brace depth
  bool verbatim = false;     // String
  std::size_t level = 0;     // String, RawString: number of "$"
  std::size_t open_run = 0;  // RawString: length of the opening quote run
};

class CSharpScanner {
 public:
  explicit CSharpScanner(std::string_view text) : t_(text), n_(text.size()) {}

  std::vector<CommentSpan> run() {
    // The bottom Code frame is never popped, since code_step pops only a Hole and the string steps
    // pop only their own frame. That keeps stack_.back() valid for the whole loop.
    stack_.push_back(Frame{});
    while (pos_ < n_) {
      switch (stack_.back().kind) {
        case Frame::Kind::Code:
        case Frame::Kind::Hole: code_step(); break;
        case Frame::Kind::String: string_step(); break;
        case Frame::Kind::RawString: raw_string_step(); break;
      }
    }
    // Moving empties out_, so a scanner object serves for one run.
    return std::move(out_);
  }

 private:
  std::size_t run_of(std::size_t at, char c) const {
    std::size_t end = at;
    while (end < n_ && t_[end] == c) ++end;
    return end - at;
  }

  std::size_t line_break_from(std::size_t at) const {
    const std::size_t e = t_.find_first_of("\r\n", at);
    return e == std::string_view::npos ? n_ : e;
  }

  // Moves to `end` and recomputes the line-start flag from the last byte consumed.
  void consume_to(std::size_t end) {
    pos_ = end < n_ ? end : n_;
    // Callers must pass an end beyond the current pos_: the byte before the new position is read
    // here.
    const char last = t_[pos_ - 1];
    // An LF opens a line and blanks keep it open, so "  #if" still counts as a directive while "x
    // #" does not.
    line_start_ = last == '\n' || (line_start_ && (last == ' ' || last == '\t' || last == '\r'));
  }

  void push_hole() {
    stack_.push_back(Frame{Frame::Kind::Hole});
    line_start_ = false;
  }

  void end_string() {
    stack_.pop_back();
    line_start_ = false;
  }

  void code_step() {
    // Order matters below: literals, comments and directives are taken whole first, so that a
    // brace inside one never reaches the depth count at the end.
    const char b = t_[pos_];
    if (b == '"' || b == '$' || b == '@') {
      std::size_t j = pos_;
      Frame s{Frame::Kind::String};
      // The prefix may mix both signs in either order, so $@"..." and @$"..." give the same frame.
      while (j < n_ && (t_[j] == '$' || t_[j] == '@')) {
        if (t_[j] == '$') ++s.level; else s.verbatim = true;
        ++j;
      }
      if (j < n_ && t_[j] == '"') {
        const std::size_t quotes = run_of(j, '"');
        // Two quotes are not a raw opening: for "" only the first is consumed, and string_step
        // then reads the second as the close.
        if (quotes >= 3 && !s.verbatim) {
          s.kind = Frame::Kind::RawString;
          s.open_run = quotes;
          pos_ = j + quotes;
        } else {
          pos_ = j + 1;
        }
        stack_.push_back(s);
        return;
      }
      // No quote followed the prefix, as in @class, so just this one byte is code.
      consume_to(pos_ + 1);
      return;
    }
    // Character literals are skipped whole, because '"' would otherwise open a string. An unclosed
    // one stops before the LF.
    if (b == '\'') {
      std::size_t p = pos_ + 1;
      while (p < n_) {
        const char c = t_[p];
        if (c == '\\') {
          // Steps over the escaped byte so that '\'' does not end early; consume_to clamps a step
          // past the end of the text.
          p += 2;
        } else if (c == '\n') {
          break;
        } else {
          ++p;
          if (c == '\'') break;
        }
      }
      consume_to(p);
      return;
    }
    if (b == '/' && pos_ + 1 < n_ && t_[pos_ + 1] == '*') {
      const std::size_t close = t_.find("*/", pos_ + 2);
      // An unclosed block comment runs to the end of the text.
      const std::size_t end = close == std::string_view::npos ? n_ : close + 2;
      out_.push_back({pos_, end});
      consume_to(end);
      return;
    }
    if (b == '/' && pos_ + 1 < n_ && t_[pos_ + 1] == '/') {
      const std::size_t end = line_break_from(pos_);
      out_.push_back({pos_, end});
      consume_to(end);
      return;
    }
    // The rest of a directive line is not read as code, so the apostrophe in "#region don't" opens
    // nothing. A "//" on that line is still recorded.
    if (b == '#' && line_start_) {
      const std::size_t end = line_break_from(pos_);
      const std::size_t slashes = t_.substr(pos_, end - pos_).find("//");
      if (slashes != std::string_view::npos) out_.push_back({pos_ + slashes, end});
      consume_to(end);
      return;
    }
    // This reference dies with pop_back, which is why the hole branch returns right after popping.
    Frame& f = stack_.back();
    if (b == '{') {
      ++f.depth;
    } else if (b == '}') {
      // Only a brace at depth 0 ends the hole. In $"{new{A=1}.A}" the inner pair takes the depth
      // to 1 and back to 0, and the last brace returns to the string.
      if (f.kind == Frame::Kind::Hole && f.depth == 0) {
        ++pos_;
        stack_.pop_back();
        line_start_ = false;
        return;
      }
      if (f.depth > 0) --f.depth;
    }
    consume_to(pos_ + 1);
  }

  void string_step() {
    // A copy, since end_string and push_hole change the stack and would invalidate a reference.
    const Frame f = stack_.back();
    const char b = t_[pos_];
    if (b == '\n' && !f.verbatim) {
      end_string();  // the LF is read again as code
    } else if (b == '"') {
      // In a verbatim string a doubled quote is content, and a backslash has no special meaning.
      if (f.verbatim && pos_ + 1 < n_ && t_[pos_ + 1] == '"') {
        pos_ += 2;
      } else {
        ++pos_;
        end_string();
      }
    } else if (b == '\\' && !f.verbatim) {
      pos_ += 2;
    } else if (b == '{' && f.level >= 1) {
      // "{{" is a literal brace in an interpolated string and opens no hole.
      if (pos_ + 1 < n_ && t_[pos_ + 1] == '{') {
        pos_ += 2;
      } else {
        ++pos_;
        push_hole();
      }
    } else {
      ++pos_;
    }
  }

  void raw_string_step() {
    const Frame f = stack_.back();
    const char b = t_[pos_];
    if (b == '"') {
      const std::size_t quotes = run_of(pos_, '"');
      pos_ += quotes;
      // A shorter quote run is content: after an opening of four quotes, three do not close the
      // string.
      if (quotes >= f.open_run) end_string();
    } else if (b == '{' && f.level >= 1) {
      const std::size_t braces = run_of(pos_, '{');
      pos_ += braces;
      // With $$ a single "{" is text and "{{" opens a hole. The hole ends at the first "}" of
      // "}}"; the second is then passed over as raw text.
      if (braces >= f.level) push_hole();
    } else {
      ++pos_;
    }
  }

  std::string_view t_;
  std::size_t n_;
  std::size_t pos_ = 0;
  bool line_start_ = true;
  std::vector<Frame> stack_;
  std::vector<CommentSpan> out_;
};

}  // namespace

std::vector<CommentSpan> scan_csharp_comments(std::string_view text) {
  return CSharpScanner(text).run();
}

}  // namespace tolv::languages
