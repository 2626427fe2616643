// tolv-walk: the text form of the paths the walk reports, and the way back to the file.
//
// A walked path text is the file's relative path, components joined by "/", each
// spelled as on disk. A name that is not well-formed UTF-8 is spelled reversibly: each
// byte that is not part of a well-formed sequence becomes the private-use code point
// U+10FF00 + byte (U+10FF80 to U+10FFFF), and a genuine character of that range in a
// name is spelled byte by byte the same way. Two different names therefore never share
// a text, every text is valid UTF-8, and `walked_file_path` turns a text back into the
// exact file-system name. Every reader of a walked file goes through it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tolv::walk {

// The walked spelling of a relative path given as raw bytes.
std::string walked_path_text(std::string_view bytes);

// The raw bytes a walked path text stands for (the inverse of `walked_path_text`).
std::string walked_path_bytes(std::string_view text);

// Whether the walked path text `text` stands for bytes other than its own.
bool walked_path_escapes(std::string_view text);

// The file that the walked path text `text` names below `root`.
std::filesystem::path walked_file_path(const std::filesystem::path& root, std::string_view text);

// A walked path text for display alone: each ill-formed stretch of the name shown as
// U+FFFD, as a lossy decoder would.
std::string walked_path_display(std::string_view text);

// `bytes` with each ill-formed UTF-8 sequence replaced by U+FFFD.
std::string lossy_text(std::string_view bytes);

}  // namespace tolv::walk
