/*
 * Checks which rules rule_applicability reports as not applicable, and why, for a given model,
 * relation and lock result. The first test passes empty inputs and pins the full reason texts and
 * the log lines. The table test builds models from source text with view_of, lets the case fill in
 * a fresh Relation by hand, and compares rule names alone. No code is walked here, so an owns
 * clause binds nothing unless a case adds the row itself.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "quorvel/bind/lib.hpp"
#include "tolv/log/receiver.hpp"

namespace quorvel::bind {
namespace {

// Puts the version header in front of the text, so a case spells out just its entities and an
// empty text gives a model with none. The one file is also named as the root; the name in both
// places has to match.
BindingModel view_of(const std::string& text) {
  model::ModelFiles files;
  files.files.emplace("m.qvrl", "quorvel = \"2\";\n" + text);
  return model_view_for_binding(std::move(files).with_roots({"m.qvrl"}));
}

LockLoad empty_lock() { return tolv::lock::LockFile{}; }
// A default SymbolEntry is enough, since the cases depend on there being an entry and not on what
// it holds. With it SYS008 leaves the not-applicable list; with empty_lock it stays there.
LockLoad lock_with_symbol() {
  tolv::lock::LockFile lock;
  lock.symbols["src/a.rs::f"] = tolv::lock::SymbolEntry{};
  return lock;
}
// Holds the error side of LockLoad, not an empty lock. The two must stay distinct: an empty lock
// makes SYS008 not applicable, while an unreadable one keeps the rule applicable because nothing
// is known about its symbols.
LockLoad unreadable_lock() { return tolv::base::fail(tolv::lock::LockError::parse("quorvel.lock", "bad")); }

// A std::map iterates in ascending key order, so the expected lists in the table must be written
// in ascending rule order too.
std::vector<std::string> keys_of(const std::map<std::string, std::string>& map) {
  std::vector<std::string> out;
  for (const auto& [key, value] : map) out.push_back(key);
  return out;
}

TEST(RuleApplicability, EightTestsInRuleOrderEachWithItsTextAndEvent) {
  // Opened before the call under test so that the lines logged during it are captured.
  tolv::log::LogCapture capture("info");
  const auto not_applicable = rule_applicability(BindingModel{}, Relation{}, empty_lock());
  // A vector keeps the rules in the order in which the log must show them. The equality check
  // below turns it into a map, where order plays no part.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"SYS001", "the model declares no node, so no file can be unowned"},
      {"SYS002", "no `owns` clause matches an identity and no directive names an owner, so no ownership can tie"},
      {"SYS003", "the model has no operand, directive owner, shape, ref, runnable, producer or consumer clause to "
                 "examine"},
      {"SYS004", "the model has no node owns, contract shape, claim evidence selector or flow to check for code"},
      {"SYS008", "quorvel.lock is absent or records no symbol anchor, so no rename can be paired"},
      {"SYS009", "the model declares no flow whose endpoint node owns code"},
      {"SYS010", "the model declares no claim above proof level L1 that is not assumed"},
      {"SYS011", "the model declares no vmodel ref or runnable clause"},
  };
  EXPECT_EQ(not_applicable, (std::map<std::string, std::string>(expected.begin(), expected.end())));
  // Start of the next search. It moves past each match, so a line for SYS002 that came before the
  // one for SYS001 would not be found. Other log lines in between do no harm.
  std::size_t at = 0;
  for (const auto& [rule, why] : expected) {
    std::string line = "quorvel_bind: rule is not applicable on this model rule=\"" + rule + "\" why=";
    // The reason goes through the log library's own quoting, so the test need not spell out how
    // quotes or special characters are escaped.
    tolv::log::append_quoted(line, why);
    const std::size_t found = capture.text().find(line, at);
    // Stops the test on a miss. Going on would add the line length to npos, which wraps round to a
    // small offset and makes the later searches start near the beginning again.
    ASSERT_NE(found, std::string::npos) << rule << "\n" << capture.text();
    at = found + line.size();
  }
}

// One row of the table. The lock is a factory called when the case runs, the relation callback
// edits an empty Relation in place, and not_applicable is the complete expected list in ascending
// order.
struct ApplicabilityCase {
  std::string name;
  std::string model;
  std::function<LockLoad()> lock;
  std::function<void(Relation&)> relation;
  std::vector<std::string> not_applicable;
};

TEST(RuleApplicability, EdgeCases) {
  // For cases that depend on the model and lock alone: the relation stays as default-constructed.
  const auto none = [](Relation&) {};
  const std::vector<std::string> all = {"SYS001", "SYS002", "SYS003", "SYS004",
                                        "SYS008", "SYS009", "SYS010", "SYS011"};
  // Read a case by what its list lacks. For the flow from q to p, where p owns code, SYS001 is
  // gone because there is a node, SYS004 because there is something to check for code, and SYS009
  // because an endpoint owns code. The external producer case before it still lists SYS009,
  // although its node has an owns clause.
  const std::vector<ApplicabilityCase> cases = {
      {"no entities, no lock", "", empty_lock, none, all},
      {"no entities, a lock with a symbol entry", "", lock_with_symbol, none,
       {"SYS001", "SYS002", "SYS003", "SYS004", "SYS009", "SYS010", "SYS011"}},
      {"no entities, an unreadable lock keeps SYS008", "", unreadable_lock, none,
       {"SYS001", "SYS002", "SYS003", "SYS004", "SYS009", "SYS010", "SYS011"}},
      {"a claim at L2 with an evidence selector", "claim c { proof L2; evidence tests \"t/**\"; }\n", empty_lock,
       none, {"SYS001", "SYS002", "SYS003", "SYS004", "SYS008", "SYS009", "SYS011"}},
      {"the same claim assumed", "claim c { proof L2; assumed; evidence tests \"t/**\"; }\n", empty_lock, none,
       {"SYS001", "SYS002", "SYS003", "SYS008", "SYS009", "SYS010", "SYS011"}},
      {"a claim at L1, or without a level, with an evidence selector counts for SYS004",
       "claim c { proof L1; evidence tests \"t/**\"; }\nclaim d { evidence tests \"t/**\"; }\n", empty_lock, none,
       {"SYS001", "SYS002", "SYS003", "SYS008", "SYS009", "SYS010", "SYS011"}},
      {"a claim whose evidence is a text does not count for SYS004", "claim c { evidence ref \"a.rs::f\"; }\n",
       empty_lock, none, {"SYS001", "SYS002", "SYS003", "SYS004", "SYS008", "SYS009", "SYS010", "SYS011"}},
      {"an external producer endpoint and no consumer endpoint",
       "node p { kind external; owns \"p/**\"; }\nflow f : p -> nothing { }\n", empty_lock, none,
       {"SYS002", "SYS003", "SYS008", "SYS009", "SYS010", "SYS011"}},
      {"an endpoint node that owns code", "node p { owns \"p/**\"; }\nnode q { }\nflow f : q -> p { }\n",
       empty_lock, none, {"SYS002", "SYS003", "SYS008", "SYS010", "SYS011"}},
      {"owns clauses that match nothing", "node a { owns \"nowhere/**\"; }\n", empty_lock, none,
       {"SYS002", "SYS003", "SYS008", "SYS009", "SYS010", "SYS011"}},
      {"an owns row makes SYS002 applicable", "node a { owns \"src/**\"; }\n", empty_lock,
       [](Relation& r) {
         // Stands in for a match of the owns clause. The case before this one has such a clause
         // but no row, and there SYS002 stays not applicable; this row of role Owns is what makes
         // the difference.
         r.rows.push_back(BindingRow{"node/a", "src/a.rs", "", "node/a/owns[0]", std::nullopt,
                                     BindingStatus::Must, 2, BindingRole::Owns});
       },
       {"SYS003", "SYS008", "SYS009", "SYS010", "SYS011"}},
      {"a directive owner makes SYS002 and SYS003 applicable", "node a { }\n", empty_lock,
       [](Relation& r) { r.directive_owners["src/a.rs"].push_back(DirectiveOwner{"node/a", "src/a.rs@0", "src/a.rs", 0, 5}); },
       {"SYS004", "SYS008", "SYS009", "SYS010", "SYS011"}},
      {"an examined operand makes SYS003 applicable", "node a { }\n", empty_lock,
       [](Relation& r) { r.operands = 1; },
       {"SYS002", "SYS004", "SYS008", "SYS009", "SYS010", "SYS011"}},
      {"a contract shape, and a vmodel runnable", "contract k { shape \"k\"; }\nvmodel v { runnable \"bin/*\"; }\n",
       lock_with_symbol, none, {"SYS001", "SYS002", "SYS009", "SYS010"}},
      {"a contract without a shape and a vmodel without links",
       "contract k { producer \"p\"; }\nvmodel v { kind requirement; }\n", empty_lock, none,
       {"SYS001", "SYS002", "SYS004", "SYS008", "SYS009", "SYS010", "SYS011"}},
  };
  for (const ApplicabilityCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew in each round, so rows, directive owners or operands set by one case cannot leak
    // into the next.
    Relation relation;
    c.relation(relation);
    // Compares whole lists, so a missing rule fails as well as an extra one. The reason texts are
    // left to the first test.
    EXPECT_EQ(keys_of(rule_applicability(view_of(c.model), relation, c.lock())), c.not_applicable);
  }
}

}  // namespace
}  // namespace quorvel::bind
