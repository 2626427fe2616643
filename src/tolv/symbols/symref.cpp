/*
 * Builds, prints, compares, parses and hashes symbol references, and rewrites raw names into
 * segments that survive a round trip through the text form. `parse_symref` looks for a separator,
 * checks each part with `is_bad_symref_part` and hands the parts to one of three factories, which
 * check nothing themselves. `split_segments`, `is_whole_symref_segment` and `whole_symref_segment`
 * count square brackets by the same rule, so a change to one must be made in all three.
 */
#include "tolv/symbols/symref.hpp"

#include "tolv/languages/white_space.hpp"

namespace tolv::symbols {

Symref Symref::path(std::string path) { return Symref(Kind::Path, std::move(path)); }

Symref Symref::code(std::string path, std::vector<std::string> segments) {
  Symref s(Kind::Code, std::move(path));
  s.segments_ = std::move(segments);
  return s;
}

Symref Symref::anchor(std::string path, std::string slug) {
  Symref s(Kind::Anchor, std::move(path));
  s.slug_ = std::move(slug);
  return s;
}

void Symref::append_to(std::string& out) const {
  out += path_;
  switch (kind_) {
    case Kind::Path:
      break;
    case Kind::Code:
      out += "::";
      for (std::size_t i = 0; i < segments_.size(); ++i) {
        if (i > 0) out += '.';
        out += segments_[i];
      }
      break;
    case Kind::Anchor:
      out += '#';
      out += slug_;
      break;
  }
}

// Eats the expected pieces off the front of `text` in the order `append_to` writes them, so the
// two must change together.
bool Symref::text_equals(std::string_view text) const {
  auto take = [&text](std::string_view part) {
    if (!text.starts_with(part)) return false;
    text.remove_prefix(part.size());
    return true;
  };
  if (!take(path_)) return false;
  switch (kind_) {
    case Kind::Path:
      break;
    case Kind::Code:
      if (!take("::")) return false;
      for (std::size_t i = 0; i < segments_.size(); ++i) {
        if ((i > 0 && !take(".")) || !take(segments_[i])) return false;
      }
      break;
    case Kind::Anchor:
      if (!take("#") || !take(slug_)) return false;
      break;
  }
  // A rest means `text` is longer: the path `a.rs` matches the front of `a.rs::x` but leaves
  // `::x`.
  return text.empty();
}

std::string Symref::text() const {
  std::string out;
  append_to(out);
  return out;
}

std::string SymrefError::message() const {
  switch (kind) {
    case Kind::Path:
      return "symref path is empty or contains whitespace: " + text;
    case Kind::Segment:
      return "symref has an empty or malformed name segment: " + text;
    case Kind::Slug:
      return "symref anchor slug is empty or contains whitespace: " + text;
  }
  return {};
}

bool is_bad_symref_part(std::string_view text) {
  if (text.empty()) return true;
  // Malformed bytes count as one ordinary byte, so stepping byte by byte visits every
  // character start.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (languages::leading_white_space(text.substr(i)) > 0) return true;
  }
  return false;
}

namespace {

// Bytes from 0x80 up count, so a multi-byte UTF-8 letter is a word character at either end without
// being decoded.
bool is_word_byte(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b >= 0x80 || b == '_' || (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
}

// Appends `text` to `out` with each run of white space replaced: "-" between two word
// characters, nothing elsewhere. True when `text` held white space.
bool replace_white_space(std::string_view text, std::string& out) {
  bool replaced = false;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t run = 0;
    while (i + run < text.size()) {
      const std::size_t n = languages::leading_white_space(text.substr(i + run));
      if (n == 0) break;
      run += n;
    }
    if (run == 0) {
      out += text[i++];
      continue;
    }
    replaced = true;
    // The left neighbour is read from `out`, so what the caller put there counts: after a `::`
    // prefix a leading run is dropped, since `:` is not a word byte. A trailing run is dropped
    // because nothing follows it.
    if (!out.empty() && is_word_byte(out.back()) && i + run < text.size() && is_word_byte(text[i + run])) out += '-';
    i += run;
  }
  return replaced;
}

// `Foo[a.b].run` gives `Foo[a.b]` and `run`. A stray `]` does not push the depth below zero. Empty
// pieces are kept, so `a..b` or an empty `rest` yields an empty segment for `parse_symref` to
// reject.
std::vector<std::string> split_segments(std::string_view rest) {
  std::vector<std::string> out;
  std::size_t depth = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const char c = rest[i];
    if (c == '[') {
      ++depth;
    } else if (c == ']') {
      if (depth > 0) --depth;
    } else if (c == '.' && depth == 0) {
      out.emplace_back(rest.substr(start, i - start));
      start = i + 1;
    }
  }
  out.emplace_back(rest.substr(start));
  return out;
}

}  // namespace

bool is_whole_symref_segment(std::string_view text) {
  if (is_bad_symref_part(text)) return false;
  std::size_t depth = 0;
  for (const char c : text) {
    if (c == '[') {
      ++depth;
    } else if (c == ']') {
      if (depth > 0) --depth;
    } else if (c == '.' && depth == 0) {
      return false;
    }
  }
  // An open `[` would swallow the segments joined after it. A stray `]` passes, since
  // `split_segments` ignores it as well.
  return depth == 0;
}

std::string whole_symref_segment(std::string_view text) {
  if (is_whole_symref_segment(text)) return std::string(text);
  std::string spaced;
  spaced.reserve(text.size());
  // White space goes first, so that `a . b` becomes `a.b` and then `a-b`, with a single `-`.
  replace_white_space(text, spaced);
  std::string out;
  out.reserve(spaced.size() + 1);
  std::size_t depth = 0;
  for (const char c : spaced) {
    if (c == '[') {
      ++depth;
    } else if (c == ']') {
      if (depth > 0) --depth;
    } else if (c == '.' && depth == 0) {
      out += '-';
      continue;
    }
    out += c;
  }
  // `depth` is the number of brackets still open: `a.b[c` leaves 1 and becomes `a-b[c]`.
  out.append(depth, ']');
  // Text of white space alone has shrunk to nothing by now, and an empty segment would not parse.
  if (out.empty()) out.push_back('-');
  return out;
}

std::optional<std::string> whole_segments_of_old_symref(std::string_view text) {
  const std::size_t sep = text.find("::");
  if (sep == std::string_view::npos) return std::nullopt;
  // The path and `::` are copied as they are. Dots in the rest stay too, because here they
  // separate segments.
  std::string out(text.substr(0, sep + 2));
  if (!replace_white_space(text.substr(sep + 2), out)) return std::nullopt;
  return out;
}

base::Result<Symref, SymrefError> parse_symref(std::string_view text) {
  using K = SymrefError::Kind;
  if (const std::size_t sep = text.find("::"); sep != std::string_view::npos) {
    const std::string_view path = text.substr(0, sep);
    const std::string_view rest = text.substr(sep + 2);
    if (is_bad_symref_part(path)) return base::fail(SymrefError{K::Path, std::string(path)});
    std::vector<std::string> segments = split_segments(rest);
    for (const std::string& s : segments) {
      if (is_bad_symref_part(s)) return base::fail(SymrefError{K::Segment, std::string(rest)});
    }
    return Symref::code(std::string(path), std::move(segments));
  }
  // The first `#` splits, so a slug may hold more of them: `a.md#b#c` has the slug `b#c`.
  if (const std::size_t hash = text.find('#'); hash != std::string_view::npos) {
    const std::string_view path = text.substr(0, hash);
    const std::string_view slug = text.substr(hash + 1);
    if (is_bad_symref_part(path)) return base::fail(SymrefError{K::Path, std::string(path)});
    if (is_bad_symref_part(slug)) return base::fail(SymrefError{K::Slug, std::string(slug)});
    return Symref::anchor(std::string(path), std::string(slug));
  }
  if (is_bad_symref_part(text)) return base::fail(SymrefError{K::Path, std::string(text)});
  return Symref::path(std::string(text));
}

// Draws on the same four members that the defaulted equality compares, so equal references hash
// alike. Multiplying before each mix makes the order of segments count.
std::size_t SymrefHash::operator()(const Symref& s) const noexcept {
  std::size_t h = std::hash<std::string>{}(s.file()) ^ (static_cast<std::size_t>(s.kind()) << 1);
  for (const std::string& seg : s.segments()) {
    h = h * 1099511628211u ^ std::hash<std::string>{}(seg);
  }
  return h * 1099511628211u ^ std::hash<std::string>{}(s.slug());
}

}  // namespace tolv::symbols
