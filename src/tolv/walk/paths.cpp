#include "tolv/walk/paths.hpp"

#include "tolv/walk/utf8.hpp"

namespace tolv::walk {

std::string lossy_text(std::string_view bytes) {
  if (utf8::is_valid(bytes)) return std::string(bytes);
  std::string out;
  for (std::size_t pos = 0; pos < bytes.size();) {
    auto d = utf8::decode(bytes, pos);
    if (d.valid) {
      out.append(bytes.substr(pos, d.len));
    } else {
      utf8::append(out, U'\uFFFD');
    }
    pos += d.len;
  }
  return out;
}

std::string relative_path_text(const std::filesystem::path& root, const std::filesystem::path& entry) {
  auto r = root.begin();
  auto e = entry.begin();
  while (r != root.end() && e != entry.end() && *r == *e) ++r, ++e;
  // Trailing empty components (a root spelled with a final "/") do not count.
  while (r != root.end() && r->empty()) ++r;
  if (r != root.end()) e = entry.begin();
  std::string out;
  for (; e != entry.end(); ++e) {
    if (e->empty()) continue;
    if (!out.empty()) out += '/';
    out += *e == "/" ? std::string("\\") : lossy_text(e->native());
  }
  return out;
}

}  // namespace tolv::walk
