// tolv-directives: the symbol references that directive arguments name.
//
// A symref names a whole file (`src/lib.rs`), a code symbol in it
// (`src/lib.rs::engine.Runner.run`) or a document anchor (`docs/guide.md#intro`).
// Directives only need to parse and print them; this is the smallest form of that, kept
// apart so that the symbol component's own type can take its place.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tolv/base/result.hpp"

namespace tolv::directives {

struct Symref {
  enum class Form : std::uint8_t { Path, Code, Anchor };

  Form form = Form::Path;
  std::string path;
  std::vector<std::string> segments;  // Code: at least one
  std::string slug;                   // Anchor

  static Symref file(std::string path) { return {Form::Path, std::move(path), {}, {}}; }
  static Symref code(std::string path, std::vector<std::string> segments) {
    return {Form::Code, std::move(path), std::move(segments), {}};
  }
  static Symref anchor(std::string path, std::string slug) {
    return {Form::Anchor, std::move(path), {}, std::move(slug)};
  }

  bool is_code() const { return form == Form::Code; }
  // "path", "path::a.b" or "path#slug".
  std::string to_string() const;
  friend bool operator==(const Symref&, const Symref&) = default;
};

struct SymrefError {
  enum class Kind : std::uint8_t { Path, Segment, Slug };
  Kind kind = Kind::Path;
  std::string text;  // the offending part
  std::string display() const;
  friend bool operator==(const SymrefError&, const SymrefError&) = default;
};

// "::" is looked for before "#"; segments split at "." outside square brackets. A part
// that is empty or holds white space is refused; nothing is trimmed.
base::Result<Symref, SymrefError> parse_symref(std::string_view text);

}  // namespace tolv::directives
