/*
 * Checks how directives such as quorvel:binds are read out of a model's comments and which of them
 * are refused. The parser collects the comments and check_model_directives turns them into records
 * holding namespace, verb, arguments and an optional problem. One test flattens the records to
 * strings and compares them, in order, with a table; the other cuts their byte spans out of the
 * source text.
 */
#include "quorvel/model/directive.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorvel/model/parse.hpp"

namespace quorvel::model {
namespace {

// The version line in front gives the parser a valid header, so a case holds nothing but its
// comment.
std::vector<ModelDirective> scan(const std::string& comments) {
  const ParsedFile file = parse_model_file("m.qvrl", "quorvel = \"2\";\n" + comments);
  return check_model_directives(file.comments);
}

struct Case {
  std::string comment;
  // "ns:verb|args|RULE message", one per directive; RULE empty when accepted.
  std::vector<std::string> expected;
};

// An accepted directive ends in a bare bar, as in quorvel:binds|node/api|, so a problem that
// appears or vanishes changes the string.
std::string describe(const ModelDirective& d) {
  return d.ns + ":" + d.verb + "|" + d.args + "|" +
         (d.problem ? d.problem->rule + " " + d.problem->message : "");
}

TEST(CheckModelDirectives, Cases) {
  const std::string ulid = "01ARZ3NDEKTSV4RRFFQ69G5FAV";
  // Same 26 characters in lower case: its refusal below shows that letter case counts, not length
  // alone.
  std::string lower_ulid = ulid;
  for (char& c : lower_ulid) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Begins with the closing backtick because the directive's name is put in front of it.
  const std::string refused =
      "` is not accepted in a .qvrl comment; use the clause form (qvrl-spec 7 and 8.2)";
  // Three slashes yield nothing, while two or four are read. Namespaces are matched with case, and
  // unknown ones count as prose. The verb 9lives passes the spelling check and fails as unknown,
  // whereas Pure already fails on spelling. The last case trims a no-break space and an
  // ideographic space.
  std::vector<Case> cases = {
      {"/// quorvel:binds node/api", {}},
      {"//// quorvel:binds node/api", {"quorvel:binds|node/api|"}},
      {"//quorvel:binds node/api", {"quorvel:binds|node/api|"}},
      {"// see: the notes", {}},
      {"// Quorvel:binds x", {}},
      {"// vesko:pure", {}},
      {"// no colon at all", {}},
      {"// quorvel:", {"quorvel:||PARSE001 `quorvel:` is missing a verb"}},
      {"// quorvel: binds x", {"quorvel:|binds x|PARSE001 `quorvel:` is missing a verb"}},
      {"// nerl:Pure",
       {"nerl:Pure||PARSE001 malformed verb `Pure`; expected lowercase letters, digits, `_` and `-`"}},
      {"// nerl:accept MDL005", {"nerl:accept|MDL005|MDL013 `nerl:accept" + refused}},
      {"// quorvel:owns x", {"quorvel:owns|x|DSL001 unknown directive `quorvel:owns`"}},
      {"// nerl:until 2025-01-01", {"nerl:until|2025-01-01|"}},
      {"// nerl:9lives x", {"nerl:9lives|x|DSL001 unknown directive `nerl:9lives`"}},
      {"// quorvel:binds", {"quorvel:binds||PARSE001 `quorvel:binds` needs an argument"}},
      {"// quorvel:binds   ", {"quorvel:binds||PARSE001 `quorvel:binds` needs an argument"}},
      {"// nerl:tests", {"nerl:tests||PARSE001 `nerl:tests` needs an argument"}},
      {"// nerl:todo", {"nerl:todo||PARSE001 `nerl:todo` needs a ticket id"}},
      {"// nerl:ticket T-12",
       {"nerl:ticket|T-12|DSL002 `nerl:ticket` carries abbreviated ticket id `T-12`; only full "
        "ULIDs persist"}},
      {"// nerl:ticket " + ulid, {"nerl:ticket|" + ulid + "|"}},
      {"// nerl:ticket " + lower_ulid,
       {"nerl:ticket|" + lower_ulid + "|DSL002 `nerl:ticket` carries abbreviated ticket id `" +
        lower_ulid + "`; only full ULIDs persist"}},
      {"// nerl:ticket hello", {"nerl:ticket|hello|PARSE001 `nerl:ticket`: `hello` is not a ticket id"}},
      {"/*\n * quorvel:binds node/api\n * nerl:pure */",
       {"quorvel:binds|node/api|", "nerl:pure||"}},
      {"/* quorvel:binds node/api */", {"quorvel:binds|node/api|"}},
      {"//\xc2\xa0quorvel:binds x\xe3\x80\x80", {"quorvel:binds|x|"}},
  };
  for (const char* verb : {"accept", "defer", "hotfix", "effect", "node", "channel", "boundary"}) {
    cases.push_back({std::string("// quorvel:") + verb + " a",
                     {std::string("quorvel:") + verb + "|a|MDL013 `quorvel:" + verb + refused}});
  }
  cases.push_back({"// nerl:defer a", {"nerl:defer|a|MDL013 `nerl:defer" + refused}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.comment);
    std::vector<std::string> got;
    // The added newline ends a line comment; block comments end by themselves.
    for (const ModelDirective& d : scan(c.comment + "\n")) got.push_back(describe(d));
    EXPECT_EQ(got, c.expected);
  }
}

TEST(CheckModelDirectives, SpansAreTheTrimmedSegments) {
  const std::string header = "quorvel = \"2\";\n";
  // Spans count from the start of the file: the header is 15 bytes, then two slashes and two
  // blanks, so the first directive covers bytes 19 to 34.
  const std::string text = header + "//  quorvel:binds a  \n/*\n * quorvel:binds b\n * nerl:pure */\n";
  const ParsedFile file = parse_model_file("m.qvrl", text);
  const auto directives = check_model_directives(file.comments);
  ASSERT_EQ(directives.size(), 3u);
  const auto at = [&](const ModelDirective& d) {
    return text.substr(d.span.start, d.span.end - d.span.start);
  };
  EXPECT_EQ(at(directives[0]), "quorvel:binds a");
  EXPECT_EQ(at(directives[1]), "quorvel:binds b");
  EXPECT_EQ(at(directives[2]), "nerl:pure");
  // Both directives come from one block comment, so they share its index in the comment list.
  EXPECT_EQ(directives[1].comment, directives[2].comment);
  EXPECT_EQ(directives[0].comment, 0u);
  EXPECT_TRUE(check_model_directives({}).empty());
}

}  // namespace
}  // namespace quorvel::model
