#include "tolv/log/redact.hpp"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <algorithm>
#include <cctype>
#include <random>
#include <string>
#include <vector>

#include "tolv/log/utf8.hpp"

namespace {

using tolv::log::redact_secrets;
using tolv::log::RedactionPattern;

// The plain rule: search, and after a candidate whose boundary fails, search again one
// character further on. Quadratic on adversarial text, but obviously what the rules say.
namespace reference {

bool is_word_at(std::string_view text, std::size_t at, std::size_t length) {
  static const re2::RE2 kWord(
      "[\\p{L}\\p{M}\\p{Nd}\\p{Nl}\\p{Pc}\\x{200C}\\x{200D}\\x{24B6}-\\x{24E9}]");
  unsigned char c = static_cast<unsigned char>(text[at]);
  if (c < 0x80) return std::isalnum(c) || c == '_';
  return re2::RE2::FullMatch(text.substr(at, length), kWord);
}

bool is_boundary(std::string_view text, std::size_t at) {
  bool before = false;
  if (at > 0) {
    std::size_t start = at - 1;
    while (start > 0 && at - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    before = is_word_at(text, start, at - start);
  }
  bool after = false;
  if (at < text.size()) {
    std::size_t length = std::min(tolv::log::utf8_sequence_length(static_cast<unsigned char>(text[at])),
                                  text.size() - at);
    after = is_word_at(text, at, length);
  }
  return before != after;
}

std::string apply_rule(const RedactionPattern& rule, const std::string& text) {
  const re2::RE2& re = *rule.regex;
  const int groups = std::min(re.NumberOfCapturingGroups(), 1) + 1;
  re2::StringPiece match[2];
  std::string out;
  std::size_t copied = 0;
  std::size_t pos = 0;
  while (pos <= text.size() && re.Match(text, pos, text.size(), re2::RE2::UNANCHORED, match, groups)) {
    std::size_t start = static_cast<std::size_t>(match[0].data() - text.data());
    std::size_t end = start + match[0].size();
    if ((rule.boundary_before && !is_boundary(text, start)) || (rule.boundary_after && !is_boundary(text, end))) {
      pos = start + tolv::log::utf8_sequence_length(static_cast<unsigned char>(text[start]));
      continue;
    }
    out.append(text, copied, start - copied);
    std::string group1 = groups > 1 && match[1].data() ? std::string(match[1].data(), match[1].size()) : "";
    std::string replacement = rule.replacement;
    for (std::size_t hole; (hole = replacement.find("${1}")) != std::string::npos;) {
      replacement.replace(hole, 4, group1);
    }
    out += replacement;
    copied = end;
    pos = end > start ? end : end + 1;
  }
  out.append(text, copied);
  return out;
}

std::string redact(std::string text) {
  for (const RedactionPattern& rule : tolv::log::redaction_patterns()) text = apply_rule(rule, text);
  return text;
}

}  // namespace reference

// Pieces that the rules react to, glued at random: key characters, word characters that
// are not key characters, the keywords, quotes, white space of both kinds, broken UTF-8.
std::string random_text(std::mt19937& random) {
  static const char* kPieces[] = {
      "a", "Z", "0", "_", ".", "-", " ", "\t", "\n", "=", " = ", "\"", "'", "x", "QQ9",
      "\xC3\xA9", "\xC3\x9F", "\xE2\x80\x83", "\xC2\xA0", "\xE2\x93\x90", "\xFF", "\x80",
      "TOKEN", "token", "Secret", "PASSWD", "password", "api_token=", "bearer", "Bearer ",
      "AKIA", "ASIA", "ABCDEFGHIJKLMNOP", "ghp_", "gho_", "github_pat_", "aaaaaaaaaaaaaaaaaaaa",
      "://", "https://", "@", "/", ":", "u:p@"};
  constexpr std::size_t kCount = sizeof kPieces / sizeof kPieces[0];
  std::uniform_int_distribution<std::size_t> piece(0, kCount - 1);
  std::uniform_int_distribution<int> length(0, 40);
  std::string out;
  for (int n = length(random); n > 0; --n) out += kPieces[piece(random)];
  return out;
}

TEST(RedactSecrets, AgreesWithThePlainRuleOnRandomTexts) {
  std::mt19937 random(52);
  for (int i = 0; i < 5000; ++i) {
    const std::string text = random_text(random);
    ASSERT_EQ(redact_secrets(text), reference::redact(text)) << "text: " << text;
  }
}

TEST(RedactSecrets, AgreesWithThePlainRuleOnRefusedCandidates) {
  const char* texts[] = {
      "\xC3\xA9" "aaaa.bb-TOKEN=x",    "\xC3\xA9" "aTOKEN=\xC3\xA9" "aTOKEN=v w",
      "-.-TOKEN = \"q\"",              "\xC3\xA9" "aa.TOKEN=\"unterminated",
      "a.a.a.TOKEN=\"never closed",    "xbearer tok bearer tok2",
      "\xC3\xA9" "ghp_aaaaaaaaaaaaaaaaaaaaaaaa ghp_aaaaaaaaaaaaaaaaaaaaaaaa",
      "AKIAABCDEFGHIJKLMNOPQ AKIAABCDEFGHIJKLMNOP", "secret=\xFF secret='a' \x80passwd=1",
  };
  for (const char* text : texts) EXPECT_EQ(redact_secrets(text), reference::redact(text)) << text;
}

// Shapes that cost the plain rule one scan per character: a long run of key characters
// after a word character that is not one (a megabyte), and the same refused candidate
// repeated with the rest of the text as its value.
TEST(RedactSecrets, AdversarialMegabyteIsRedactedInOnePass) {
  std::string run = "\xC3\xA9" + std::string(std::size_t{1} << 20, 'a') + "TOKEN=v";
  EXPECT_EQ(redact_secrets(run), run);

  const std::size_t kSize = std::size_t{1} << 17;

  std::string repeated;
  while (repeated.size() < kSize) repeated += "\xC3\xA9" "aTOKEN=";
  EXPECT_EQ(redact_secrets(repeated), repeated);

  std::string dotted = "\xC3\xA9";
  while (dotted.size() < kSize) dotted += "a.";
  dotted += "TOKEN=\"open";
  EXPECT_EQ(redact_secrets(dotted), dotted);

  std::string bearer;
  while (bearer.size() < kSize) bearer += "xbearer t";
  EXPECT_EQ(redact_secrets(bearer), bearer);

  std::string mixed;
  while (mixed.size() < kSize) mixed += "\xC3\xA9" "aaaaaaaaTOKEN=x password=hunter2 ";
  const std::string redacted = redact_secrets(mixed);
  EXPECT_EQ(redacted.find("hunter2"), std::string::npos);
  EXPECT_NE(redacted.find("\xC3\xA9" "aaaaaaaaTOKEN=x"), std::string::npos);
}

}  // namespace
