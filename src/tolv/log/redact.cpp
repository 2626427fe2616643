#include "tolv/log/redact.hpp"

#include "tolv/log/utf8.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstring>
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

bool is_ascii_word(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

// Whether the well-formed character `encoded` (code point `code`) is a word character:
// the class is asked once per code point and the answer kept. A known bit is set after the
// answer bit it stands for, so a reader that sees it set reads the answer.
bool is_word_code_point(char32_t code, std::string_view encoded) {
  static std::atomic<std::uint64_t> known[0x110000 / 64];
  static std::atomic<std::uint64_t> word[0x110000 / 64];
  const std::size_t slot = code / 64;
  const std::uint64_t bit = std::uint64_t{1} << (code % 64);
  if (known[slot].load(std::memory_order_acquire) & bit) return (word[slot].load(std::memory_order_relaxed) & bit) != 0;
  const bool answer = re2::RE2::FullMatch(encoded, word_class());
  if (answer) word[slot].fetch_or(bit, std::memory_order_relaxed);
  known[slot].fetch_or(bit, std::memory_order_release);
  return answer;
}

bool is_word_at(std::string_view text, std::size_t at, std::size_t length) {
  unsigned char c = static_cast<unsigned char>(text[at]);
  if (c < 0x80) return is_ascii_word(c);
  const std::string_view encoded = text.substr(at, length);
  char32_t code = 0;
  if (decode_utf8(encoded, 0, code) == encoded.size()) return is_word_code_point(code, encoded);
  return re2::RE2::FullMatch(encoded, word_class());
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
  for (; from < text.size(); ++from) {
    const unsigned char before = from > 0 ? static_cast<unsigned char>(text[from - 1]) : 0x80;
    const unsigned char after = static_cast<unsigned char>(text[from]);
    if (before < 0x80 && after < 0x80) {  // two ASCII characters, the common case
      if (is_ascii_word(before) != is_ascii_word(after)) return from;
    } else if (is_boundary(text, from)) {
      return from;
    }
  }
  return from;
}

// The first position from `from` on where a match of a rule with start bytes could begin
// and pass the boundary check before it (or the end): a byte that `starts` holds, at a
// word boundary.
std::size_t next_start(std::string_view text, std::size_t from, const std::array<bool, 256>& starts) {
  for (; from < text.size(); ++from) {
    const unsigned char after = static_cast<unsigned char>(text[from]);
    if (!starts[after]) continue;
    const unsigned char before = from > 0 ? static_cast<unsigned char>(text[from - 1]) : 0x80;
    if (before < 0x80 && after < 0x80) {
      if (is_ascii_word(before) != is_ascii_word(after)) return from;
    } else if (is_boundary(text, from)) {
      return from;
    }
  }
  return from;
}

// One rule over the text; returns whether anything was replaced.
//
// Matches are the leftmost ones whose boundaries hold, taken left to right without
// overlap. A candidate refused at its start resumes the search at the next boundary: a
// search from inside a run of word characters (or of other characters) would only find
// starts that fail the same way, at the cost of a scan each. A rule with start bytes
// searches only from a position where a candidate could pass that check: the first such
// candidate is the first one the plain search takes, and a text with none costs no search.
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
         (!rule.starts || (pos = next_start(view, pos, *rule.starts)) < view.size()) &&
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

namespace {

// The lead bytes of the characters a secret key may start with: the ASCII key characters
// and those of the two characters that fold to ASCII letters, U+017F (to "s") and U+212A
// (to "k").
std::shared_ptr<const std::array<bool, 256>> key_start_bytes() {
  auto starts = std::make_shared<std::array<bool, 256>>();
  for (unsigned c = 0; c < 0x80; ++c) (*starts)[c] = is_ascii_word(static_cast<unsigned char>(c)) || c == '.' || c == '-';
  (*starts)[0xC5] = true;
  (*starts)[0xE2] = true;
  return starts;
}

}  // namespace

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
    rules.back().starts = key_start_bytes();
    return rules;
  }();
  return kRules;
}

namespace {

// Every match of a rule holds one of its literals, the trigger: "bearer", an AWS prefix, a
// GitHub prefix, "://" or a secret key word. Masks hold none and cannot form one with
// their neighbours, so a later rule's match holds a trigger of the text as it came in.
// One scan for all triggers finds the few lines the rules can touch.
//
// The scan is written out by hand, as the leftmost matches of the rules' own reading of
// (?i:bearer|token|secret|passw(?:or)?d)|AKIA|ASIA|gh[pousr]_|github_pat_|:// would give
// them: the key words in any case, where "k" may also be KELVIN SIGN and "s" LONG S (the
// only characters that fold to their letters). No two triggers start alike, so the first
// position where one starts is where the leftmost match starts.

// The end of the lower-case key word `word` read from `at` without regard to case, or 0.
std::size_t key_word_end(std::string_view text, std::size_t at, std::string_view word) {
  for (const char w : word) {
    if (at >= text.size()) return 0;
    const char c = text[at];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c) == w) {
      ++at;
    } else if (w == 'k' && text.substr(at, 3) == "\xE2\x84\xAA") {
      at += 3;
    } else if (w == 's' && text.substr(at, 2) == "\xC5\xBF") {
      at += 2;
    } else {
      return 0;
    }
  }
  return at;
}

// The end of the trigger that starts at `at`, or 0.
std::size_t trigger_end(std::string_view text, std::size_t at) {
  switch (text[at]) {
    case 'b': case 'B':
      return key_word_end(text, at, "bearer");
    case 't': case 'T':
      return key_word_end(text, at, "token");
    case 's': case 'S': case '\xC5':
      return key_word_end(text, at, "secret");
    case 'p': case 'P': {
      const std::size_t stem = key_word_end(text, at, "passw");
      if (stem == 0) return 0;
      const std::size_t longer = key_word_end(text, stem, "ord");
      return longer != 0 ? longer : key_word_end(text, stem, "d");
    }
    case 'A': {
      const std::string_view rest = text.substr(at + 1, 3);
      return rest == "KIA" || rest == "SIA" ? at + 4 : 0;
    }
    case 'g': {
      if (text.substr(at, 11) == "github_pat_") return at + 11;
      if (text.size() - at < 4 || text[at + 1] != 'h' || text[at + 3] != '_') return 0;
      const char kind = text[at + 2];
      return kind == 'p' || kind == 'o' || kind == 'u' || kind == 's' || kind == 'r' ? at + 4 : 0;
    }
    case ':':
      return text.substr(at, 3) == "://" ? at + 3 : 0;
    default:
      return 0;
  }
}

// The first trigger at or after `from`: its start, with its end in `end`; the text's size
// when there is none. A trigger is looked for only where its first two bytes stand (their
// case folds aside, the key words' second letters have none).
std::size_t next_trigger(std::string_view text, std::size_t from, std::size_t& end) {
  static const auto kPairs = [] {
    std::array<std::uint64_t, 1024> pairs{};
    const auto add = [&](unsigned char first, unsigned char second) {
      const unsigned pair = first << 8 | second;
      pairs[pair / 64] |= std::uint64_t{1} << (pair % 64);
    };
    for (const std::string_view two : {"be", "to", "se", "pa", "\xC5\xBF"}) {
      for (const char first : {two[0], static_cast<char>(std::toupper(static_cast<unsigned char>(two[0])))}) {
        for (const char second : {two[1], static_cast<char>(std::toupper(static_cast<unsigned char>(two[1])))}) {
          add(static_cast<unsigned char>(first), static_cast<unsigned char>(second));
        }
      }
    }
    for (const std::string_view two : {"AK", "AS", "gh", "gi", ":/"}) add(two[0], two[1]);
    return pairs;
  }();
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text.data());
  for (; from + 1 < text.size(); ++from) {
    const unsigned pair = bytes[from] << 8 | bytes[from + 1];
    if ((kPairs[pair / 64] >> (pair % 64) & 1) && (end = trigger_end(text, from)) != 0) return from;
  }
  return text.size();
}

constexpr std::size_t kBearerRule = 0;
constexpr std::size_t kAssignmentRule = 4;
constexpr std::size_t kNoRule = 5;

bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_ascii_alnum(char c) { return c != '_' && is_ascii_word(static_cast<unsigned char>(c)); }

// Whether at least `count` bytes from `at` are of a class.
template <typename Class>
bool run_of(std::string_view text, std::size_t at, std::size_t count, Class in_class) {
  if (text.size() - at < count) return false;
  for (std::size_t i = 0; i < count; ++i) {
    if (!in_class(text[at + i])) return false;
  }
  return true;
}

// The rule that the trigger text[at, end) belongs to, or kNoRule when what follows it
// already rules out a match of that rule there. The checks read the text as it came in,
// which is what an earlier rule's mask leaves around a later match's trigger: the key
// characters, blanks and "=" after a key word, the user information after "://" and the
// characters after a prefix are never masked by an earlier rule in a text where the
// later rule then matches. Bytes past ASCII count as possible key characters or white
// space, so a check never refuses what a rule would take.
class TriggerCheck {
 public:
  explicit TriggerCheck(std::string_view text) : text_(text) {}

  std::size_t rule(std::size_t at, std::size_t end) {
    switch (text_[at]) {
      case 'b': case 'B':
        return end < text_.size() && (is_ascii_space(text_[end]) || static_cast<unsigned char>(text_[end]) >= 0x80)
                   ? kBearerRule : kNoRule;
      case 'A':
        return run_of(text_, end, 16, [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); })
                   ? 1 : kNoRule;
      case 'g':
        if (end - at == 4) return run_of(text_, end, 20, is_ascii_alnum) ? 2 : kNoRule;
        return run_of(text_, end, 20, [](char c) { return is_ascii_alnum(c) || c == '_'; }) ? 2 : kNoRule;
      case ':':
        return user_information_follows(end) ? 3 : kNoRule;
      default:
        return assignment_follows(end) ? kAssignmentRule : kNoRule;
    }
  }

 private:
  // "://" is followed by characters other than "/", "@" and white space, then "@". Runs
  // after two triggers never overlap: a run ends at a "/".
  bool user_information_follows(std::size_t at) const {
    for (; at < text_.size(); ++at) {
      const char c = text_[at];
      if (c == '@') return true;
      if (c == '/' || is_ascii_space(c)) return false;
    }
    return false;
  }

  // A key word is followed by more key characters, blanks or tabs, and "=". Key words
  // in one run of key characters share the answer, so a run is read once.
  bool assignment_follows(std::size_t at) {
    if (at < key_run_end_) return key_run_assigns_;
    const auto key_character = [](char c) {
      return is_ascii_alnum(c) || c == '_' || c == '.' || c == '-' || static_cast<unsigned char>(c) >= 0x80;
    };
    while (at < text_.size() && key_character(text_[at])) ++at;
    key_run_end_ = at;
    while (at < text_.size() && (text_[at] == ' ' || text_[at] == '\t')) ++at;
    key_run_assigns_ = at < text_.size() && text_[at] == '=';
    return key_run_assigns_;
  }

  std::string_view text_;
  std::size_t key_run_end_ = 0;
  bool key_run_assigns_ = false;
};

std::size_t line_end(std::string_view text, std::size_t at) {
  const std::size_t end = text.find('\n', at);
  return end == std::string_view::npos ? text.size() : end;
}

// The start of the line holding `at`, looking no further back than `floor`.
std::size_t line_start(std::string_view text, std::size_t at, std::size_t floor) {
  while (at > floor && text[at - 1] != '\n') --at;
  return at;
}

// The end of the run of white space from `at` (which may cross lines).
std::size_t white_space_end(std::string_view text, std::size_t at) {
  static const re2::RE2 kRun("[" TOLV_WS "]*");
  re2::StringPiece run;
  const re2::StringPiece whole(text.data(), text.size());
  if (!kRun.Match(whole, at, text.size(), re2::RE2::ANCHOR_START, &run, 1)) return at;
  return at + run.size();
}

// A stretch of whole lines that no match can leave, with the rules that can match in it.
struct Window {
  std::size_t begin = 0;
  std::size_t end = 0;  // a line end: the position of a newline or the text's end
  unsigned rules = 0;
  std::size_t quotes_seen = 0;  // the quotes before this have been followed
};

// The last occurrence of `needle` that ends by a position, for positions that only grow
// from a start: each call looks only at what the one before did not.
struct LastBefore {
  std::string_view needle;
  std::size_t checked = 0;
  std::size_t last = std::string_view::npos;

  void restart(std::size_t at) {
    checked = at;
    last = std::string_view::npos;
  }

  void advance(std::string_view text, std::size_t to) {
    if (to <= checked) return;
    const std::size_t from = checked >= needle.size() - 1 ? checked - (needle.size() - 1) : 0;
    const std::size_t hit = text.substr(from, to - from).rfind(needle);
    if (hit != std::string_view::npos) last = from + hit;
    checked = to;
  }
};

// The quotes of one kind followed so far. A quoted value runs from its opening quote to
// the next quote of its kind, across lines; an earlier rule can mask that quote only
// inside a URL's user information, which needs a "://" before it on its line, and then
// the next quote of the kind closes the value instead.
struct QuoteChain {
  char quote;
  std::size_t reached = 0;  // the last closing quote followed; it cannot be masked
  std::size_t next = 0;     // the next quote of the kind at or after `next_from`
  std::size_t next_from = 0;
  std::size_t window = std::string_view::npos;  // the window the two below look from
  LastBefore newline{"\n"};
  LastBefore scheme{"://"};

  std::size_t find(std::string_view text, std::size_t from) {
    if (from < next_from || from > next) {
      next = text.find(quote, from);
      if (next == std::string_view::npos) next = text.size();
    }
    next_from = from;
    return next;
  }

  // Whether `at` (a quote in the window from `begin`, after the last one asked about)
  // has "://" before it on its line. The window starts a line, so nothing before it counts.
  bool maskable(std::string_view text, std::size_t begin, std::size_t at) {
    if (window != begin) {
      window = begin;
      newline.restart(begin);
      scheme.restart(begin);
    }
    newline.advance(text, at);
    scheme.advance(text, at);
    return scheme.last != std::string_view::npos &&
           (newline.last == std::string_view::npos || scheme.last > newline.last);
  }
};

// Takes into `window` the lines that the quoted values opened in it reach. A quote right
// after "=" and blanks may open one; other quotes cannot.
void follow_quoted_values(std::string_view text, Window& window, QuoteChain (&chains)[2]) {
  while (window.quotes_seen < window.end) {
    const std::size_t quote = std::min(chains[0].find(text, window.quotes_seen), chains[1].find(text, window.quotes_seen));
    if (quote >= window.end) {
      window.quotes_seen = window.end;
      return;
    }
    window.quotes_seen = quote + 1;
    std::size_t before = quote;
    while (before > window.begin && (text[before - 1] == ' ' || text[before - 1] == '\t')) --before;
    if (before == window.begin || text[before - 1] != '=') continue;
    QuoteChain& chain = chains[text[quote] == '"' ? 0 : 1];
    if (chain.reached > quote) continue;  // its value closes by a quote already followed
    for (std::size_t close = quote;;) {
      close = chain.find(text, close + 1);
      if (close == text.size()) {
        chain.reached = text.size();
        break;
      }
      window.end = std::max(window.end, line_end(text, close));
      chain.reached = close;
      if (!chain.maskable(text, window.begin, close)) break;
    }
  }
}

}  // namespace

// The rules run in order on each window on its own, and the text between windows stays
// as it is. That gives what running them over the whole text gives: a window starts and
// ends at a line break (no word character on either side, as at the text's ends), and
// each match lies within one window with everything that decides it: a match keeps to
// the line of its trigger except for the white space after "bearer" and a quoted value,
// and the window takes in the lines those reach.
std::string redact_secrets(std::string text) {
  const std::vector<RedactionPattern>& rules = redaction_patterns();
  const std::string_view view(text);
  TriggerCheck check(view);
  QuoteChain chains[2] = {{'"'}, {'\''}};

  // Windows that changed, kept aside and then written over the text in place: a fresh
  // buffer the size of the text would cost more than the scan. Replacements closer than
  // kJoin bytes share one record, so the records take far less room than the text.
  struct Replacement {
    std::size_t begin, end;  // of the text as it came in
    std::size_t parts_end;   // its new text ends here in `parts`
  };
  constexpr std::size_t kJoin = 64;
  std::vector<Replacement> replacements;
  std::string parts;
  std::string part;
  std::string scratch;
  const auto redact_window = [&](const Window& window) {
    part.assign(view.substr(window.begin, window.end - window.begin));
    bool masked = false;
    for (std::size_t i = 0; i < rules.size(); ++i) {
      if (window.rules & (1u << i)) masked |= apply(rules[i], part, scratch);
    }
    if (!masked) return;
    if (!replacements.empty() && window.begin - replacements.back().end < kJoin) {
      parts.append(view.substr(replacements.back().end, window.begin - replacements.back().end));
    } else {
      replacements.push_back({window.begin, 0, 0});
    }
    parts.append(part);
    replacements.back().end = window.end;
    replacements.back().parts_end = parts.size();
  };

  Window window;
  bool open = false;
  for (std::size_t at, pos = 0; (at = next_trigger(view, pos, pos)) < view.size();) {
    const std::size_t rule = check.rule(at, pos);
    if (rule == kNoRule) continue;
    if (!open || at > window.end) {
      const std::size_t floor = open ? window.end : 0;
      if (open) redact_window(window);
      window = Window{};
      window.begin = line_start(view, at, floor);
      window.end = line_end(view, pos);
      window.quotes_seen = window.begin;
      open = true;
    }
    window.rules |= 1u << rule;
    if (rule == kBearerRule) {
      const std::size_t credential = white_space_end(view, pos);
      if (credential > window.end) window.end = line_end(view, credential);
    }
    if (window.rules & (1u << kAssignmentRule)) follow_quoted_values(view, window, chains);
  }
  if (open) redact_window(window);
  if (replacements.empty()) return text;

  // Writing left to right in place is safe when no run of replacements from the first
  // grows the text (what is written never passes what is read), right to left when none
  // shrinks it; otherwise the result goes to a new buffer.
  bool never_grown = true;
  bool never_shrunk = true;
  std::ptrdiff_t delta = 0;  // of the replacements before the one looked at
  for (std::size_t i = 0, from = 0; i < replacements.size(); from = replacements[i++].parts_end) {
    const Replacement& r = replacements[i];
    if (delta < 0) never_shrunk = false;
    delta += static_cast<std::ptrdiff_t>(r.parts_end - from) - static_cast<std::ptrdiff_t>(r.end - r.begin);
    if (delta > 0) never_grown = false;
  }
  if (delta < 0) never_shrunk = false;
  const std::size_t size = view.size();
  const std::size_t new_size = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(size) + delta);
  if (!never_grown && !never_shrunk) {
    std::string out;
    out.reserve(new_size);
    std::size_t read = 0, from = 0;
    for (const Replacement& r : replacements) {
      out.append(view.substr(read, r.begin - read));
      out.append(parts, from, r.parts_end - from);
      read = r.end;
      from = r.parts_end;
    }
    out.append(view.substr(read));
    return out;
  }
  if (never_grown) {
    std::size_t write = 0, read = 0, from = 0;
    for (const Replacement& r : replacements) {
      if (write != read) std::memmove(text.data() + write, text.data() + read, r.begin - read);
      write += r.begin - read;
      std::memcpy(text.data() + write, parts.data() + from, r.parts_end - from);
      write += r.parts_end - from;
      read = r.end;
      from = r.parts_end;
    }
    if (write != read) std::memmove(text.data() + write, text.data() + read, size - read);
    text.resize(new_size);
    return text;
  }
  text.resize(new_size);
  std::size_t read_end = size, write_end = new_size;
  for (std::size_t i = replacements.size(); i-- > 0;) {
    const Replacement& r = replacements[i];
    const std::size_t tail = read_end - r.end;
    write_end -= tail;
    std::memmove(text.data() + write_end, text.data() + r.end, tail);
    const std::size_t from = i == 0 ? 0 : replacements[i - 1].parts_end;
    write_end -= r.parts_end - from;
    std::memcpy(text.data() + write_end, parts.data() + from, r.parts_end - from);
    read_end = r.begin;
  }
  return text;
}

namespace {

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

bool contains_word(std::string_view text, std::string_view lower_word) {
  if (text.size() < lower_word.size()) return false;
  for (std::size_t at = 0; at + lower_word.size() <= text.size(); ++at) {
    std::size_t k = 0;
    while (k < lower_word.size() && lower_ascii(text[at + k]) == lower_word[k]) ++k;
    if (k == lower_word.size()) return true;
  }
  return false;
}

// A flag such as `--token` or `-Password`: dashes, then a name of key characters that
// holds a secret key word, and no value of its own.
bool is_secret_flag(std::string_view arg) {
  const std::size_t dashes = arg.find_first_not_of('-');
  if (dashes == 0 || dashes == std::string_view::npos) return false;
  const std::string_view name = arg.substr(dashes);
  for (const char c : name) {
    if (!is_ascii_word(static_cast<unsigned char>(c)) && c != '.' && c != '-') return false;
  }
  return contains_word(name, "token") || contains_word(name, "secret") || contains_word(name, "password") ||
         contains_word(name, "passwd");
}

// An argument whose last word is "bearer" (`Authorization: Bearer`): the credential
// follows as the next argument.
bool ends_in_bearer(std::string_view arg) {
  constexpr std::string_view kWord = "bearer";
  std::size_t end = arg.size();
  while (end > 0 && (arg[end - 1] == ' ' || arg[end - 1] == '\t')) --end;
  if (end < kWord.size()) return false;
  const std::size_t start = end - kWord.size();
  for (std::size_t k = 0; k < kWord.size(); ++k) {
    if (lower_ascii(arg[start + k]) != kWord[k]) return false;
  }
  return !word_before(arg, start);
}

}  // namespace

std::vector<std::string> redact_arguments(std::span<const std::string> args) {
  std::vector<std::string> out;
  out.reserve(args.size());
  bool secret_next = false;
  for (const std::string& arg : args) {
    if (secret_next && !arg.empty() && !arg.starts_with('-')) {
      out.emplace_back(kRedactionMask);
      secret_next = false;
      continue;
    }
    secret_next = is_secret_flag(arg) || ends_in_bearer(arg);
    out.push_back(redact_secrets(arg));
  }
  return out;
}

RedactedExcerpt redact_excerpt(std::string_view line, std::size_t offset) {
  RedactedExcerpt out{redact_secrets(std::string(line)), std::min(offset, line.size())};
  if (out.text.size() == line.size() && out.text == line) return out;
  const std::size_t shorter = std::min(out.text.size(), line.size());
  std::size_t prefix = 0;
  while (prefix < shorter && out.text[prefix] == line[prefix]) ++prefix;
  std::size_t suffix = 0;
  while (suffix < shorter - prefix && out.text[out.text.size() - 1 - suffix] == line[line.size() - 1 - suffix]) {
    ++suffix;
  }
  if (out.offset <= prefix) return out;
  if (out.offset >= line.size() - suffix) {
    out.offset = out.offset - (line.size() - suffix) + (out.text.size() - suffix);
  } else {
    out.offset = prefix;
  }
  return out;
}

}  // namespace tolv::log
