#include "tolv/walk/lang_tag.hpp"

#include "tolv/walk/paths.hpp"
#include "tolv/walk/utf8.hpp"

namespace tolv::walk {

std::string_view LangTag::language_name() const {
  switch (kind_) {
    case Kind::Rust: return "rust";
    case Kind::Markdown: return "markdown";
    case Kind::Toml: return "toml";
    case Kind::Other: break;
  }
  return other_;
}

LangTag lang_tag_of_path(std::string_view path) {
  // Trailing separators do not start a new component ("docs/" names "docs").
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (name == "." || name == ".." || dot == std::string_view::npos || dot == 0) {
    return LangTag::other({});
  }
  const std::string_view ext = name.substr(dot + 1);
  // A walked path spells the bytes of an ill-formed name reversibly; such an
  // extension is no text either way.
  if (!utf8::is_valid(walked_path_bytes(ext))) return LangTag::other({});
  std::string lowered(ext);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lowered == "rs") return LangTag::rust();
  if (lowered == "md" || lowered == "markdown") return LangTag::markdown();
  if (lowered == "toml") return LangTag::toml();
  return LangTag::other(std::move(lowered));
}

}  // namespace tolv::walk
