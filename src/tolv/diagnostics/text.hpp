// tolv-diagnostics: the human text report of a list of findings.
//
// Findings are grouped by file path (byte order, "(no location)" last), ordered by line
// within a group, and closed by a summary of the counts. Severity labels are styled with
// ECMA-48 SGR sequences, which `strip_styles` removes from the finished text; every text
// from outside (paths, messages, reasons, fix titles) is escaped first, so the styles
// are the only escape sequences the report can hold.
#pragma once

#include <span>
#include <string>

#include "tolv/diagnostics/source.hpp"
#include "tolv/rules/finding.hpp"

namespace tolv::diagnostics {

// Slugs come from the process-wide rule registry.
std::string render_text_report(std::span<const rules::Finding> findings, const SourceLookup& lookup,
                               bool strip_styles);

}  // namespace tolv::diagnostics
