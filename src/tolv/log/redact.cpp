#include "tolv/log/redact.hpp"

#include "tolv/log/utf8.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <cctype>
#include <mutex>

namespace tolv::log {
namespace {

// Unicode white space, spelled out: RE2's \s is ASCII only.
#define TOLV_WS "\\t\\n\\x0B\\f\\r \\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}"

// Word characters in the Unicode sense (alphabetic, marks, decimal digits, connector
// punctuation, joiners). RE2's \b is ASCII only, so boundaries are checked by hand.
const re2::RE2& word_class() {
  static const re2::RE2 kWord("[\\p{L}\\p{M}\\p{Nd}\\p{Nl}\\p{Pc}\\x{200C}\\x{200D}\\x{24B6}-\\x{24E9}]");
  return kWord;
}

bool is_word_at(std::string_view text, std::size_t at, std::size_t length) {
  unsigned char c = static_cast<unsigned char>(text[at]);
  if (c < 0x80) return std::isalnum(c) || c == '_';
  return re2::RE2::FullMatch(text.substr(at, length), word_class());
}

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The character that ends at `at` is a whole sequence only when its lead byte says so;
// otherwise the byte before `at` stands alone (a broken byte, never a word character),
// as the regular expressions see it. Taking a stray continuation byte as part of the
// character before it would hide a boundary that masking that character later reveals.
bool word_before(std::string_view text, std::size_t at) {
  if (at == 0) return false;
  std::size_t start = at - 1;
  while (start > 0 && at - start < 4 && is_continuation(text[start])) --start;
  if (utf8_sequence_length(static_cast<unsigned char>(text[start])) != at - start) start = at - 1;
  return is_word_at(text, start, at - start);
}

bool word_after(std::string_view text, std::size_t at) {
  if (at >= text.size()) return false;
  std::size_t length = std::min(utf8_sequence_length(static_cast<unsigned char>(text[at])), text.size() - at);
  return is_word_at(text, at, length);
}

bool is_boundary(std::string_view text, std::size_t at) { return word_before(text, at) != word_after(text, at); }

void append_replacement(std::string& out, const std::string& replacement, std::string_view group1) {
  std::size_t at = 0;
  while (true) {
    auto hole = replacement.find("${1}", at);
    if (hole == std::string::npos) {
      out.append(replacement, at, std::string::npos);
      return;
    }
    out.append(replacement, at, hole - at);
    out.append(group1);
    at = hole + 4;
  }
}

// The first position from `from` on where a Unicode word boundary holds (or the end).
// Between a refused candidate and that position no match could pass its boundary check.
std::size_t next_boundary(std::string_view text, std::size_t from) {
  while (from < text.size() && !is_boundary(text, from)) ++from;
  return from;
}

// One rule over the text; returns whether anything was replaced.
//
// Matches are the leftmost ones whose boundaries hold, taken left to right without
// overlap. A candidate refused at its start resumes the search at the next boundary: a
// search from inside a run of word characters (or of other characters) would only find
// starts that fail the same way, at the cost of a scan each.
//
// `out` is scratch space: after a replacement it holds the previous text, so that the
// rules after it reuse one buffer instead of allocating (and faulting in) another.
bool apply(const RedactionPattern& rule, std::string& text, std::string& out) {
  const re2::RE2& re = *rule.regex;
  const re2::RE2& head = rule.head ? *rule.head : re;
  const int groups = std::min(re.NumberOfCapturingGroups(), 1) + 1;
  re2::StringPiece match[2];
  std::string_view view(text);
  const re2::StringPiece whole(view.data(), view.size());
  std::size_t copied = 0;
  std::size_t pos = 0;
  bool changed = false;
  while (pos <= view.size() &&
         head.Match(whole, pos, view.size(), re2::RE2::UNANCHORED, match, rule.head ? 1 : groups)) {
    const std::size_t start = static_cast<std::size_t>(match[0].data() - view.data());
    const std::size_t head_end = start + match[0].size();
    const std::size_t after_start = start + utf8_sequence_length(static_cast<unsigned char>(view[start]));
    if (rule.boundary_before && !is_boundary(view, start)) {
      pos = next_boundary(view, after_start);
      continue;
    }
    if (rule.head && !re.Match(whole, start, view.size(), re2::RE2::ANCHOR_START, match, groups)) {
      // Every candidate starting inside this one ends its head at the same place, so its
      // tail fails there too.
      pos = head_end;
      continue;
    }
    const std::size_t end = start + match[0].size();
    if (rule.boundary_after && !is_boundary(view, end)) {
      pos = rule.boundary_before ? next_boundary(view, after_start) : after_start;
      continue;
    }
    if (!changed) {
      out.clear();
      out.reserve(view.size());
    }
    changed = true;
    out.append(view.substr(copied, start - copied));
    std::string_view group1 = groups > 1 && match[1].data() ? std::string_view(match[1].data(), match[1].size()) : "";
    append_replacement(out, rule.replacement, group1);
    copied = end;
    pos = end > start ? end : end + 1;
  }
  if (!changed) return false;
  out.append(view.substr(copied));
  text.swap(out);
  return true;
}

}  // namespace

RedactionPattern compile_redaction_pattern(std::string_view pattern, std::string_view replacement,
                                           bool boundary_before, bool boundary_after,
                                           std::string_view head) {
  auto regex = std::make_shared<const re2::RE2>(re2::StringPiece(pattern.data(), pattern.size()));
  std::shared_ptr<const re2::RE2> head_regex;
  if (!head.empty()) head_regex = std::make_shared<const re2::RE2>(re2::StringPiece(head.data(), head.size()));
  std::string expanded;
  std::size_t at = 0;
  while (true) {
    auto hole = replacement.find("{M}", at);
    if (hole == std::string_view::npos) {
      expanded.append(replacement.substr(at));
      break;
    }
    expanded.append(replacement.substr(at, hole - at));
    expanded.append(kRedactionMask);
    at = hole + 3;
  }
  return RedactionPattern{std::move(regex), std::move(expanded), boundary_before, boundary_after,
                          std::move(head_regex)};
}

const std::vector<RedactionPattern>& redaction_patterns() {
  static const std::vector<RedactionPattern> kRules = [] {
    std::vector<RedactionPattern> rules;
    // 1. bearer credentials: the word and its white space stay.
    rules.push_back(compile_redaction_pattern("(?i)(bearer[" TOLV_WS "]+)[A-Za-z0-9._~+/=-]+", "${1}{M}", true));
    // 2. AWS access key IDs: long-term and temporary prefixes, 16 more characters.
    rules.push_back(compile_redaction_pattern("(?:AKIA|ASIA)[0-9A-Z]{16}", "{M}", true, true));
    // 3. GitHub tokens: the five prefixed kinds and fine-grained personal access tokens.
    rules.push_back(compile_redaction_pattern(
        "(?:gh[pousr]_[A-Za-z0-9]{20,}|github_pat_[A-Za-z0-9_]{20,})", "{M}", true));
    // 4. the user information of a URL.
    rules.push_back(compile_redaction_pattern("([A-Za-z][A-Za-z0-9+.-]*://)[^/@" TOLV_WS "]+@", "${1}{M}@"));
    // 5. values assigned to secret-looking keys. The key, its spaces and "=" are one run
    // of fixed end whatever key character it starts at: the head.
#define TOLV_SECRET_KEY "(?i)([A-Za-z0-9_.-]*(?:TOKEN|SECRET|PASSWORD|PASSWD)[A-Za-z0-9_.-]*[ \\t]*=[ \\t]*)"
    rules.push_back(compile_redaction_pattern(
        TOLV_SECRET_KEY "(\"[^\"]*\"|'[^']*'|[^\"'" TOLV_WS "]+)", "${1}{M}", true, false,
        TOLV_SECRET_KEY));
#undef TOLV_SECRET_KEY
    return rules;
  }();
  return kRules;
}

std::string redact_secrets(std::string text) {
  std::string scratch;
  for (const auto& rule : redaction_patterns()) apply(rule, text, scratch);
  return text;
}

}  // namespace tolv::log
