// Turning captured bytes into text.
#pragma once

#include <string>
#include <string_view>

namespace tolv::exec {

// Decodes UTF-8, replacing each maximal invalid subsequence by U+FFFD. Valid input is
// returned as it is.
std::string decode_utf8_lossy(std::string bytes);

}  // namespace tolv::exec
