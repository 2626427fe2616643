// tolv-diagnostics: resolving file ids for records and reports.
//
// `SourceLookup` is what finding records and the text report ask to turn a `FileId` into
// a path and a source text with its line index. `SourceRegistry` implements it for one
// rendering: it holds the files one run has read, keeping their texts alive.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "tolv/text/file.hpp"
#include "tolv/text/source.hpp"

namespace tolv::diagnostics {

class SourceLookup {
 public:
  virtual ~SourceLookup() = default;
  // The path under which the file was registered.
  virtual std::optional<std::string_view> path(text::FileId file) const = 0;
  // The file's text with its line index; nullptr when there is none.
  virtual const text::SourceText* line_index(text::FileId file) const = 0;
};

class SourceRegistry final : public SourceLookup {
 public:
  struct Entry {
    std::string path;
    text::SharedSource source;
  };

  SourceRegistry() = default;

  // Stores the path and the shared text under `file`, replacing an earlier entry.
  void register_source(text::FileId file, std::string_view path, text::SharedSource source);
  const Entry* find(text::FileId file) const;

  std::optional<std::string_view> path(text::FileId file) const override;
  const text::SourceText* line_index(text::FileId file) const override;

 private:
  std::unordered_map<text::FileId, Entry> entries_;
};

}  // namespace tolv::diagnostics
