// tolv-symbols: the Markdown adapter's fold and heading slugs.
//
// A document folds into one unit per heading, named by the heading's anchor slug, with
// the title as the section's signature and the section's blocks as its body. Sections
// are siblings under the file unit, linked to their enclosing section by the
// "section.parent" attribute, never nested units. Links (inline links outside code and
// link reference definitions) become `link` applications and the file's references.
// Sections and blocks are folded with explicit work stacks, whatever the nesting depth.
#pragma once

#include <string>
#include <string_view>

#include "tolv/symbols/adapter.hpp"

namespace tolv::symbols {

// The base slug of a heading title: inline links reduced to their labels, trimmed,
// alphanumerics lower-cased, blanks as "-", "-" and "_" kept, everything else dropped.
std::string markdown_slug(std::string_view title);

// Folds a parsed Markdown tree; any other output folds as a failed parse.
ExtractResult fold_markdown(const ParseOutput& output, const SourceInfo& info);

}  // namespace tolv::symbols
