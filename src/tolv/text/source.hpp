// tolv-text: the shared, immutable text of one source file.
//
// A `SourceText` is stored once and held through `SharedSource` (reference counted) by
// everything that needs it. Its `LineIndex` is built on the first position lookup,
// exactly once even when several threads ask at the same moment.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "tolv/base/result.hpp"
#include "tolv/text/line_index.hpp"
#include "tolv/text/size.hpp"

namespace tolv::text {

class SourceText;
using SharedSource = std::shared_ptr<const SourceText>;

class SourceText {
 public:
  // Takes ownership of `text`; refuses texts of 2^32 bytes or more, which callers then
  // treat as a file without source text.
  static base::Result<SharedSource, TextTooLarge> create(std::string text);

  std::string_view text() const { return text_; }
  TextSize length() const { return static_cast<TextSize>(text_.size()); }

  // The line index, built on first use.
  const LineIndex& line_index() const;
  std::optional<LineCol> line_col(TextSize offset) const { return line_index().line_col(offset); }

  SourceText(const SourceText&) = delete;
  SourceText& operator=(const SourceText&) = delete;

 private:
  struct Token {};

 public:
  SourceText(Token, std::string text) : text_(std::move(text)) {}

 private:
  std::string text_;
  mutable std::once_flag index_once_;
  mutable std::optional<LineIndex> index_;
};

}  // namespace tolv::text
