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

// Word flags of the text read forward as the regular expressions read it: a lead byte
// followed by all its continuation bytes is one character, any other byte stands alone.
// before[i] and after[i] tell whether a word character ends or starts at byte i; inside a
// character neither holds.
struct Words {
  std::vector<bool> before, after;
};

Words words_of(std::string_view text) {
  Words words{std::vector<bool>(text.size() + 1), std::vector<bool>(text.size() + 1)};
  for (std::size_t at = 0; at < text.size();) {
    std::size_t length = tolv::log::utf8_sequence_length(static_cast<unsigned char>(text[at]));
    bool whole = at + length <= text.size();
    for (std::size_t k = 1; whole && k < length; ++k) whole = (static_cast<unsigned char>(text[at + k]) & 0xC0) == 0x80;
    if (!whole) length = 1;
    const bool word = is_word_at(text, at, length);
    words.after[at] = word;
    words.before[at + length] = word;
    at += length;
  }
  return words;
}

bool is_boundary(const Words& words, std::size_t at) { return words.before[at] != words.after[at]; }

std::string apply_rule(const RedactionPattern& rule, const std::string& text) {
  const re2::RE2& re = *rule.regex;
  const int groups = std::min(re.NumberOfCapturingGroups(), 1) + 1;
  re2::StringPiece match[2];
  std::string out;
  std::size_t copied = 0;
  std::size_t pos = 0;
  const Words words = words_of(text);
  while (pos <= text.size() && re.Match(text, pos, text.size(), re2::RE2::UNANCHORED, match, groups)) {
    std::size_t start = static_cast<std::size_t>(match[0].data() - text.data());
    std::size_t end = start + match[0].size();
    if ((rule.boundary_before && !is_boundary(words, start)) || (rule.boundary_after && !is_boundary(words, end))) {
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
std::string random_text(std::mt19937& random, bool quotes = true) {
  static const char* kPieces[] = {
      "a", "Z", "0", "_", ".", "-", " ", "\t", "\n", "=", " = ", "\"", "'", "x", "QQ9",
      "\xC3\xA9", "\xC3\x9F", "\xE2\x80\x83", "\xC2\xA0", "\xE2\x93\x90", "\xFF", "\x80",
      "\xA0", "\xC3", "\xD9\xA0", "\xC2\xA9",
      "TOKEN", "token", "Secret", "PASSWD", "password", "api_token=", "bearer", "Bearer ",
      "AKIA", "ASIA", "ABCDEFGHIJKLMNOP", "ghp_", "gho_", "github_pat_", "aaaaaaaaaaaaaaaaaaaa",
      "://", "https://", "@", "/", ":", "u:p@"};
  constexpr std::size_t kCount = sizeof kPieces / sizeof kPieces[0];
  std::uniform_int_distribution<std::size_t> piece(0, kCount - 1);
  std::uniform_int_distribution<int> length(0, 40);
  std::string out;
  for (int n = length(random); n > 0;) {
    const char* next = kPieces[piece(random)];
    if (!quotes && std::string_view(next).find_first_of("\"'") != std::string_view::npos) continue;
    out += next;
    --n;
  }
  return out;
}

TEST(RedactSecrets, AgreesWithThePlainRuleOnRandomTexts) {
  std::mt19937 random(52);
  for (int i = 0; i < 5000; ++i) {
    const std::string text = random_text(random);
    ASSERT_EQ(redact_secrets(text), reference::redact(text)) << "text: " << text;
  }
}

// The two characters that fold to ASCII letters (KELVIN SIGN to "k", LONG S to "s") are
// key characters and spell key words; key words in mixed case and cut short, glued at
// random, find exactly the triggers the rules' reading finds.
TEST(RedactSecrets, AgreesWithThePlainRuleOnLettersThatFoldToAscii) {
  const char* texts[] = {
      "to\xE2\x84\xAA" "en=v",      "\xC5\xBF" "ecret=v",        "pa\xC5\xBF\xC5\xBFwd = 'x'",
      "\xC3\xA9\xE2\x84\xAA" "TOKEN=v", "\xE2\x84\xAA" "TOKEN=v", "-\xC5\xBF" "TOKEN=v",
      "\xE2\x84\xAB" "TOKEN=v",     "\xC5\xBE" "TOKEN=v",         "\xE2\x80\x83\xE2\x84\xAA" "TOKEN=v",
  };
  for (const char* text : texts) EXPECT_EQ(redact_secrets(text), reference::redact(text)) << text;

  std::mt19937 random(212);
  const char* kFolds[] = {"\xE2\x84\xAA", "\xC5\xBF", "to\xE2\x84\xAA" "en", "\xC5\xBF" "ecret", "\xC3\xA9",
                          "\xC5",        "PassWord",   "tOkEn",              "sEcReT",          "BeArEr ",
                          "passw",       "or",         "d",                  "gh",              "p_",
                          ":/",          "github_pa",  "AKI",                "\xE2\x84"};
  std::uniform_int_distribution<std::size_t> fold(0, sizeof kFolds / sizeof kFolds[0] - 1);
  std::uniform_int_distribution<int> count(0, 4);
  for (int i = 0; i < 3000; ++i) {
    std::string text = random_text(random);
    for (int n = count(random); n > 0; --n) {
      text.insert(std::uniform_int_distribution<std::size_t>(0, text.size())(random), kFolds[fold(random)]);
    }
    ASSERT_EQ(redact_secrets(text), reference::redact(text)) << "text: " << text;
  }

  // Every character a key may start with has a lead byte the secret rule starts from.
  const auto& starts = *tolv::log::redaction_patterns().back().starts;
  const re2::RE2 key_character("(?i)[A-Za-z0-9_.-]");
  for (char32_t code = 0; code < 0x110000; ++code) {
    if (code >= 0xD800 && code < 0xE000) continue;
    std::string encoded;
    tolv::log::append_utf8(encoded, code);
    if (re2::RE2::FullMatch(encoded, key_character)) {
      ASSERT_TRUE(starts[static_cast<unsigned char>(encoded[0])]) << "U+" << std::hex << static_cast<unsigned>(code);
    }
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

// Matches that reach past their trigger's line: white space after "bearer", quoted values
// (whose closing quote a URL's user information may mask first), and lines with nothing
// to mask between them.
TEST(RedactSecrets, AgreesWithThePlainRuleAcrossLines) {
  const char* texts[] = {
      "Authorization: bearer\n\n  \t abc.def\nnext bearer\n",
      "bearer \xE2\x80\xA8\xC2\x85tok",
      "plain\nTOKEN=\"one\ntwo\nthree\" rest\nghp_aaaaaaaaaaaaaaaaaaaaaaaa\n",
      "TOKEN='a\nx://u'v@host and more\n' after\nlast'",
      "x = \"q\nsecret = \"b\nc\"\nPASSWORD=\"never closed\nAKIAABCDEFGHIJKLMNOP\n",
      "a://b\nTOKEN=\"v\nc://d\"e@f\"g\nh\"\ni\"\n",
      "line\n\nhttps://u:p@h\n\nmy_token = 'x'y\n",
  };
  for (const char* text : texts) EXPECT_EQ(redact_secrets(text), reference::redact(text)) << text;

  // Masks that grow the text, shrink it, or first one then the other, far apart.
  const std::string gap = "\n" + std::string(200, 'z') + "\n";
  const std::string grows = "TOKEN=x", shrinks = "ghp_" + std::string(40, 'a');
  for (const std::string& text : {grows + gap + grows, shrinks + gap + shrinks, grows + gap + shrinks,
                                  shrinks + gap + grows, grows + gap + shrinks + gap + grows}) {
    EXPECT_EQ(redact_secrets(text), reference::redact(text)) << text;
  }

  std::mt19937 random(4107);
  const char* kBreaks[] = {"\n", "\r\n", " \n\t", "\n\n", "=\"", "='", "://"};
  std::uniform_int_distribution<std::size_t> brk(0, sizeof kBreaks / sizeof kBreaks[0] - 1);
  std::uniform_int_distribution<int> lines(1, 8);
  for (int i = 0; i < 2000; ++i) {
    std::string text;
    for (int n = lines(random); n > 0; --n) text += random_text(random) + kBreaks[brk(random)];
    ASSERT_EQ(redact_secrets(text), reference::redact(text)) << "text: " << text;
  }
}

// A byte that belongs to no character (a stray continuation byte, a lead byte cut short)
// is not a word character, whatever precedes it: it separates words both before and after
// the character in front of it is masked.
TEST(RedactSecrets, StrayBytesSeparateWords) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"PASSWD=y\xA0PASSWD=y", "PASSWD=[REDACTED]\xA0PASSWD=[REDACTED]"},
      {"x\x80TOKEN=v", "x\x80TOKEN=[REDACTED]"},
      {"x\xC3TOKEN=v", "x\xC3TOKEN=[REDACTED]"},
      {"\xC3\xA9\xA9TOKEN=v", "\xC3\xA9\xA9TOKEN=[REDACTED]"},
      {"0\xE2\x80ghp_aaaaaaaaaaaaaaaaaaaaaaaa", "0\xE2\x80[REDACTED]"},
      {"\xC3\xA9TOKEN=v", "\xC3\xA9TOKEN=v"},          // é is a word character
      {"\xD9\xA0SECRET=0", "\xD9\xA0SECRET=0"},        // so is ARABIC-INDIC DIGIT ZERO
      {"AKIAABCDEFGHIJKLMNOP\xFF", "[REDACTED]\xFF"},
  };
  for (const Case& c : cases) EXPECT_EQ(redact_secrets(c.in), c.out) << c.in;
}

// Masks hold no quotes, and a value without quotes runs to white space or a stray byte,
// whose boundaries a mask does not move: redacting text without quotes again changes
// nothing. (A quoted value is masked without the text glued after its closing quote,
// which an unquoted mask then takes into its value; that is how the rule reads.)
TEST(RedactSecrets, SecondPassChangesNothingOnTextsWithoutQuotes) {
  std::mt19937 random(5252);
  for (int i = 0; i < 5000; ++i) {
    const std::string once = redact_secrets(random_text(random, false));
    ASSERT_EQ(redact_secrets(once), once) << "once: " << once;
  }
  const std::string found =
      "caf\xC3\xA9TOKEN=abc \xC3\xA9PASSWORD=x \xD9\xA0SECRET=0\xC2\xA9TOKEN=abc \xC3\xA9PASSWORD=x "
      "\xD9\xA0SECRET=0\xC2\xA0PASSWD=y\xA0PASSWD=y\n";
  const std::string once = redact_secrets(found);
  EXPECT_EQ(once.find("=y"), std::string::npos) << once;
  EXPECT_EQ(redact_secrets(once), once);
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

// What a command's arguments show as: each argument redacted alone, and the argument
// after a secret-named flag or after "Bearer" masked whole.
TEST(RedactArguments, MasksSecretsInAndAfterTheirArguments) {
  using tolv::log::redact_arguments;
  const std::string gh = "ghp_" + std::string(36, 'a');
  struct Case {
    std::vector<std::string> args, shown;
  };
  const Case cases[] = {
      {{"--token=abc123", "-v"}, {"--token=[REDACTED]", "-v"}},
      {{"--token", "abc123", "x"}, {"--token", "[REDACTED]", "x"}},
      {{"--API-Token", "abc123"}, {"--API-Token", "[REDACTED]"}},
      {{"-password", "hunter2"}, {"-password", "[REDACTED]"}},
      {{"--client-secret", "s3", "--passwd", "p"}, {"--client-secret", "[REDACTED]", "--passwd", "[REDACTED]"}},
      {{"--auth", gh}, {"--auth", "[REDACTED]"}},
      {{"https://u:p@h/x"}, {"https://[REDACTED]@h/x"}},
      {{"-H", "Authorization: Bearer", "abc.def"}, {"-H", "Authorization: Bearer", "[REDACTED]"}},
      // A flag after a secret flag is a flag, and masks nothing; the flag name itself
      // stays, and a name that only looks like one (no dash) masks nothing.
      {{"--no-token", "--verbose", "file"}, {"--no-token", "--verbose", "file"}},
      {{"token", "abc"}, {"token", "abc"}},
      {{"--tokens=", "x"}, {"--tokens=", "x"}},
      {{"--token"}, {"--token"}},
      {{"--token", ""}, {"--token", ""}},
      {{"notbearer", "x"}, {"notbearer", "x"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(redact_arguments(c.args), c.shown) << c.args.front();
  }
}

// The caret of a parse error points at the same text after the line is redacted.
TEST(RedactExcerpt, KeepsOffsetsBeforeAndAfterAMaskAndMovesOnesInsideToItsStart) {
  using tolv::log::redact_excerpt;
  const std::string key = "AKIA" + std::string(16, 'Z');
  const std::string line = "id = \"" + key + "\" x";  // the mask starts at byte 6
  struct Case {
    std::size_t offset, shown;
  };
  const std::size_t after = line.find(" x");
  const std::size_t shrink = key.size() - tolv::log::kRedactionMask.size();
  const Case cases[] = {{0, 0}, {5, 5}, {6, 6}, {7, 6}, {6 + key.size() - 1, 6}, {after, after - shrink},
                        {line.size(), line.size() - shrink}, {line.size() + 9, line.size() - shrink}};
  for (const Case& c : cases) {
    const auto shown = redact_excerpt(line, c.offset);
    EXPECT_EQ(shown.text, "id = \"[REDACTED]\" x");
    EXPECT_EQ(shown.offset, c.shown) << c.offset;
  }
  const auto clean = redact_excerpt("x = = 1", 4);
  EXPECT_EQ(clean.text, "x = = 1");
  EXPECT_EQ(clean.offset, 4u);
}

}  // namespace
