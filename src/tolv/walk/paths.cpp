#include "tolv/walk/paths.hpp"

#include "tolv/exec/decode.hpp"

namespace tolv::walk {

std::string lossy_text(std::string_view bytes) { return exec::decode_utf8_lossy(std::string(bytes)); }

}  // namespace tolv::walk
