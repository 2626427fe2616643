/*
 * Tests is_compact_dump, which decides from the text alone whether a JSON document is exactly what
 * the serializer would print. A fixed table covers the accepted form and its near misses, a second
 * test covers the nesting limit, and a third compares the check with nlohmann::json on random
 * values. The local dump function is the reference in the first and third tests: whatever the
 * check accepts must parse and print back to the same bytes.
 */
#include "tolv/diagnostics/compact_json.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using tolv::diagnostics::is_compact_dump;

std::string dump(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The integer rows sit on the edges of 64 bits: 2^64-1 and -2^63 pass, and one step beyond either
// fails, since the parser would turn such a number into a double. In the row with escaped keys,
// tab (0x09) sorts before line feed (0x0a), although the letter n sorts before t.
TEST(CompactJson, AcceptsExactlyTheSerializersForm) {
  struct Case {
    std::string text;
    bool compact;
  } cases[] = {
      {R"({"a":[1,-2,true,false,null,{}],"b":{"c":[]}})", true},
      {R"(["\"\\\b\f\n\r\t\u0001\u001f/é"])", true},
      {"[\"\x7f\"]", true},
      {"[18446744073709551615,-9223372036854775808,0]", true},
      {R"({"a":1, "b":2})", false},          // a blank
      {"[1]\n", false},                       // a line feed after the value
      {R"({"b":1,"a":2})", false},           // keys out of order
      {R"({"a":1,"a":2})", false},           // a repeated key
      {R"({"\n":1,"\t":2})", false},         // order of the decoded keys, not the escapes
      {R"(["\u0041"])", false},              // an escape the serializer never writes
      {R"(["\u000a"])", false},              // a control byte with a short escape
      {R"(["\u001F"])", false},              // upper-case hex
      {R"(["\/"])", false},
      {"[\"\x01\"]", false},                  // a raw control byte
      {"[\"\xc3\"]", false},                  // cut UTF-8
      {"[\"\xed\xa0\x80\"]", false},          // a surrogate in UTF-8
      {"[01]", false},
      {"[-0]", false},
      {"[1.5]", false},
      {"[1e3]", false},
      {"[18446744073709551616]", false},
      {"[-9223372036854775809]", false},
      {"[tru]", false},
      {"[1,]", false},
      {"{\"a\"}", false},
      {"", false},
      {"[1]]", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_compact_dump(c.text, 16), c.compact) << c.text;
    // Accepted rows are also checked against the real serializer, so a wrong true in the table
    // cannot go unnoticed.
    if (c.compact) {
      EXPECT_EQ(dump(nlohmann::json::parse(c.text)), c.text) << c.text;
    }
  }
}

TEST(CompactJson, BoundsNestingWithoutRecursing) {
  const std::string sixteen = std::string(16, '[') + std::string(16, ']');
  EXPECT_TRUE(is_compact_dump(sixteen, 16));
  EXPECT_FALSE(is_compact_dump("[" + sixteen + "]", 16));
  // The 65536 brackets stay far below the limit of 2^30, so the refusal comes from the missing
  // closing brackets and not from the depth.
  EXPECT_FALSE(is_compact_dump(std::string(1 << 16, '['), std::size_t{1} << 30));
  const std::string deep = std::string(10000, '[') + std::string(10000, ']');
  // The limit is inclusive: 10000 levels pass a limit of 10000, just as 16 pass 16 above.
  EXPECT_TRUE(is_compact_dump(deep, 10000));
}

// Any text the check accepts prints back to itself; any value prints to a text it accepts.
TEST(CompactJson, AgreesWithTheSerializerOnRandomValuesAndTheirMutations) {
  // A fixed seed makes each run produce the same values, so a failure can be repeated.
  std::mt19937 random(7);
  const std::vector<std::string> pieces = {"a", "b", "\"", "\\", "\n", "\t", "\x01", "\x1f", "\x7f", "/", "\xc3\xa9", "\xe2\x82\xac"};
  const auto text = [&] {
    std::string out;
    for (int n = static_cast<int>(random() % 5); n > 0; --n) out += pieces[random() % pieces.size()];
    return out;
  };
  std::function<nlohmann::json(int)> make = [&](int depth) -> nlohmann::json {
    // Below depth 3 only the four scalar cases can be drawn, so generated containers nest at most
    // four deep, well within the limit of 16 used below.
    switch (depth > 3 ? random() % 4 : random() % 6) {
      case 0: return text();
      // Widened to a signed type before subtracting, so the 32-bit draw spans -2^31 to 2^31-1 and
      // negative numbers occur too.
      case 1: return static_cast<std::int64_t>(random()) - (1LL << 31);
      case 2: return random() % 2 == 0;
      case 3: return nullptr;
      case 4: {
        nlohmann::json out = nlohmann::json::array();
        for (int n = static_cast<int>(random() % 4); n > 0; --n) out.push_back(make(depth + 1));
        return out;
      }
      default: {
        nlohmann::json out = nlohmann::json::object();
        // Equal keys overwrite each other, so an object may end up with fewer members than were
        // drawn, but never with a repeated key.
        for (int n = static_cast<int>(random() % 4); n > 0; --n) out[text()] = make(depth + 1);
        return out;
      }
    }
  };
  for (int i = 0; i < 2000; ++i) {
    const std::string printed = dump(make(0));
    ASSERT_TRUE(is_compact_dump(printed, 16)) << printed;
    std::string mutated = printed;
    // The literal has 16 characters; the modulus of 17 also reaches its terminating NUL, so a raw
    // control byte is among the mutations.
    mutated[random() % mutated.size()] = "{}[]\",:\\ 0-1.eu\n"[random() % 17];
    // Most of the value lies in mutations that still pass, such as one digit changed to another:
    // these must be in the serializer's form too.
    if (!is_compact_dump(mutated, 16)) continue;
    nlohmann::json value;
    ASSERT_NO_THROW(value = nlohmann::json::parse(mutated)) << mutated;
    EXPECT_EQ(dump(value), mutated);
  }
}

}  // namespace
