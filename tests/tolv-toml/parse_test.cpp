/*
 * Checks the TOML front end: a scan that refuses nesting deeper than 128 levels, and a parse that
 * reports faults with line, column, excerpt and caret. Key segments, arrays and inline tables add
 * to one depth. Fixed documents sit at the bound and one level past it, while a seeded generator
 * returns random documents together with their true depth, which the scan must judge exactly.
 * Further cases check that secrets are masked in messages.
 */
#include "tolv/toml/parse.hpp"
#include "tolv/toml/value_kind.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

using tolv::toml::find_deep_nesting;
using tolv::toml::kMaxNesting;

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// "a.a.….a" of `segments` segments.
std::string dotted(std::size_t segments) {
  // Needs at least one segment, since the subtraction is unsigned. Segment n starts at byte 2 * (n
  // - 1): in "a.a.a" the third is at 4.
  return "a" + repeat(".a", segments - 1);
}

std::string nested_arrays(std::size_t levels) {
  return repeat("[", levels) + "1" + repeat("]", levels);
}

std::string nested_inline_tables(std::size_t levels) {
  return repeat("{ b = ", levels) + "1" + repeat(" }", levels);
}

struct DepthCase {
  const char* name;
  // A document nesting exactly `depth` levels deep.
  std::string (*document)(std::size_t depth);
  // The byte where a document one level deeper passes the bound.
  std::size_t (*refused_at)(std::size_t depth);
  // The start of the expected description; both header forms report "table header".
  const char* what;
};

// At depth 129 the refused segment of a dotted key starts at byte 2 * 128 = 256, and the brackets
// of the two headers move it to 257 and 258. For arrays, "a = " takes 4 bytes and the key one
// level, so the 128th bracket, at 4 + 127 = 131, is the one refused.
const DepthCase kDepthCases[] = {
    {"dotted key", [](std::size_t d) { return dotted(d) + " = 1\n"; },
     [](std::size_t d) { return 2 * (d - 1); }, "dotted key"},
    {"table header", [](std::size_t d) { return "[" + dotted(d) + "]\nx = 1\n"; },
     [](std::size_t d) { return 1 + 2 * (d - 1); }, "table header"},
    {"array of tables header", [](std::size_t d) { return "[[" + dotted(d) + "]]\nx = 1\n"; },
     [](std::size_t d) { return 2 + 2 * (d - 1); }, "table header"},
    // The key counts as one level.
    {"arrays", [](std::size_t d) { return "a = " + nested_arrays(d - 1) + "\n"; },
     [](std::size_t d) { return 4 + (d - 2); }, "array"},
};

TEST(FindDeepNesting, AcceptsTheBoundAndRefusesOneLevelMore) {
  for (const DepthCase& c : kDepthCases) {
    SCOPED_TRACE(c.name);
    const std::string at_bound = c.document(kMaxNesting);
    EXPECT_EQ(find_deep_nesting(at_bound), std::nullopt);
    auto parsed = tolv::toml::parse(at_bound);
    // The message is streamed only when the check fails, so error() is not called on a parsed
    // document.
    EXPECT_TRUE(parsed.has_value()) << parsed.error().message;

    const std::string deeper = c.document(kMaxNesting + 1);
    auto refused = find_deep_nesting(deeper);
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->line, 1u);
    // refused_at counts bytes from 0 and columns count from 1.
    EXPECT_EQ(refused->column, c.refused_at(kMaxNesting + 1) + 1);
    EXPECT_EQ(refused->description, std::string(c.what) + " nests deeper than 128 levels");
    EXPECT_FALSE(tolv::toml::parse(deeper).has_value());
  }
}

TEST(FindDeepNesting, InlineTableKeysCountTheirSegments) {
  // Each "{ b = " adds the brace and the key's segment: a, then 63 pairs, is 127 deep;
  // one more brace reaches 128, and a key inside it passes the bound.
  const std::string base = "a = " + repeat("{ b = ", 63);
  EXPECT_EQ(find_deep_nesting(base + "{}" + repeat(" }", 63)), std::nullopt);
  auto refused = find_deep_nesting(base + "{ c = 1 }" + repeat(" }", 63));
  ASSERT_TRUE(refused.has_value());
  // "{ " puts the key two bytes after the base, which is column size + 3.
  EXPECT_EQ(refused->column, base.size() + 3);
  EXPECT_EQ(refused->description, "dotted key nests deeper than 128 levels");
  // Here each opening adds three levels, the brace, b and c: 1 + 42 * 3 = 127. The next brace is
  // level 128 and d is 129.
  refused = find_deep_nesting("a = " + repeat("{ b.c = ", 42) + "{ d = 1 }" + repeat("}", 42));
  ASSERT_TRUE(refused.has_value());
}

TEST(Parse, RefusesThirtyTwoThousandLevelsWithoutCrashing) {
  const std::size_t kDeep = 32000;
  // The "[{b=" text is left open as well, so the depth must be reported ahead of any syntax error.
  const std::string documents[] = {
      "[other]\nx = 1\n\nquorvel." + dotted(kDeep - 1) + " = 1\n",
      "[" + dotted(kDeep) + "]\n",
      "[[" + dotted(kDeep) + "]]\n",
      "a = " + nested_arrays(kDeep) + "\n",
      "a = " + nested_inline_tables(kDeep) + "\n",
      "a = " + repeat("[{b=", kDeep / 2) + "\n",
      // Unterminated: toml++ would recurse before it saw the missing "= 1".
      "quorvel." + dotted(kDeep - 1),
  };
  for (const std::string& text : documents) {
    auto parsed = tolv::toml::parse(text);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_NE(parsed.error().description.find("nests deeper than 128 levels"), std::string::npos);
  }
  auto parsed = tolv::toml::parse(documents[0]);
  EXPECT_EQ(parsed.error().line, 4u);
  // "quorvel." fills 8 bytes and is level 1, so level 129 is the 128th "a", at byte 8 + 2 * 127 of
  // its line.
  EXPECT_EQ(parsed.error().column, 8u + 2 * 127 + 1);
}

TEST(FindDeepNesting, IgnoresBracketsDotsAndBracesInStringsAndComments) {
  // 300 openers of each kind are far past the bound, so counting one such string or comment as
  // structure would refuse the text.
  const std::string deep_brackets = repeat("[{.", 300);
  // The tricky endings are the quotes. In the """ text the backslash escapes the first of three
  // quotes, so the string runs on over the second batch of brackets. In the ''' text four quotes
  // end the string: the first is content and the last three close it.
  const std::string texts[] = {
      "a = \"" + deep_brackets + "\"\n",
      "a = '" + deep_brackets + "'\n",
      "a = \"\"\"\n" + deep_brackets + "\n\\\"\"\"\n" + deep_brackets + "\"\"\"\n",
      "a = '''\n" + deep_brackets + "\n" + deep_brackets + "''''\n",
      "# " + deep_brackets + "\n",
      "a = 1 # " + deep_brackets + "\n",
      "\"" + deep_brackets + "\" = 1\n",
      "['" + deep_brackets + "']\n",
      "a = [ # " + deep_brackets + "\n  \"" + deep_brackets + "\",\n]\n",
      "a = \"\\\"" + deep_brackets + "\"\n",
  };
  for (const std::string& text : texts) {
    EXPECT_EQ(find_deep_nesting(text), std::nullopt) << text.substr(0, 40);
    // Shows that the texts are valid TOML, so the scan was not merely passing over broken input.
    auto parsed = tolv::toml::parse(text);
    EXPECT_TRUE(parsed.has_value()) << parsed.error().message;
  }
}

TEST(Parse, ReadsAnOrdinaryDocument) {
  auto parsed = tolv::toml::parse(
      "title = \"x.y [z]\"\n"
      "when = 1979-05-27 07:32:00\n"
      "pi = 3.14\n"
      "[server . \"a.b\"]\n"
      "ports = [ 8000,\n  8001, ]\n"
      "point = { x = 1, y.z = [2, 3] }\n"
      "[[products]]\n"
      "name = 'Hammer'\n");
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
  const toml::table& root = *parsed;
  // The quoted "a.b" is a single segment although it holds a dot, while the bare y.z makes two
  // tables.
  EXPECT_EQ(root["server"]["a.b"]["point"]["y"]["z"][1].value<int>(), 3);
  EXPECT_EQ(root["products"][0]["name"].value<std::string>(), "Hammer");
}

TEST(Parse, ErrorsShowPositionLineAndCaret) {
  auto reader_error = tolv::toml::parse("[probe]\nflag = true\nlabel = \"\xc3\xa9\" oops\n");
  ASSERT_FALSE(reader_error.has_value());
  // Columns count characters, not bytes: the two-byte é is one column, which puts the "o" at 13
  // instead of 14.
  EXPECT_EQ(reader_error.error().message,
            "line 3, column 13: Error while parsing key-value pair: expected a comment or "
            "whitespace, saw 'o'\n"
            " 3 | label = \"\xc3\xa9\" oops\n"
            "   |             ^");

  auto deep = tolv::toml::parse("x = 1\n\t\xc3\xa9 = " + nested_arrays(200) + "\r\n");
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().line, 2u);
  // The first bracket is in column 6, after the tab, é and " = ". The key is level 1, so the 128th
  // bracket, 127 columns on, is refused.
  EXPECT_EQ(deep.error().column, 6u + 127);
  EXPECT_EQ(deep.error().message.substr(0, deep.error().message.find('\n')),
            "line 2, column 133: array nests deeper than 128 levels");
  // The tab is repeated in the caret's line so that both lines align at any tab width; 131 spaces
  // then cover columns 2 to 132.
  EXPECT_EQ(deep.error().message.substr(deep.error().message.rfind('\n')),
            "\n   | \t" + std::string(131, ' ') + "^");
}

// The line under an error can be any file's (a configuration file may link anywhere):
// its secrets are masked, and the caret still points at the same text.
TEST(Parse, ErrorExcerptsAreRedactedAndTheCaretFollows) {
  const std::string key = "AKIA" + std::string(16, 'Q');
  struct Case {
    std::string text;
    std::string shown;      // the line as shown
    std::size_t caret = 0;  // the caret's place in it
  };
  // Caret places count from 0. The 20-character key shrinks to the 10 of "[REDACTED]", taking the
  // fault from 29 to 19. In the URL the 5 characters of "me:pw" grow to 10, taking it from 27 to
  // 32.
  const Case cases[] = {
      // The fault after the secret: the caret moves left with the text it points at.
      {"aws = \"" + key + "\" oops\n", "aws = \"[REDACTED]\" oops", 19},
      {"x = \"https://me:pw@host/x\" y\n", "x = \"https://[REDACTED]@host/x\" y", 32},
      // The fault before it: the caret stays.
      {"= 1 token=" + key + "\n", "= 1 token=[REDACTED]", 0},
  };
  for (const Case& c : cases) {
    auto parsed = tolv::toml::parse(c.text);
    ASSERT_FALSE(parsed.has_value()) << c.text;
    const std::string& message = parsed.error().message;
    EXPECT_EQ(message.substr(message.find('\n') + 1), " 1 | " + c.shown + "\n   | " + std::string(c.caret, ' ') + "^")
        << message;
    // Searches the whole message, including the first line, which the comparison above skips.
    EXPECT_EQ(message.find(key), std::string::npos) << message;
  }
}

// Values quoted back in a reader's message are masked like excerpts.
TEST(FoundText, QuotedValuesAreRedacted) {
  auto root = tolv::toml::parse("a = \"ghp_" + std::string(30, 'x') + "\"\n");
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(tolv::toml::found_text(*root->get("a"), tolv::toml::DateTimeAs::Text), "string \"[REDACTED]\"");
  const std::string_view variants[] = {"warn", "error"};
  EXPECT_EQ(tolv::toml::unknown_variant("password=hunter2", variants),
            "unknown variant `password=[REDACTED]`, expected `warn` or `error`");
}

// Random documents of known depth: keys of several segments (bare and quoted), arrays,
// inline tables, strings full of brackets, comments and line breaks inside arrays.
class DocumentGenerator {
 public:
  // Equal seeds repeat the same documents with one standard library; another may map the engine's
  // numbers to other picks.
  explicit DocumentGenerator(unsigned seed) : random_(seed) {}

  // A document and the deepest nesting it holds.
  std::pair<std::string, std::size_t> document() {
    budget_ = 300;
    std::string out;
    std::size_t deepest = 0;
    const int lines = pick(1, 4);
    for (int l = 0; l < lines; ++l) {
      if (pick(0, 3) == 0) {
        std::size_t segments = 0;
        const bool array_of_tables = pick(0, 1) == 1;
        out += array_of_tables ? "[[" : "[ ";
        out += key(segments);
        out += array_of_tables ? "]]" : " ]";
        out += pick(0, 1) ? "  # [[[ {{{\n" : "\n";
        // Recorded here because value() sees only the keys that have values.
        deepest = std::max(deepest, segments);
      }
      // Starts from zero again: a key below a header is not charged for the header's segments.
      std::size_t segments = 0;
      out += key(segments);
      out += " = ";
      out += value(segments, deepest);
      out += pick(0, 2) == 0 ? " # ]]] }}} ...\n" : "\n";
    }
    return {out, deepest};
  }

 private:
  int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

  // Every name is new, so that no key is defined twice.
  std::string name() {
    // The number keeps names distinct, and the dots and brackets in the quoted forms must still
    // count as one segment.
    const std::string n = std::to_string(++names_);
    switch (pick(0, 3)) {
      case 0: return "\"q.[{" + n + "\"";
      case 1: return "'l.]}" + n + "'";
      default: return "k" + n;
    }
  }

  // A dotted key of 1 to 3 (sometimes up to 80) segments; adds them to `depth`.
  std::string key(std::size_t& depth) {
    // One key in ten draws from 1 to 80 segments. A single key therefore stays under 128, and
    // passing the bound takes nested values.
    const int segments = pick(0, 9) == 0 ? pick(1, 80) : pick(1, 3);
    std::string out;
    for (int s = 0; s < segments; ++s) {
      if (s > 0) out += pick(0, 1) ? "." : " . ";
      out += name();
    }
    // Adds instead of assigning, because a caller inside an inline table brings the enclosing
    // levels along.
    depth += static_cast<std::size_t>(segments);
    return out;
  }

  std::string value(std::size_t depth, std::size_t& deepest) {
    deepest = std::max(deepest, depth);
    // Deep chains come often enough to cross the bound on both sides.
    const int kind = depth > 200 || --budget_ <= 0 ? 0 : pick(0, 5);
    // Past depth 200, or with the budget spent, kind is 0 and the scalar ends the recursion.
    // Otherwise one draw in six gives a scalar, two an array and three an inline table.
    switch (kind) {
      case 0: {
        static const char* kScalars[] = {"1", "-2.5e3", "true", "1979-05-27 07:32:00Z",
                                         "\"[{\\\"}]\"", "'[[.'", "\"\"\"\n]]\n}}\"\"\"",
                                         "'''[{'''"};
        // The upper bound must follow the table, which has eight entries.
        return kScalars[pick(0, 7)];
      }
      case 1: case 2: {
        std::string out = "[";
        const int items = pick(0, 3);
        for (int i = 0; i < items; ++i) {
          if (pick(0, 2) == 0) out += " # [{\n";
          out += value(depth + 1, deepest);
          out += pick(0, 1) ? ",\n" : ", ";
        }
        // An empty array makes no inner call, so its own level is recorded here.
        deepest = std::max(deepest, depth + 1);
        return out + "]";
      }
      default: {
        std::string out = "{";
        const int pairs = pick(0, 2);
        for (int p = 0; p < pairs; ++p) {
          // Commas go between pairs only: TOML 1.0 allows a trailing comma in arrays but not in
          // inline tables.
          if (p > 0) out += ",";
          // The brace is one level and key() adds the segments: from depth 1, "{ b.c = " gives 1 +
          // 1 + 2 = 4.
          std::size_t key_depth = depth + 1;
          out += " " + key(key_depth) + " = ";
          out += value(key_depth, deepest);
        }
        deepest = std::max(deepest, depth + 1);
        return out + " }";
      }
    }
  }

  std::mt19937 random_;
  // Not reset by document(), so names stay new for the generator's whole life.
  int names_ = 0;
  // Values left to the document, so that its size stays small.
  int budget_ = 0;
};

TEST(FindDeepNesting, RefusesExactlyTheRandomDocumentsPastTheBound) {
  int refused = 0;
  int accepted = 0;
  for (unsigned seed = 0; seed < 600; ++seed) {
    DocumentGenerator generator(seed);
    auto [text, depth] = generator.document();
    SCOPED_TRACE(text);
    auto found = find_deep_nesting(text);
    // Checks both directions: a refusal at or below the bound fails just like a miss above it.
    EXPECT_EQ(found.has_value(), depth > kMaxNesting) << "depth " << depth;
    if (depth > kMaxNesting) {
      ++refused;
      continue;
    }
    ++accepted;
    auto parsed = tolv::toml::parse(text);
    EXPECT_TRUE(parsed.has_value()) << parsed.error().message;
  }
  // These floors keep the test from passing on documents that nearly all fall on one side of the
  // bound; the two counts add up to 600.
  EXPECT_GT(refused, 50);
  EXPECT_GT(accepted, 300);
}

}  // namespace
