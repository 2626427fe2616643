// Writing outside text so that a terminal shows it as it is.
//
// Paths, names, file contents and tool output reach reports, text views and log lines.
// Some characters act on a terminal (control characters, escape sequences) or hide or
// reorder what is shown (zero-width, bidirectional and other invisible format characters);
// a line feed inside a name starts a line that looks like one the program wrote. This is
// the one classification of those characters and the one way of writing them: each
// becomes "\u{" and its code point in lower-case hexadecimal and "}" ("\u{1b}",
// "\u{202e}", "\u{a}"). Bytes that do not form UTF-8 are copied unchanged: no terminal in
// UTF-8 mode acts on them. The backslash is not escaped, so escaping escaped text changes
// nothing.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tolv::log {

// The C0 controls except the line feed, DEL and the C1 controls, and the invisible and
// direction-changing characters (soft hyphen, zero-width and bidirectional marks,
// embeddings, overrides and isolates, fillers, tag characters and the like).
bool is_dangerous_char(char32_t code);

// What becomes of a line feed: kept where the text may span lines (a message the program
// wrote with its own line breaks), escaped where the text must stay on its line (a path
// or a name inside a line).
enum class LineFeeds { Kept, Escaped };

// The offset of the first character that `append_visible` would escape, or npos.
std::size_t find_invisible(std::string_view text, LineFeeds line_feeds);

// Appends `text` to `out` with each dangerous character, and the line feed unless kept,
// written as its "\u{...}" escape.
void append_visible(std::string& out, std::string_view text, LineFeeds line_feeds);

// `text` as `append_visible` writes it.
std::string visible_text(std::string_view text, LineFeeds line_feeds);

}  // namespace tolv::log
