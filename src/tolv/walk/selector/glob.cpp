/*
 * Compiles selector globs into segment and token lists and matches them against paths and
 * qualified names. compile_glob cuts the text at the first `::`, checks PATH as written, expands
 * its braces, compiles each alternative and derives the literal leads and the specificity.
 * Matching then runs on two levels with the same last-star scheme: match_glob_segments pairs
 * segments with path components or names through a small cursor type, and match_segment_tokens
 * pairs tokens with the characters of one unit. The first error ends compilation.
 */
#include "tolv/walk/selector/glob.hpp"

#include <algorithm>
#include <limits>

#include "tolv/walk/utf8.hpp"

namespace tolv::walk {
namespace {

using base::fail;
using base::Result;

constexpr std::size_t npos = std::string_view::npos;

// Bytes that brace expansion may build, intermediate texts included; a guard against
// texts whose expansion is quadratic even when few alternatives come out.
constexpr std::size_t kMaxExpansionBytes = std::size_t{1} << 22;

GlobError error(std::string message, std::size_t offset) {
  return GlobError{std::move(message), offset};
}

// Turns one segment into tokens. `base` is only added to error offsets. With `path_syntax` false,
// as for QUALNAME pieces, `?` and `[` fall through to Literal. Braces become literals in both
// modes. Empty text gives no tokens and counts as literal-only, so it matches just the empty
// component.
Result<GlobSegment, GlobError> compile_glob_segment(std::string_view text, std::size_t base,
                                                    bool path_syntax) {
  GlobSegment seg;
  seg.text = std::string(text);
  std::size_t pos = 0;
  while (pos < text.size()) {
    const utf8::Decoded d = utf8::decode(text, pos);
    if (d.cp == U'*') {
      // Adjacent stars collapse into one token: `a***b` compiles like `a*b`, and a segment of
      // nothing but stars becomes a single Star.
      if (seg.tokens.empty() || seg.tokens.back().kind != GlobToken::Kind::Star) {
        seg.tokens.push_back(GlobToken{GlobToken::Kind::Star, 0, false, {}});
      }
      pos += d.len;
    } else if (path_syntax && d.cp == U'?') {
      seg.tokens.push_back(GlobToken{GlobToken::Kind::AnyChar, 0, false, {}});
      pos += d.len;
    } else if (path_syntax && d.cp == U'[') {
      const std::size_t open = pos;
      GlobToken cls{GlobToken::Kind::Class, 0, false, {}};
      pos += d.len;
      if (pos < text.size() && (text[pos] == '!' || text[pos] == '^')) {
        cls.negated = true;
        ++pos;
      }
      bool closed = false;
      while (pos < text.size()) {
        const utf8::Decoded c = utf8::decode(text, pos);
        // A `]` closes the class only once a range is stored, so a leading one is a member: `[]a]`
        // holds `]` and `a`, and `[!]]` accepts any character but `]`.
        if (c.cp == U']' && !cls.ranges.empty()) {
          pos += c.len;
          closed = true;
          break;
        }
        const std::size_t c_at = pos;
        pos += c.len;
        // A `-` makes a range only when something other than `]` follows: `[a-c]` stores a..c,
        // while `[a-]` stores `a` and `-` as two single-character ranges.
        if (pos + 1 < text.size() && text[pos] == '-' && text[pos + 1] != ']') {
          const utf8::Decoded hi = utf8::decode(text, pos + 1);
          if (hi.cp < c.cp) return fail(error("reversed range in character class", base + c_at));
          cls.ranges.push_back(CharRange{c.cp, hi.cp});
          pos += 1 + hi.len;
        } else {
          cls.ranges.push_back(CharRange{c.cp, c.cp});
        }
      }
      if (!closed) return fail(error("unclosed character class", base + open));
      seg.tokens.push_back(std::move(cls));
    } else {
      seg.tokens.push_back(GlobToken{GlobToken::Kind::Literal, d.cp, false, {}});
      pos += d.len;
    }
  }
  seg.literal_only = std::all_of(seg.tokens.begin(), seg.tokens.end(), [](const GlobToken& t) {
    return t.kind == GlobToken::Kind::Literal;
  });
  return seg;
}

bool token_matches(const GlobToken& token, char32_t cp) {
  switch (token.kind) {
    case GlobToken::Kind::Literal: return token.ch == cp;
    case GlobToken::Kind::AnyChar: return true;
    case GlobToken::Kind::Class: {
      const bool in = std::any_of(token.ranges.begin(), token.ranges.end(),
                                  [cp](const CharRange& r) { return r.lo <= cp && cp <= r.hi; });
      // Negation flips the answer: `b` against `[!a-c]` gives in = true and negated = true, hence
      // no match.
      return in != token.negated;
    }
    case GlobToken::Kind::Star: break;
  }
  return false;
}

// Tokens against the characters of one component. Every token but `Star` consumes
// exactly one character, so on a mismatch it suffices to resume after the most recent
// star with one more character given to it: earlier stars never need to grow.
bool match_segment_tokens(const GlobSegment& seg, std::string_view comp) {
  if (seg.literal_only) return comp == seg.text;
  const auto& toks = seg.tokens;
  if (toks.size() == 1 && toks[0].kind == GlobToken::Kind::Star) return true;
  std::size_t ti = 0;
  std::size_t pos = 0;
  // star_ti is the last star met, npos before the first; star_pos is where the text behind that
  // star's share begins. With `*ab` on `aab`, `a` matches at 0, `b` fails at 1, star_pos moves to
  // 1, and `ab` matches from there.
  std::size_t star_ti = npos;
  std::size_t star_pos = 0;
  while (pos < comp.size()) {
    if (ti < toks.size()) {
      if (toks[ti].kind == GlobToken::Kind::Star) {
        star_ti = ti++;
        star_pos = pos;
        continue;
      }
      const utf8::Decoded d = utf8::decode(comp, pos);
      if (token_matches(toks[ti], d.cp)) {
        ++ti;
        pos += d.len;
        continue;
      }
    }
    // Reached on a mismatch and also when the tokens run out with text left, as for `*a` on `aa`:
    // the star then takes one more character and the tokens after it are tried again.
    if (star_ti == npos) return false;
    ti = star_ti + 1;
    star_pos += utf8::decode(comp, star_pos).len;
    pos = star_pos;
  }
  while (ti < toks.size() && toks[ti].kind == GlobToken::Kind::Star) ++ti;
  return ti == toks.size();
}

// Segments from `si` on against the units from `pos` on (path components or name
// segments), with the same resume-after-the-last-star scheme one level up: `**` is the
// star and every other segment consumes exactly one unit. `Units` supplies
// `done(pos)`, `unit(pos)`, `after(pos, unit)` and `next(pos)`.
template <class Units>
bool match_glob_segments(const std::vector<GlobSegment>& segs, std::size_t si, std::size_t pos,
                         const Units& units) {
  std::size_t star_si = npos;
  std::size_t star_pos = 0;
  while (!units.done(pos)) {
    if (si < segs.size()) {
      if (segs[si].any_depth) {
        star_si = si++;
        star_pos = pos;
        continue;
      }
      const std::string_view unit = units.unit(pos);
      if (match_segment_tokens(segs[si], unit)) {
        ++si;
        pos = units.after(pos, unit);
        continue;
      }
    }
    if (star_si == npos) return false;
    si = star_si + 1;
    star_pos = units.next(star_pos);
    pos = star_pos;
  }
  while (si < segs.size() && segs[si].any_depth) ++si;
  return si == segs.size();
}

// The components of a path, addressed by the byte offset where each starts; the
// offset size() + 1 is past the last one. A path always has at least one component.
struct PathComponents {
  std::string_view path;
  std::size_t start() const { return 0; }
  // Strictly greater, because an offset equal to size() still addresses an empty last component:
  // `a/` has components at 0 and 2, and the walk ends at 3.
  bool done(std::size_t pos) const { return pos > path.size(); }
  std::size_t end_of(std::size_t pos) const {
    const std::size_t slash = path.find('/', pos);
    return slash == npos ? path.size() : slash;
  }
  std::string_view unit(std::size_t pos) const { return path.substr(pos, end_of(pos) - pos); }
  std::size_t after(std::size_t pos, std::string_view unit) const { return pos + unit.size() + 1; }
  std::size_t next(std::size_t pos) const { return end_of(pos) + 1; }
};

// The same cursor for qualified names, with an index in place of a byte offset. An empty span is
// done at once, unlike an empty path, which has one empty component.
template <class S>
struct NameSegments {
  std::span<const S> names;
  std::size_t start() const { return 0; }
  bool done(std::size_t pos) const { return pos >= names.size(); }
  std::string_view unit(std::size_t pos) const { return names[pos]; }
  std::size_t after(std::size_t pos, std::string_view) const { return pos + 1; }
  std::size_t next(std::size_t pos) const { return pos + 1; }
};

// Splits at "/" outside braces; each piece with its offset.
std::vector<std::pair<std::string_view, std::size_t>> split_outside_braces(std::string_view text) {
  std::vector<std::pair<std::string_view, std::size_t>> out;
  std::size_t depth = 0;
  std::size_t begin = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '{') {
      ++depth;
    } else if (text[i] == '}') {
      if (depth > 0) --depth;
    } else if (text[i] == '/' && depth == 0) {
      out.emplace_back(text.substr(begin, i - begin), begin);
      begin = i + 1;
    }
  }
  out.emplace_back(text.substr(begin), begin);
  return out;
}

// Splits at every "." where the "[" and "]" seen so far balance.
std::vector<std::pair<std::string_view, std::size_t>> split_qualname(std::string_view text) {
  std::vector<std::pair<std::string_view, std::size_t>> out;
  // Totals are compared instead of a nesting depth, so a surplus `]` holds back splitting too.
  // `Foo[a.b].bar` gives `Foo[a.b]` at 0 and `bar` at 9.
  std::size_t opens = 0;
  std::size_t closes = 0;
  std::size_t begin = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '[') {
      ++opens;
    } else if (text[i] == ']') {
      ++closes;
    } else if (text[i] == '.' && opens == closes) {
      out.emplace_back(text.substr(begin, i - begin), begin);
      begin = i + 1;
    }
  }
  out.emplace_back(text.substr(begin), begin);
  return out;
}

// Expands brace alternatives in order: for the first group, each option in turn is
// put in its place and the result expanded again. Works on an explicit stack, so a
// long run of groups cannot exhaust the call stack; the caller has checked that the
// braces balance.
Result<std::vector<std::string>, GlobError> expand_braces(std::string_view text,
                                                          std::size_t first_brace) {
  std::vector<std::string> out;
  std::vector<std::string> stack{std::string(text)};
  std::size_t work = text.size();
  const auto too_many = [&] {
    return fail(error("brace expansion yields more than " + std::to_string(kMaxGlobAlternatives) +
                          " alternatives",
                      first_brace));
  };
  while (!stack.empty()) {
    std::string cur = std::move(stack.back());
    stack.pop_back();
    const std::size_t open = cur.find('{');
    if (open == npos) {
      if (out.size() == kMaxGlobAlternatives) return too_many();
      out.push_back(std::move(cur));
      continue;
    }
    std::vector<std::pair<std::size_t, std::size_t>> options;  // [begin, end) in cur
    // Only commas at depth 1 separate options, so `{a,{b,c}}` has the options `a` and `{b,c}`; the
    // inner group is expanded when its text is popped again.
    std::size_t depth = 0;
    std::size_t opt_begin = open + 1;
    std::size_t close = npos;
    for (std::size_t i = open; i < cur.size(); ++i) {
      const char c = cur[i];
      if (c == '{') {
        ++depth;
      } else if (c == '}') {
        if (depth == 1) {
          options.emplace_back(opt_begin, i);
          close = i;
          break;
        }
        --depth;
      } else if (c == ',' && depth == 1) {
        options.emplace_back(opt_begin, i);
        opt_begin = i + 1;
      }
    }
    if (close == npos) {
      // Unreachable for balanced input; treat the rest as literal text.
      if (out.size() == kMaxGlobAlternatives) return too_many();
      out.push_back(std::move(cur));
      continue;
    }
    const std::string_view view(cur);
    const std::string_view prefix = view.substr(0, open);
    const std::string_view suffix = view.substr(close + 1);
    // Options go on the stack last first, so the first one is popped next and results come out in
    // written order: `{a,b}/{c,d}` yields a/c, a/d, b/c, b/d.
    for (auto it = options.rbegin(); it != options.rend(); ++it) {
      std::string next;
      next.reserve(prefix.size() + (it->second - it->first) + suffix.size());
      next.append(prefix).append(view.substr(it->first, it->second - it->first)).append(suffix);
      work += next.size();
      // Pending texts are bounded as well as finished ones, since a single group with thousands of
      // options would fill the stack before any result is counted.
      if (work > kMaxExpansionBytes || stack.size() + out.size() > 4 * kMaxGlobAlternatives) {
        return too_many();
      }
      stack.push_back(std::move(next));
    }
  }
  return out;
}

// A `{` counts as a wildcard, so a brace group makes its segment wild even if each option is
// literal.
bool has_wildcard(std::string_view seg) {
  return seg.find_first_of("[{?*") != npos;
}

std::int32_t capped(std::size_t n) {
  constexpr auto kMax = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());
  return static_cast<std::int32_t>(std::min(n, kMax));
}

}  // namespace

// Checks on the written text come before expansion: their offsets are positions in `text`, which
// the pieces of expanded alternatives no longer have. A second `::` stays in QUALNAME, where a
// colon is an ordinary character.
Result<SelectorGlob, GlobError> compile_glob(std::string_view text) {
  SelectorGlob glob;
  std::string_view path = text;
  std::optional<std::string_view> qualname;
  const std::size_t sep = text.find("::");
  if (sep != npos) {
    path = text.substr(0, sep);
    qualname = text.substr(sep + 2);
  }
  if (path.empty()) return fail(error("empty PATH", 0));
  if (path.front() == '/') {
    return fail(error("PATH must be repository-relative (no leading `/`)", 0));
  }

  // Offsets of the braces still open, those inside a character class included. The earliest
  // unclosed one stays at the front: `a{b{c}` reports offset 1. expand_braces relies on the
  // balance established here.
  std::vector<std::size_t> open_braces;
  std::size_t first_brace = npos;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '{') {
      if (first_brace == npos) first_brace = i;
      open_braces.push_back(i);
    } else if (path[i] == '}') {
      if (open_braces.empty()) return fail(error("unmatched `}`", i));
      open_braces.pop_back();
    }
  }
  if (!open_braces.empty()) return fail(error("unclosed `{`", open_braces.front()));

  glob.path_text_ = std::string(path);
  const bool directory_form = path.back() == '/';
  // PATH `/` was refused above, so the body is never empty. Only one slash is taken off: `a//`
  // leaves `a/` and fails with an empty segment at offset 2.
  const std::string_view body = directory_form ? path.substr(0, path.size() - 1) : path;

  const auto raw_segments = split_outside_braces(body);
  for (const auto& [seg, offset] : raw_segments) {
    if (seg.empty()) return fail(error("empty path segment", offset));
    if (seg == "..") return fail(error("`..` is not allowed in a PATH", offset));
    // Compiled only for its errors; the tokens are dropped, as each alternative is compiled afresh
    // below.
    auto checked = compile_glob_segment(seg, offset, true);
    if (!checked) return fail(std::move(checked).error());
  }

  std::vector<std::string> expanded;
  if (first_brace == npos) {
    expanded.emplace_back(body);
  } else {
    auto alts = expand_braces(body, first_brace);
    if (!alts) return fail(std::move(alts).error());
    expanded = std::move(*alts);
  }
  for (const std::string& alt : expanded) {
    std::vector<GlobSegment> segs;
    std::size_t begin = 0;
    while (true) {
      const std::size_t slash = alt.find('/', begin);
      const std::string_view piece =
          std::string_view(alt).substr(begin, slash == npos ? npos : slash - begin);
      if (piece == "**") {
        GlobSegment any;
        any.any_depth = true;
        any.text = "**";
        segs.push_back(std::move(any));
      } else {
        // Only braces that cut through a class can fail here; the error points at the
        // first brace, since the piece's own offsets are not positions in the text.
        auto seg = compile_glob_segment(piece, 0, true);
        if (!seg) return fail(error(seg.error().message, first_brace));
        segs.push_back(std::move(*seg));
      }
      if (slash == npos) break;
      begin = slash + 1;
    }
    // A directory glob is compiled as if `**` followed the slash: `src/` matches `src` itself and
    // everything below it.
    if (directory_form) {
      GlobSegment any;
      any.any_depth = true;
      any.text = "**";
      segs.push_back(std::move(any));
    }
    SelectorGlob::LiteralLead lead;
    for (const GlobSegment& seg : segs) {
      if (seg.any_depth || !seg.literal_only) break;
      // Tests the segment count and not the text, so an empty first segment still gets its slash:
      // the second alternative of `{a,}/b` has the lead `/b`.
      if (lead.segments > 0) lead.text.push_back('/');
      lead.text += seg.text;
      ++lead.segments;
    }
    // Pushed together with the segments: matches_path indexes both lists with the same `i`.
    glob.leads_.push_back(std::move(lead));
    glob.alternatives_.push_back(std::move(segs));
  }

  std::size_t qual_literal = 0;
  if (qualname) {
    const std::size_t qbase = path.size() + 2;
    if (qualname->empty()) return fail(error("empty QUALNAME after `::`", text.size()));
    for (const auto& [piece, offset] : split_qualname(*qualname)) {
      if (piece.empty()) return fail(error("empty qualname segment", qbase + offset));
      if (piece == "**") {
        GlobSegment any;
        any.any_depth = true;
        any.text = "**";
        glob.qualname_.push_back(std::move(any));
        continue;
      }
      auto seg = compile_glob_segment(piece, qbase + offset, false);
      if (!seg) return fail(std::move(seg).error());
      if (piece.find('*') == npos) ++qual_literal;
      glob.qualname_.push_back(std::move(*seg));
    }
    glob.qualname_text_ = std::string(*qualname);
  }

  // The counts come from the segments as written, so a glob has one specificity however many
  // alternatives it expands to.
  std::size_t literal_segs = 0;
  std::size_t any_depth_segs = directory_form ? 1 : 0;
  std::size_t wild_segs = 0;
  for (const auto& [seg, offset] : raw_segments) {
    if (seg == "**") {
      ++any_depth_segs;
    } else if (has_wildcard(seg)) {
      ++wild_segs;
    } else {
      ++literal_segs;
    }
  }
  const bool pattern = directory_form || wild_segs > 0 || std::any_of(
      raw_segments.begin(), raw_segments.end(), [](const auto& s) { return s.first == "**"; });
  glob.specificity_.parts = {qualname ? 3 : (pattern ? 1 : 2),
                             capped(literal_segs),
                             -capped(any_depth_segs),
                             -capped(wild_segs),
                             capped(qual_literal),
                             0};
  glob.literal_ = !pattern && (!qualname || qualname->find('*') == npos);
  return glob;
}

bool SelectorGlob::matches_path(std::string_view path) const {
  const PathComponents units{path};
  for (std::size_t i = 0; i < alternatives_.size(); ++i) {
    // The leading literal segments are matched as one byte prefix: no star precedes
    // them, so they can only ever match the first components exactly.
    const LiteralLead& lead = leads_[i];
    // Becomes the start of the component behind the lead, or size() + 1 when the path ends with
    // it. For the lead `src`, both `src/a` and `src` give 4, which is past the end of the latter;
    // `srcx/a` is passed over because no slash follows the lead.
    std::size_t pos = 0;
    if (lead.segments > 0) {
      if (!path.starts_with(lead.text)) continue;
      if (path.size() == lead.text.size()) {
        pos = path.size() + 1;
      } else if (path[lead.text.size()] == '/') {
        pos = lead.text.size() + 1;
      } else {
        continue;
      }
    }
    if (match_glob_segments(alternatives_[i], lead.segments, pos, units)) return true;
  }
  return false;
}

bool SelectorGlob::matches_qualname(std::span<const std::string_view> segments) const {
  return has_qualname() &&
         match_glob_segments(qualname_, 0, 0, NameSegments<std::string_view>{segments});
}

bool SelectorGlob::matches_qualname(std::span<const std::string> segments) const {
  return has_qualname() &&
         match_glob_segments(qualname_, 0, 0, NameSegments<std::string>{segments});
}

// compile_glob refuses an empty QUALNAME, so all_of does not succeed here merely because the list
// is empty.
bool SelectorGlob::qualname_matches_empty() const {
  return has_qualname() && std::all_of(qualname_.begin(), qualname_.end(),
                                       [](const GlobSegment& s) { return s.any_depth; });
}

std::vector<std::string> SelectorGlob::qualname_segments() const {
  std::vector<std::string> out;
  if (!qualname_text_) return out;
  for (const auto& [piece, offset] : split_qualname(*qualname_text_)) out.emplace_back(piece);
  return out;
}

std::string SelectorGlob::source_text() const {
  return qualname_text_ ? path_text_ + "::" + *qualname_text_ : path_text_;
}

// Goes straight to the segment compiler, so braces are literal characters and `**` means the same
// as `*`, running across `/` as well.
bool glob_matches_text(std::string_view pattern, std::string_view text) {
  auto seg = compile_glob_segment(pattern, 0, true);
  return seg && match_segment_tokens(*seg, text);
}

}  // namespace tolv::walk
