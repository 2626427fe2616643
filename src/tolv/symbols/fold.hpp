// tolv-symbols: the fallback folds that give every file an extraction, and the status
// rule shared by the adapters.
//
// A file no adapter reads folds into one opaque unit carrying its content digest (the
// text is never read); a file whose parse failed folds into one hole. Both terms are a
// file unit of kind "file" and role "impl" over one leaf, spanning the whole file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "tolv/ir/term.hpp"
#include "tolv/languages/parse.hpp"
#include "tolv/symbols/adapter.hpp"

namespace tolv::symbols {

// `tag` is the file's lower-cased extension, possibly empty; the term's language is
// the tag, or "opaque" when it is empty. Status `NotParsed`, no language, F0.
ExtractResult fold_no_adapter(const SourceInfo& info, std::string_view tag);

// Status `Failed` with the error's text, `extraction_failed`, the adapter's language,
// F0, no symbols; logs a warning.
ExtractResult fold_parse_failed(const SourceInfo& info, std::string_view adapter,
                                const languages::ParseError& error);

// The file unit (kind "file", role "impl") over one `leaf`, both spanning the whole
// file, sealed, with its scope graph.
base::Result<std::pair<ir::Term, ir::ScopeGraph>, Error> fold_file_leaf(const SourceInfo& info,
                                                                        std::string_view language,
                                                                        ir::NodeKind leaf);

// `count` plus the `hole` nodes in [begin, end) whose reason is "missing", "unmodelled"
// or "parse-error". `end` must not pass the term's last node.
std::uint32_t count_gap_holes(const ir::Term& term, std::uint32_t begin, std::uint32_t end,
                              std::uint32_t count);

// `Partial` with the gap-hole count of the whole term when it is above 0, else
// `Complete`.
ExtractStatus folded_status(const ir::Term& term);

// The extension of the path's last component (after its last ".", none when the name
// has no "." or only a leading one), ASCII letters lowered; empty when there is none or
// it is not valid UTF-8.
std::string extension_tag(std::string_view path);

}  // namespace tolv::symbols
