// tolv-walk: gitignore patterns, as the repository walk applies them.
//
// An `IgnoreList` holds the patterns of one ignore file (".gitignore", ".ignore",
// "info/exclude", the global excludes file) or the walk's exclude overrides, rooted at
// one directory. Matching a path relative to that directory gives the decision of the
// last pattern that matches: ignore, whitelist (a "!" pattern) or none. Syntax as git
// has it: "#" comments, "!" negation, a trailing "/" for directories only, a leading or
// inner "/" anchoring the pattern, "*", "?", "[...]" classes, "**" across directories
// and "\" escapes. Matching is case-sensitive; "*", "?" and classes never match "/".
// Matching allocates nothing and takes time linear in the glob's size times the path's
// (no recursion): a glob is cut into the globs of single components, and at both levels
// a mismatch only resumes after the most recent wildcard ("*" within a component, "**"
// across them).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tolv/base/result.hpp"

namespace tolv::walk {

enum class IgnoreMatch : std::uint8_t { None, Ignore, Whitelist };

// The longest path a glob may need: a glob whose literals, "?", classes and separators
// need more bytes of path than this (the system's longest path) is refused when compiled,
// so compiling a line costs time and memory bounded by this, not by the line's length.
inline constexpr std::size_t kMaxIgnorePathBytes = 4096;

// One compiled glob of a gitignore line (the line's own syntax already taken apart).
class IgnoreGlob {
 public:
  // Compiles glob text; the error text for an invalid glob (an unclosed "[" class, a
  // glob that needs more than kMaxIgnorePathBytes of path).
  static base::Result<IgnoreGlob, std::string> compile(std::string_view glob);
  bool matches(std::string_view path) const;

  struct Token {
    enum class Kind : std::uint8_t { Literal, Any, Star, Class, RecursivePrefix, RecursiveMiddle, Everything };
    Kind kind;
    std::string literal;                                  // Literal
    std::vector<std::pair<char32_t, char32_t>> ranges;  // Class
    bool negated = false;                                 // Class
  };

  // The glob as compiled: its tokens, after a leading "**/" was cut from a glob that
  // only looks at the last component (`basename_only`).
  const std::vector<Token>& tokens() const { return tokens_; }
  bool basename_only() const { return basename_only_; }

 private:
  // The glob of one path component (Literal without "/", Any, Class and Star tokens), or
  // with `any_depth` any number of whole components ("**").
  struct Segment {
    std::vector<Token> tokens;
    bool any_depth = false;
  };

  bool match_segments(std::string_view path) const;

  std::vector<Token> tokens_;
  std::vector<Segment> segments_;
  bool basename_only_ = false;  // "**/" followed by a glob without "/": matches the last component
  bool literal_only_ = false;   // after a basename cut, only one literal token remains
};

class IgnoreList {
 public:
  // Adds one line. Blank lines and comments add nothing; an invalid glob is an error
  // (the error text) and adds nothing.
  base::Result<void, std::string> add_line(std::string_view line);
  // Adds every line of an ignore file; invalid lines are skipped as git skips them, and
  // a line refused for its length is logged with `source` (the file) and its line number.
  void add_file_text(std::string_view text, std::string_view source = {});

  // `path` is relative to the list's directory, "/"-separated.
  IgnoreMatch match(std::string_view path, bool is_dir) const;
  bool empty() const { return patterns_.empty(); }
  std::size_t size() const { return patterns_.size(); }
  std::size_t whitelist_count() const { return whitelists_; }

 private:
  struct Pattern {
    IgnoreGlob glob;
    bool whitelist;
    bool dir_only;
  };
  std::vector<Pattern> patterns_;
  std::size_t whitelists_ = 0;
};

}  // namespace tolv::walk
