// quorvel-bind: `quorvel:binds` directives in the comments of code files.
//
// `scan_binds_directives` gives the directives of the folded files: those their fold
// tasks found, and those of the files that kept their text (it holds the marker
// "quorvel:binds") and their extraction, read with one scanner that honours the
// "quorvel" namespace only. A directive attaches to the symbol the scanner
// gives it or to the whole file; scan findings are logged at debug level and dropped.
// Nothing is sorted or merged: two identical directives give two records. Never fails.
// Events go to "quorvel_bind::directives".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel/bind/code.hpp"
#include "quorvel/bind/file_answers.hpp"
#include "tolv/directives/scan.hpp"

namespace quorvel::bind {

// The scanner that honours the "quorvel" namespace only.
tolv::directives::DirectiveScanner binds_directive_scanner();

// The directives of one file that holds its extraction, whose content is `text`.
std::vector<BindsDirective> scan_file_directives(const tolv::directives::DirectiveScanner& scanner,
                                                 const FoldedFile& file, std::string_view text);

// In the fold's order (by path), then in source order.
std::vector<BindsDirective> scan_binds_directives(const CodeFold& fold);

}  // namespace quorvel::bind
