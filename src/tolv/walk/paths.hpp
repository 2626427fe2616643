// tolv-walk: the text form of the paths the walk reports: each component spelled as
// on disk, with ill-formed UTF-8 replaced by U+FFFD (the file itself is still read
// under its own name).
#pragma once

#include <string>
#include <string_view>

namespace tolv::walk {

// `bytes` with each ill-formed UTF-8 sequence replaced by U+FFFD.
std::string lossy_text(std::string_view bytes);

}  // namespace tolv::walk
