/*
 * Checks the view that binding takes of parsed model files: how declarations from several files
 * merge into entities, which clauses survive, and how clause ids are numbered. The main test
 * renders each view as lines of text with describe() and compares them with a table of cases.
 * Entities come out in key order, not in the order of declaration, and the expected lines rely on
 * that. Further tests cover the log, bind comments and proof levels.
 */
#include "quorvel/bind/model.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tolv/log/receiver.hpp"

namespace quorvel::bind {
namespace {

// These 15 bytes stand before each model text, so the spans in the expected lines start at 15 and
// not at 0.
const std::string kHeader = "quorvel = \"2\";\n";

model::ModelFiles model_files(const std::map<std::string, std::string>& files, std::vector<std::string> roots) {
  model::ModelFiles out;
  for (const auto& [path, text] : files) out.files.emplace(path, kHeader + text);
  return std::move(out).with_roots(std::move(roots));
}

std::string span_text(ByteSpan span) { return std::to_string(span.start) + ".." + std::to_string(span.end); }

// One line per entity, then one per clause, indented.
std::vector<std::string> describe(const BindingModel& view) {
  std::vector<std::string> out;
  // An optional field adds a word only when it is set, so comparing whole lines also proves that
  // the other fields are absent.
  for (const auto& [key, e] : view.entities) {
    std::string line = key + " " + e.file + " " + span_text(e.span) + " " + std::string(model::keyword_of(e.kind));
    // A flow can have ends with one side unresolved; that side prints as "-".
    if (e.ends) {
      line += " ends=" + e.ends->producer.value_or("-") + "," + e.ends->consumer.value_or("-");
    }
    if (e.contract) line += " contract=" + *e.contract;
    if (e.compat) line += " compat=" + *e.compat;
    if (e.proof_level) line += " proof=" + std::to_string(*e.proof_level);
    if (e.external) line += " external";
    if (e.assumed) line += " assumed";
    if (e.infer) line += " infer";
    out.push_back(line);
    for (const BindingClause& c : e.clauses) {
      std::string clause = "  " + c.id + " " + c.file + " " + std::string(role_word(c.role));
      if (c.selector) clause += " sel=" + c.selector->fmt();
      if (c.text) clause += " text=" + *c.text;
      out.push_back(clause);
    }
  }
  return out;
}

// Where `needle` starts in a model file's text (after the header), and where its item
// ends: the "}" that closes it.
ByteSpan item_span(const std::string& text, const std::string& needle) {
  const std::size_t start = kHeader.size() + text.find(needle);
  const std::size_t close = kHeader.size() + text.find('}', text.find(needle));
  return ByteSpan{start, close + 1};
}

struct ViewCase {
  std::string name;
  std::map<std::string, std::string> files;
  std::vector<std::string> roots;
  std::vector<std::string> expected;
};

TEST(ModelViewForBinding, EdgeCasesOfTheView) {
  const std::string first = "node a { owns \"x/**\"; }\n";
  const std::string second = "node a { kind external; owns \"y/**\"; shape \"z\"; }\n";
  // The include is resolved against the including file's directory, so "ext.qvrl" in d/model.qvrl
  // loads d/ext.qvrl.
  const std::string base = "include \"ext.qvrl\";\nnode n { owns \"a\"; shape \"s\"; owns \"b\"; }\n";
  // Clause ids count per entity and role, across files: owns[0], shape[0], owns[1]. A clause that
  // fails to parse takes no number, so the evidence after a bad "[" is evidence[1]. Later clauses
  // can overwrite earlier ones: "proof tested" clears the level from L2, and a versioning clause
  // without compat clears it. A second flow head replaces both ends, so an unknown name there
  // gives "-" and not the older node/b. A contract clause that names a node or nothing known is
  // ignored instead.
  const std::vector<ViewCase> cases = {
      {"two models merge; the first file, span and kind stay",
       {{"a.qvrl", first}, {"b.qvrl", second}},
       {"a.qvrl", "b.qvrl"},
       {"node/a a.qvrl " + span_text(item_span(first, "node a")) + " node external",
        "  node/a/owns[0] a.qvrl owns sel=\"x/**\"", "  node/a/owns[1] b.qvrl owns sel=\"y/**\"",
        "  node/a/shape[0] b.qvrl shape sel=\"z\""}},
      {"extend numbers after the entity's clauses, in the extending file",
       {{"d/model.qvrl", base}, {"d/ext.qvrl", "extend node n { owns \"c\"; attr infer; }\n"}},
       {"d/model.qvrl"},
       {"node/n d/model.qvrl " + span_text(item_span(base, "node n")) + " node infer",
        "  node/n/owns[0] d/model.qvrl owns sel=\"a\"", "  node/n/shape[0] d/model.qvrl shape sel=\"s\"",
        "  node/n/owns[1] d/model.qvrl owns sel=\"b\"", "  node/n/owns[2] d/ext.qvrl owns sel=\"c\""}},
      {"proof levels",
       {{"m.qvrl", "claim c3 { proof L3; }\nclaim big { proof L256; }\nclaim huge { proof L99999999999; }\n"
                   "claim x { proof X3; }\nclaim l { proof L; }\nclaim later { proof L2; proof tested; assumed; }\n"}},
       {"m.qvrl"},
       {"claim/big m.qvrl 38..63 claim", "claim/c3 m.qvrl 15..37 claim proof=3", "claim/huge m.qvrl 64..98 claim",
        "claim/l m.qvrl 121..141 claim", "claim/later m.qvrl 142..190 claim assumed", "claim/x m.qvrl 99..120 claim"}},
      {"a flow producer naming a contract is absent; each flow head replaces the ends",
       {{"a.qvrl", "node b { }\ncontract k { }\nflow f : k -> b { contract k; }\nflow g : b -> b { }\n"},
        {"b.qvrl", "node c { }\nflow g : c -> nothere { }\n"}},
       {"a.qvrl", "b.qvrl"},
       {"contract/k a.qvrl 26..40 contract", "flow/f a.qvrl 41..72 flow ends=-,node/b contract=contract/k",
        "flow/g a.qvrl 73..92 flow ends=node/c,-", "node/b a.qvrl 15..25 node", "node/c b.qvrl 15..25 node"}},
      {"compat is read from a bare word only, and a later versioning clause clears it",
       {{"m.qvrl", "contract set { versioning compat=backward; }\n"
                   "contract cleared { versioning compat=backward; versioning scheme=semver; }\n"
                   "contract quoted { versioning compat=\"backward\"; }\n"}},
       {"m.qvrl"},
       {"contract/cleared m.qvrl 60..134 contract", "contract/quoted m.qvrl 135..184 contract",
        "contract/set m.qvrl 15..59 contract compat=backward"}},
      {"evidence ref keeps its text, a bad evidence tests clause adds nothing; ref is a text",
       {{"m.qvrl", "claim c { evidence ref \"rust:a::b\"; evidence tests \"[\"; evidence tests \"t/**\"; }\n"
                   "vmodel v { ref \"doc.md#x\"; runnable \"bin/*\"; }\n"}},
       {"m.qvrl"},
       {"claim/c m.qvrl 15..95 claim", "  claim/c/evidence[0] m.qvrl evidence text=rust:a::b",
        "  claim/c/evidence[1] m.qvrl evidence sel=\"t/**\"", "vmodel/v m.qvrl 96..142 vmodel",
        "  vmodel/v/ref[0] m.qvrl ref text=doc.md#x", "  vmodel/v/runnable[0] m.qvrl runnable sel=\"bin/*\""}},
      {"a contract clause naming no contract leaves the contract as it was",
       {{"m.qvrl", "contract k { }\nnode n { contract k; contract n; contract gone; }\n"}},
       {"m.qvrl"},
       {"contract/k m.qvrl 15..29 contract", "node/n m.qvrl 30..79 node contract=contract/k"}},
  };
  for (const ViewCase& c : cases) {
    SCOPED_TRACE(c.name);
    const BindingModel view = model_view_for_binding(model_files(c.files, c.roots));
    EXPECT_EQ(describe(view), c.expected);
  }
}

TEST(ModelViewForBinding, ABadSelectorLogsItsSkipAndAnEmptyModelLogsZeroEntities) {
  {
    // This capture needs debug to see the skipped clause. The block ends it before the second
    // capture starts, which takes only info and so shows that the load line is logged at that
    // level even for an empty model.
    tolv::log::LogCapture capture("debug");
    const BindingModel view =
        model_view_for_binding(model_files({{"m.qvrl", "claim c { evidence tests \"[\"; }\n"}}, {"m.qvrl"}));
    ASSERT_EQ(view.entities.size(), 1u);
    // A bad selector costs only its clause; the entity itself stays in the view.
    EXPECT_TRUE(view.entities.begin()->second.clauses.empty());
    EXPECT_TRUE(capture.contains(
        "quorvel_bind::model: selector did not parse; clause skipped entity=\"claim/c\" role=\"evidence\""))
        << capture.text();
    EXPECT_TRUE(capture.contains("model loaded for binding entities=1 explicit=0")) << capture.text();
  }
  tolv::log::LogCapture capture("info");
  const BindingModel empty = model_view_for_binding(model_files({{"m.qvrl", "include \"none.qvrl\";\n"}}, {"m.qvrl"}));
  EXPECT_TRUE(empty.entities.empty());
  EXPECT_TRUE(capture.contains("quorvel_bind::model: model loaded for binding entities=0 explicit=0")) << capture.text();
}

TEST(ModelViewForBinding, BindsOfModelCommentsAreCollectedModelByModel) {
  // The roots are given as b, then a, and the binds follow that order and not the order of paths.
  // A comment before a node is attached to that node, as node/b shows.
  const BindingModel view = model_view_for_binding(model_files(
      {{"a.qvrl", "// quorvel:binds src/a.rs::f\nnode a { }\n"}, {"b.qvrl", "// quorvel:binds src/b.rs\nnode b { }\n"}},
      {"b.qvrl", "a.qvrl"}));
  ASSERT_EQ(view.binds.size(), 2u);
  EXPECT_EQ(view.binds[0].target, "src/b.rs");
  EXPECT_EQ(view.binds[0].attachment_key, "node/b");
  EXPECT_EQ(view.binds[1].target, "src/a.rs::f");
  EXPECT_EQ(view.binds[1].file, "a.qvrl");
}

TEST(ParseProofLevel, OnlyLAndAnUnsigned8BitNumber) {
  // One plus sign and leading zeros are accepted, so "L+7" and "L007" both give 7. Anything above
  // 255 gives no value and does not wrap round, so "L256" is not level 0. The letter is
  // case-sensitive, and text after the digits rejects the whole word.
  const std::vector<std::pair<std::string, std::optional<std::uint8_t>>> cases = {
      {"L3", 3},           {"L+7", 7},          {"L0", 0},          {"L255", 255},     {"L007", 7},
      {"L", std::nullopt}, {"L-1", std::nullopt}, {"L256", std::nullopt}, {"X3", std::nullopt},
      {"L+", std::nullopt}, {"L++1", std::nullopt}, {"l3", std::nullopt},  {"L3a", std::nullopt},
      {"L99999999999999999999999", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& [text, level] : cases) EXPECT_EQ(parse_proof_level(text), level) << text;
}

}  // namespace
}  // namespace quorvel::bind
