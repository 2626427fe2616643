/*
 * Implements the small value helpers of the adapter interface: replacing a capability, printing a
 * status and starting a file summary.
 */
#include "tolv/symbols/adapter.hpp"

namespace tolv::symbols {

Capabilities set_capability(Capabilities list, std::uint8_t atom, std::uint8_t precision) {
  // Erasing before appending keeps one pair per atom, and moves an atom that is set again to the
  // end.
  std::erase_if(list, [&](const AdapterCapability& c) { return c.atom == atom; });
  list.push_back({atom, precision});
  return list;
}

std::string ExtractStatus::debug() const {
  switch (kind_) {
    case Kind::Complete:
      return "Complete";
    case Kind::Partial:
      return "Partial { holes: " + std::to_string(holes_) + " }";
    case Kind::Failed: {
      std::string out = "Failed { reason: \"";
      for (char c : reason_) {
        // Only quotes and backslashes are escaped; other characters, line breaks included, pass
        // through unchanged.
        if (c == '"' || c == '\\') out += '\\';
        out += c;
      }
      return out + "\" }";
    }
    case Kind::NotParsed:
      return "NotParsed";
  }
  return {};
}

FileSymbols FileSymbols::make(const SourceInfo& info, std::string_view language) {
  FileSymbols s;
  // Copied because `info` only borrows its text for one `extract`.
  s.path = std::string(info.path);
  s.content_digest = std::string(info.content_digest);
  s.language = std::string(language);
  s.size = info.size;
  return s;
}

}  // namespace tolv::symbols
