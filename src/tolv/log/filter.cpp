/*
 * Turns filter text into a table of target prefixes with levels, and answers which level applies
 * to a target. Parsing cuts the text at commas, classifies each piece and stops at the first bad
 * one, so a caller gets either a complete filter or an error. The finished table holds no
 * duplicate targets and is sorted longest first, an order the lookup depends on because it takes
 * the first prefix that fits.
 */
#include "tolv/log/filter.hpp"

#include <algorithm>
#include <cctype>

namespace tolv::log {
namespace {

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

bool valid_target(std::string_view t) {
  return !t.empty() && std::all_of(t.begin(), t.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':' || c == '.' ||
           c == '-';
  });
}

}  // namespace

std::optional<Level> parse_level(std::string_view word) {
  std::string lower(word);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "off") return Level::Off;
  if (lower == "error") return Level::Error;
  if (lower == "warn") return Level::Warn;
  if (lower == "info") return Level::Info;
  if (lower == "debug") return Level::Debug;
  if (lower == "trace") return Level::Trace;
  return std::nullopt;
}

Filter Filter::of_level(Level level) {
  Filter f;
  f.fallback_ = level;
  f.max_ = level;
  return f;
}

base::Result<Filter, std::string> Filter::parse(std::string_view text) {
  Filter f;
  std::size_t start = 0;
  // `<=` lets a trailing comma yield one last empty piece: for "a=info," start reaches 7, the
  // size, where substr is still valid; the next start, 8, ends the loop.
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    const std::string_view directive = trim_ascii(text.substr(start, comma - start));
    start = comma + 1;
    if (directive.empty()) continue;
    const std::string quoted = "`" + std::string(directive) + "`";
    // Tested before the split at "=", so brackets get this message instead of the one for an
    // invalid target.
    if (directive.find_first_of("[]{}") != std::string_view::npos) {
      return base::fail("span directives are not supported: " + quoted);
    }
    const std::size_t eq = directive.find('=');
    if (eq == std::string_view::npos) {
      // Level names win over targets here: "info" sets the fallback, replacing an earlier bare
      // level, while "net" becomes a target at trace.
      if (auto level = parse_level(directive)) {
        f.fallback_ = *level;
      } else if (valid_target(directive)) {
        f.directives_.push_back({std::string(directive), Level::Trace});
      } else {
        return base::fail("invalid target in directive " + quoted);
      }
      continue;
    }
    const std::string_view target = trim_ascii(directive.substr(0, eq));
    const std::string_view level_text = trim_ascii(directive.substr(eq + 1));
    if (!valid_target(target)) return base::fail("invalid target in directive " + quoted);
    auto level = parse_level(level_text);
    if (!level) {
      return base::fail("invalid level `" + std::string(level_text) + "` in directive " + quoted +
                        " (expected off, error, warn, info, debug or trace)");
    }
    f.directives_.push_back({std::string(target), *level});
  }
  // Longest first; among equal targets the later directive wins, as it was written last.
  std::stable_sort(f.directives_.begin(), f.directives_.end(),
                   [](const Directive& a, const Directive& b) {
                     return a.target.size() > b.target.size();
                   });
  std::vector<Directive> unique;
  for (auto it = f.directives_.rbegin(); it != f.directives_.rend(); ++it) {
    bool seen = std::any_of(unique.begin(), unique.end(),
                            [&](const Directive& d) { return d.target == it->target; });
    if (!seen) unique.push_back(*it);
  }
  // The reverse walk that kept the last duplicate also left the shortest targets first, so the
  // order is restored.
  std::stable_sort(unique.begin(), unique.end(), [](const Directive& a, const Directive& b) {
    return a.target.size() > b.target.size();
  });
  f.directives_ = std::move(unique);
  // The fallback counts too: "warn,net=error" still reaches warn.
  f.max_ = f.fallback_;
  for (const auto& d : f.directives_) f.max_ = std::max(f.max_, d.level);
  return f;
}

Level Filter::level_for(std::string_view target) const {
  // A plain prefix test, with no regard for "::": given "net=warn,net::tls=debug", "net::tls::x"
  // gets debug and "network" gets warn.
  for (const auto& d : directives_) {
    if (target.starts_with(d.target)) return d.level;
  }
  return fallback_;
}

}  // namespace tolv::log
