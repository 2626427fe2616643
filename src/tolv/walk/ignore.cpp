#include "tolv/walk/ignore.hpp"

#include "tolv/log/event.hpp"
#include "tolv/walk/utf8.hpp"

#include <algorithm>
#include <string>

namespace tolv::walk {
namespace {

using Kind = IgnoreGlob::Token::Kind;

constexpr const char* kTarget = "tolv_walk::ignore";
constexpr std::string_view kTooLong = "pattern needs more bytes of path than the longest path";

bool is_recursive(Kind k) { return k == Kind::RecursivePrefix || k == Kind::RecursiveMiddle; }

// Parses the class body after "[" at `pos`; on success `pos` is just past the "]".
base::Result<IgnoreGlob::Token, std::string> parse_class(std::string_view glob, std::size_t& pos) {
  IgnoreGlob::Token tok{Kind::Class, {}, {}, false};
  if (pos < glob.size() && (glob[pos] == '!' || glob[pos] == '^')) {
    tok.negated = true;
    ++pos;
  }
  bool first = true;
  while (true) {
    if (pos >= glob.size()) return base::fail(std::string("unclosed character class; missing ']'"));
    if (glob[pos] == ']' && !first) {
      ++pos;
      return tok;
    }
    first = false;
    if (glob[pos] == '\\' && pos + 1 < glob.size()) ++pos;
    auto lo = utf8::decode(glob, pos);
    pos += lo.len;
    char32_t hi = lo.cp;
    if (pos + 1 < glob.size() && glob[pos] == '-' && glob[pos + 1] != ']') {
      ++pos;
      if (glob[pos] == '\\' && pos + 1 < glob.size()) ++pos;
      auto h = utf8::decode(glob, pos);
      pos += h.len;
      hi = h.cp;
    }
    tok.ranges.emplace_back(lo.cp, hi);
  }
}

bool class_accepts(const IgnoreGlob::Token& t, char32_t cp) {
  bool in = false;
  for (auto [lo, hi] : t.ranges) in = in || (cp >= lo && cp <= hi);
  return in != t.negated;
}

constexpr std::size_t npos = std::string_view::npos;

// The tokens of one component's glob against the component. Every token but Star
// consumes a fixed text where it stands, so on a mismatch it suffices to give the most
// recent star one more character and go on after it: earlier stars never need to grow.
bool match_component(const std::vector<IgnoreGlob::Token>& toks, std::string_view comp) {
  std::size_t ti = 0;
  std::size_t pos = 0;
  std::size_t star_ti = npos;
  std::size_t star_pos = 0;
  while (true) {
    if (ti < toks.size()) {
      const IgnoreGlob::Token& t = toks[ti];
      if (t.kind == Kind::Star) {
        star_ti = ti++;
        star_pos = pos;
        continue;
      }
      if (t.kind == Kind::Literal) {
        if (comp.substr(pos, t.literal.size()) == t.literal) {
          pos += t.literal.size();
          ++ti;
          continue;
        }
      } else if (pos < comp.size()) {
        const auto d = utf8::decode(comp, pos);
        if (t.kind == Kind::Any || class_accepts(t, d.cp)) {
          pos += d.len;
          ++ti;
          continue;
        }
      }
    } else if (pos == comp.size()) {
      return true;
    }
    if (star_ti == npos || star_pos >= comp.size()) return false;
    star_pos += utf8::decode(comp, star_pos).len;
    ti = star_ti + 1;
    pos = star_pos;
  }
}

}  // namespace

base::Result<IgnoreGlob, std::string> IgnoreGlob::compile(std::string_view glob) {
  IgnoreGlob out;
  auto& toks = out.tokens_;
  // Every token but a star needs a byte of path or more, and stars never follow stars, so
  // a glob within the bound has at most twice as many tokens as the bound allows bytes.
  toks.reserve(std::min(glob.size(), 2 * kMaxIgnorePathBytes + 2));
  std::size_t needed = 0;  // bytes of path the tokens so far need at least
  const auto too_long = [&] {
    return needed > kMaxIgnorePathBytes;
  };
  const auto refusal = [] {
    return base::fail(std::string(kTooLong) + " (" + std::to_string(kMaxIgnorePathBytes) + ")");
  };
  auto push_literal = [&](std::string_view bytes) {
    if (!toks.empty() && toks.back().kind == Kind::Literal) {
      toks.back().literal.append(bytes);
    } else {
      toks.push_back({Kind::Literal, std::string(bytes), {}, false});
    }
  };
  if (glob == "**") {
    toks.push_back({Kind::Everything, {}, {}, false});
    return out;
  }
  std::size_t pos = 0;
  while (pos < glob.size()) {
    if (too_long()) return refusal();
    const char c = glob[pos];
    if (pos == 0 && glob.substr(0, 3) == "**/") {
      toks.push_back({Kind::RecursivePrefix, {}, {}, false});
      pos += 3;
    } else if (c == '/' && glob.substr(pos, 4) == "/**/") {
      toks.push_back({Kind::RecursiveMiddle, {}, {}, false});
      ++needed;
      pos += 4;
    } else if (c == '/' && pos + 3 == glob.size() && glob.substr(pos) == "/**") {
      // "dir/**": everything inside, not the directory itself.
      toks.push_back({Kind::RecursiveMiddle, {}, {}, false});
      ++needed;
      toks.push_back({Kind::Star, {}, {}, false});
      pos += 3;
    } else if (!toks.empty() && is_recursive(toks.back().kind) && glob.substr(pos, 3) == "**/") {
      pos += 3;  // a repeated "**/" adds nothing
    } else if (c == '*') {
      while (pos < glob.size() && glob[pos] == '*') ++pos;
      if (toks.empty() || toks.back().kind != Kind::Star) toks.push_back({Kind::Star, {}, {}, false});
    } else if (c == '?') {
      toks.push_back({Kind::Any, {}, {}, false});
      ++needed;
      ++pos;
    } else if (c == '[') {
      ++pos;
      auto cls = parse_class(glob, pos);
      if (!cls) return base::fail(std::move(cls).error());
      toks.push_back(std::move(*cls));
      ++needed;
    } else if (c == '\\') {
      if (pos + 1 >= glob.size()) return base::fail(std::string("dangling '\\'"));
      push_literal(glob.substr(pos + 1, 1));
      ++needed;
      pos += 2;
    } else {
      push_literal(glob.substr(pos, 1));
      ++needed;
      ++pos;
    }
  }
  if (too_long()) return refusal();
  // "**/" followed by a glob that never mentions "/" only looks at the last component.
  if (!toks.empty() && toks.front().kind == Kind::RecursivePrefix) {
    bool slash_free = true;
    for (std::size_t i = 1; i < toks.size(); ++i) {
      if (is_recursive(toks[i].kind) || toks[i].kind == Kind::Everything ||
          (toks[i].kind == Kind::Literal && toks[i].literal.find('/') != std::string::npos)) {
        slash_free = false;
      }
    }
    if (slash_free) {
      out.basename_only_ = true;
      toks.erase(toks.begin());
    }
  }
  out.literal_only_ = toks.size() == 1 && toks[0].kind == Kind::Literal;

  // Cut the tokens into component globs: at every "/" of a literal (one separator) and
  // at the "**" tokens (any number of components between).
  auto& segs = out.segments_;
  segs.emplace_back();
  if (toks.size() > 1) segs.back().tokens.reserve(toks.size());
  for (const Token& t : toks) {
    switch (t.kind) {
      case Kind::Literal: {
        std::string_view rest = t.literal;
        for (std::size_t slash; (slash = rest.find('/')) != npos; rest.remove_prefix(slash + 1)) {
          if (slash > 0) segs.back().tokens.push_back({Kind::Literal, std::string(rest.substr(0, slash)), {}, false});
          segs.emplace_back();
        }
        if (!rest.empty()) segs.back().tokens.push_back({Kind::Literal, std::string(rest), {}, false});
        break;
      }
      case Kind::RecursivePrefix:
        // Only ever first: zero or more whole components, then the rest.
        segs.back().any_depth = true;
        segs.emplace_back();
        break;
      case Kind::RecursiveMiddle:
        // "/" alone or "/" and whole components and "/": the component before ends here.
        segs.push_back(Segment{{}, true});
        segs.emplace_back();
        break;
      case Kind::Everything:
        break;
      default:
        segs.back().tokens.push_back(t);
        break;
    }
  }
  return out;
}

bool IgnoreGlob::matches(std::string_view path) const {
  if (basename_only_) {
    auto slash = path.rfind('/');
    if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  }
  if (literal_only_) return path == tokens_[0].literal;
  if (tokens_.size() == 2 && tokens_[0].kind == Kind::Star && tokens_[1].kind == Kind::Literal) {
    const std::string& suffix = tokens_[1].literal;
    return path.size() >= suffix.size() && path.substr(path.size() - suffix.size()) == suffix &&
           path.substr(0, path.size() - suffix.size()).find('/') == std::string_view::npos;
  }
  if (!tokens_.empty() && tokens_[0].kind == Kind::Everything) return true;
  return match_segments(path);
}

// Component globs against the path's components, with the same resume-after-the-last-
// wildcard scheme one level up: "**" is the star and every other segment takes exactly
// one component. A component is addressed by the byte offset where it starts; the
// offset size() + 1 is past the last one (a path has at least one, maybe empty).
bool IgnoreGlob::match_segments(std::string_view path) const {
  auto component_end = [&](std::size_t pos) {
    const std::size_t slash = path.find('/', pos);
    return slash == npos ? path.size() : slash;
  };
  std::size_t si = 0;
  std::size_t pos = 0;
  std::size_t star_si = npos;
  std::size_t star_pos = 0;
  while (true) {
    if (si < segments_.size()) {
      const Segment& seg = segments_[si];
      if (seg.any_depth) {
        star_si = si++;
        star_pos = pos;
        continue;
      }
      if (pos <= path.size()) {
        const std::size_t end = component_end(pos);
        if (match_component(seg.tokens, path.substr(pos, end - pos))) {
          ++si;
          pos = end + 1;
          continue;
        }
      }
    } else if (pos > path.size()) {
      return true;
    }
    if (star_si == npos || star_pos > path.size()) return false;
    star_pos = component_end(star_pos) + 1;
    si = star_si + 1;
    pos = star_pos;
  }
}

base::Result<void, std::string> IgnoreList::add_line(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty() || line.front() == '#') return {};
  // Trailing blanks are dropped unless the last one is escaped with "\".
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) {
    if (line.back() == ' ' && line.size() >= 2 && line[line.size() - 2] == '\\') break;
    line.remove_suffix(1);
  }
  bool whitelist = false;
  bool anchored = false;
  if (line.substr(0, 2) == "\\!" || line.substr(0, 2) == "\\#") {
    line.remove_prefix(1);
  } else {
    if (!line.empty() && line.front() == '!') {
      whitelist = true;
      line.remove_prefix(1);
    }
    if (!line.empty() && line.front() == '/') {
      anchored = true;
      line.remove_prefix(1);
    }
  }
  bool dir_only = false;
  if (!line.empty() && line.back() == '/') {
    dir_only = true;
    line.remove_suffix(1);
    if (!line.empty() && line.back() == '\\') line.remove_suffix(1);
  }
  if (line.empty()) return {};
  std::string glob(line);
  // A pattern without "/" matches at any depth.
  if (!anchored && line.find('/') == std::string_view::npos && line.substr(0, 3) != "**/") glob = "**/" + glob;
  auto compiled = IgnoreGlob::compile(glob);
  if (!compiled) return base::fail(std::move(compiled).error());
  patterns_.push_back({std::move(*compiled), whitelist, dir_only});
  if (whitelist) ++whitelists_;
  return {};
}

void IgnoreList::add_file_text(std::string_view text, std::string_view source) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  std::size_t start = 0;
  std::uint64_t line = 1;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    auto added = add_line(text.substr(start, end - start));
    if (!added && added.error().find(kTooLong) != std::string::npos) {
      TOLV_WARN(kTarget, "ignore pattern refused", {"source", std::string(source)}, {"line", line},
                {"err", added.error()}, {"max_path_bytes", static_cast<std::uint64_t>(kMaxIgnorePathBytes)});
    }
    start = end + 1;
    ++line;
  }
}

IgnoreMatch IgnoreList::match(std::string_view path, bool is_dir) const {
  for (auto it = patterns_.rbegin(); it != patterns_.rend(); ++it) {
    if (it->dir_only && !is_dir) continue;
    if (it->glob.matches(path)) return it->whitelist ? IgnoreMatch::Whitelist : IgnoreMatch::Ignore;
  }
  return IgnoreMatch::None;
}

}  // namespace tolv::walk
