// Text from the repository (paths, messages, keys) on its way to a terminal: control,
// invisible and direction-changing characters become visible escapes ("\u{1b}") so that
// no repository content can drive the user's terminal. Line feeds are kept. Bytes that
// are not UTF-8 are shown as "\x{ff}".
#pragma once

#include <string>
#include <string_view>

namespace tolv::cli {

std::string escape_for_terminal(std::string_view text);

}  // namespace tolv::cli
