/*
 * Checks the rules applied to one loaded model: headers and module lines, duplicate names,
 * required fields, boundaries, vmodel links, pack pins and extensions. One test calls
 * `check_model` itself and so sees findings in the order the steps emit them. The others use the
 * full run, where the result is sorted, and compare messages or severities. Several inputs contain
 * a clause without its value, which degrades the model and lowers findings that might be caused by
 * the gap to Unresolved.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorvel/model/rules.hpp"
#include "rules_support.hpp"

namespace quorvel::model {
namespace {

using testing::CheckedModel;
using testing::kHeader;
using testing::kPart;
using testing::kVersion;
using testing::kRoot;
using testing::messages;
using testing::model_files;
using testing::root_only;
using testing::run;
using testing::summary;

// The rule and message of each finding in emission order, with the anchor it was
// fingerprinted under found among `anchors`.
std::vector<std::string> emitted(const ModelCheckContext& ctx, const std::vector<std::string>& anchors) {
  // A finding keeps only the hash of its anchor, so the anchor is recovered by hashing each
  // candidate with the rule and message. A `?` in the output means that no candidate matched.
  std::vector<std::string> out;
  for (const auto& f : ctx.findings) {
    std::string anchor = "?";
    for (const std::string& a : anchors) {
      if (tolv::rules::finding_fingerprint(f.rule, a, f.message) == f.fingerprint) anchor = a;
    }
    out.push_back(std::string(f.rule.text()) + " [" + anchor + "] " + f.message);
  }
  return out;
}

// The input breaks one rule for nearly every step, so the list shows the order of the steps. That
// order is not text order: the missing include is reported before the comment that stands above
// it.
TEST(CheckModel, StepsInOrderWithTheirAnchors) {
  CheckedModel checked(model_files(
      {{kRoot, kHeader +
                   "// quorvel:accept MDL005\n"
                   "include \"missing.qvrl\";\n"
                   "include \"b.qvrl\";\n"
                   "include \"c.qvrl\";\n"
                   "node a : trusted { clearance Top; }\n"
                   "flow f : a -> zz { label Public; }\n"
                   "extend node a { owns \"x\"; }\n"
                   "accept MDL005 on nowhere because=\"x\";\n"
                   "pack p { ref \"acme\"; version \"1.0.0\"; }\n"},
       {"design/b.qvrl", "quorvel = \"3\";\n"},
       {"design/c.qvrl", kVersion + "module other;\nnode a : trusted {}\n"}}));
  // Called without the driver, because its sorting would hide the emission order under test.
  check_model(checked.ctx());
  // Findings about a file are anchored to its path, duplicate names to the bare name, and entity
  // findings to kind and name. An exception is anchored to the rule it accepts.
  const std::vector<std::string> anchors = {kRoot,    "design/b.qvrl",    "design/c.qvrl", "a",
                                            "node/a", "flow/f", "exception/MDL005", "pack/p"};
  // The included `a` in c.qvrl counts as the first declaration, so the one in the root is the
  // duplicate. Its offset is 15 bytes of version line, 14 of `module other;` with newline and 5 of
  // `node `, giving 34. Being a duplicate does not exempt the root's node from later steps: its
  // clearance is still checked.
  EXPECT_EQ(emitted(checked.ctx(), anchors),
            (std::vector<std::string>{
                "MDL002 [" + kRoot + "] include `missing.qvrl` matches no file",
                "MDL013 [" + kRoot +
                    "] `quorvel:accept` is not accepted in a .qvrl comment; use the clause form "
                    "(qvrl-spec 7 and 8.2)",
                "MDL007 [design/b.qvrl] language major `3` is not read by this binary (it reads "
                "`2`)",
                "MDL007 [design/b.qvrl] file carries language major `3` but the model's root "
                "differs",
                "MDL011 [design/c.qvrl] included file `design/c.qvrl` declares `module`; only the "
                "root does",
                "MDL001 [a] `a` is already declared at design/c.qvrl:34..35",
                "MDL009 [node/a] `Top` is not a label (Public, Internal, Pii, Secret)",
                "MDL006 [flow/f] `zz` resolves to no entity",
                "MDL006 [exception/MDL005] `nowhere` resolves to no entity",
                "MDL004 [pack/p] pack `acme` is not enabled or not under `packs/`"}));
}

// Files that carry the root's major give no MDL007, including when a single glob include brings in
// several of them.
TEST(CheckModel, MixedMajorsOnlyWhereTheHeaderDiffers) {
  const auto same = run(model_files({{kRoot, kHeader + "include \"*.qvrl\";\n"},
                                     {"design/b.qvrl", kPart},
                                     {"design/c.qvrl", kPart}}));
  EXPECT_TRUE(messages(same, "MDL007").empty()) << ::testing::PrintToString(same);
}

// One pairing of the module lines in the root and the included file, with the full list of MDL011
// messages it must give. An empty line means that the file declares nothing.
struct ModuleCase {
  std::string root_line;
  std::string other_line;
  std::vector<std::string> expected;
};

TEST(CheckModel, ModuleLines) {
  // A root without a module is shown as `?` in the mismatch. When the root itself says `part of`,
  // that is the one complaint; the included file is not reported as a mismatch as well.
  const std::vector<ModuleCase> cases = {
      {"module app;\n", "part of app;\n", {}},
      {"", "part of app;\n", {"`part of app` does not match the root module `?`"}},
      {"module app;\n", "part of web;\n", {"`part of web` does not match the root module `app`"}},
      {"part of app;\n", "part of app;\n", {"the root file must declare `module`, not `part of`"}},
      {"module app;\n", "module app;\n",
       {"included file `design/b.qvrl` declares `module`; only the root does"}},
  };
  for (const ModuleCase& c : cases) {
    // Starts from the bare version line because the usual root header already brings a `module`
    // line.
    const auto all = run(model_files({{kRoot, kVersion + c.root_line + "include \"b.qvrl\";\n"},
                                      {"design/b.qvrl", kVersion + c.other_line}}));
    EXPECT_EQ(messages(all, "MDL011"), c.expected) << c.root_line << c.other_line;
  }
}

// An alias claims a name just as a declaration does. Both repeats point back to the first
// declaration, not to the one directly before them.
TEST(CheckModel, NameDeclaredThreeTimes) {
  const std::string text = kHeader + "node a : trusted {}\nnode a : trusted {}\nnode b : trusted { alias a; }\n";
  const auto all = run(model_files({{kRoot, text}}));
  // The first `a :` in the text is the first declaration. The end is one byte further because the
  // span covers the name alone.
  const std::string first = kRoot + ":" + std::to_string(text.find("a :")) + ".." +
                            std::to_string(text.find("a :") + 1);
  EXPECT_EQ(messages(all, "MDL001"),
            (std::vector<std::string>{"`a` is already declared at " + first,
                                      "`a` is already declared at " + first}));
}

// A claim with a `reach` clause needs no `what`, so `c` is absent from the list and the empty `d`
// is in it. An unknown trust word is an MDL009, not a missing trust level: `t` has a level, just
// not a valid one.
TEST(CheckModel, RequiredFieldsAndTrust) {
  EXPECT_EQ(summary(run(root_only("node n {}\nnode a : trusted {}\nflow f : a -> a {}\n"
                                  "contract k {}\nclaim c { reach a -> a; }\nclaim d {}\n"
                                  "vmodel v {}\npack p {}\nnode t : sure {}\n"))),
            (std::vector<std::string>{
                "MDL008 Error node `n` has no trust level (`node n : trusted`); there is no "
                "security default",
                "MDL008 Error flow `f` is missing required field `label`",
                "MDL008 Error contract `k` is missing required field `shape`",
                "MDL008 Error claim `d` is missing required field `what`",
                "MDL008 Error vmodel `v` is missing required field `kind`",
                "MDL008 Error vmodel `v` is missing required field `level`",
                "MDL008 Error pack `p` is missing required field `ref`",
                "MDL008 Error pack `p` is missing required field `version`",
                "MDL009 Error `sure` is not a trust level (foreign, authenticated, trusted)"}));
}

TEST(CheckModel, HoleClauseMakesRequiredFieldsUnsure) {
  // The flow contains `kind ;`, a clause that could not be read in full. The label may be what was
  // lost there, so its absence is reported as Unresolved instead of Error.
  const auto all = run(root_only("node a : trusted {}\nflow f : a -> a { rate 5 ; kind ; }\n"));
  bool seen = false;
  for (const auto& row : all) {
    if (row.message == "flow `f` is missing required field `label`") {
      seen = true;
      EXPECT_EQ(row.severity, "Unresolved");
    }
  }
  // Without this the test would pass if the finding disappeared altogether, since the severity is
  // checked only when the message is met.
  EXPECT_TRUE(seen) << ::testing::PrintToString(all);
}

// The verb selects the lattice: `endorse` takes its two ends from trust levels and `declassify`
// from labels. Both need a flow as subject, so naming the node `a` is an error of its own.
TEST(CheckModel, BoundaryHead) {
  const auto all = run(root_only(
      "node a : trusted {}\nflow f : a -> a { label Public; }\n"
      "boundary g endorse f : foreign -> root {}\n"
      "boundary h declassify a : Secret -> Open {}\n"));
  EXPECT_EQ(summary(all),
            (std::vector<std::string>{
                "MDL009 Error `root` is not an element of the trust lattice (foreign, "
                "authenticated, trusted)",
                "MDL006 Error `a` is a node but a flow is required here",
                "MDL009 Error `Open` is not an element of the label lattice (Public, Internal, "
                "Pii, Secret)"}));
}

// Link targets for the cases below: two artifacts on different levels, one of them with an old
// name, a decision, and a node as a target of the wrong kind. They are complete, so they add no
// link findings of their own.
const std::string kVmodels =
    "vmodel cd { kind artifact; level component_design; ref \"r\"; }\n"
    "vmodel sd { kind artifact; level system_design; ref \"r\"; renamed_from old_sd; }\n"
    "vmodel d1 { kind decision; level system_spec; }\n"
    "node n : trusted {}\n";

TEST(CheckModel, VmodelLinks) {
  struct Case {
    std::string entity;
    std::vector<std::string> expected;  // MDL006, MDL012 and MDL014 messages in result order
  };
  // A test at `unit` pairs with `component_design`, so `verifies cd` passes and `verifies sd` does
  // not. Without a level the pairing cannot be judged and is not reported. A link through the old
  // name `old_sd` still resolves to `sd`, so it gets the pairing message as well as the one about
  // the rename.
  const std::vector<Case> cases = {
      {"vmodel t { kind test; level unit; runnable \"t\"; verifies cd; }", {}},
      {"vmodel t { kind test; level unit; runnable \"t\"; verifies sd; }",
       {"`verifies` between unpaired levels `component_unit_test` and `system_design`"}},
      {"vmodel t { kind test; runnable \"t\"; verifies sd; }", {}},
      {"vmodel t { kind test; level unit; }", {"test `t` needs `runnable SELECTOR`"}},
      {"vmodel t { kind artifact; level unit; }", {"artifact `t` needs `ref \"SYMREF\"`"}},
      {"vmodel t { kind test; level unit; runnable \"t\"; verifies cd; verifies cd; }",
       {"duplicate link `verifies cd`"}},
      {"vmodel t { kind decision; level unit; supersedes d1; }",
       {"`supersedes` requires `because=\"...\"`"}},
      {"vmodel t { kind decision; level unit; supersedes cd because=\"x\"; }",
       {"`supersedes` joins two decisions"}},
      {"vmodel t { kind test; level unit; runnable \"t\"; satisfies cd; allocates n; }",
       {"`satisfies` joins two artifacts", "link target `n` is a node, not a vmodel"}},
      {"vmodel t { kind artifact; level unit; ref \"r\"; verifies cd; refines nowhere; }",
       {"`verifies` joins a test to an artifact", "`nowhere` resolves to no entity"}},
      {"vmodel t { kind test; level system_design; runnable \"t\"; verifies old_sd; }",
       {"`verifies` between unpaired levels `system_design` and `system_design`",
        "`old_sd` is a `renamed_from` name"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    for (const auto& row : run(root_only(kVmodels + c.entity + "\n"))) {
      // Leaves out other rules on purpose: the case without a level also raises MDL008 for the
      // missing field.
      if (row.rule == "MDL006" || row.rule == "MDL012" || row.rule == "MDL014") {
        got.push_back(row.message);
      }
    }
    EXPECT_EQ(got, c.expected) << c.entity;
  }
}

// The gap is in an unrelated node, yet the link finding drops to Unresolved. Degradation counts
// for the whole model, since the unread text could have declared the missing target.
TEST(CheckModel, UnresolvedLinkInADegradedModelIsUnsure) {
  const auto all = run(root_only(kVmodels +
                                 "vmodel t { kind test; level unit; runnable \"t\"; verifies gone; }\n"
                                 "node h : trusted { kind ; }\n"));
  bool seen = false;
  for (const auto& row : all) {
    if (row.message == "`gone` resolves to no entity") {
      seen = true;
      EXPECT_EQ(row.severity, "Unresolved");
    }
  }
  EXPECT_TRUE(seen) << ::testing::PrintToString(all);
}

// Each pin isolates one comparison. Pack `a` has the right version and a wrong digest, `b` the
// right digest and a wrong version, and `d` names a pack that is not enabled.
TEST(CheckModel, PackPins) {
  ModelFiles files = root_only(
      "pack a { ref \"acme\"; version \"1.0.0\"; digest \"d1\"; }\n"
      "pack b { ref \"acme\"; version \"2.0.0\"; digest \"d0\"; }\n"
      "pack c { ref \"free\"; version \"1.0.0\"; digest \"anything\"; }\n"
      "pack d { ref \"gone\"; version \"1.0.0\"; }\n");
  files.enabled_packs["acme"] = PackInfo{"1.0.0", "d0", {}};
  // This pack has no known digest, so there is nothing to compare the pin of `c` with and it
  // passes whatever it says.
  files.enabled_packs["free"] = PackInfo{"1.0.0", std::nullopt, {}};
  EXPECT_EQ(messages(run(files), "MDL004"),
            (std::vector<std::string>{"pack `acme` digest differs from the pin",
                                      "pack `acme` is pinned at 2.0.0 but 1.0.0 is available",
                                      "pack `gone` is not enabled or not under `packs/`"}));
}

// The clauses `kind x` and `kind y` belong to extensions whose target is missing or of the wrong
// kind, so they are not judged. Only `kind z` reaches the clause checks, and it fails twice: a
// scalar may not be added by an extension, and `z` is not a node kind.
TEST(CheckModel, ExtensionClausesOnlyWhenTheTargetResolves) {
  const auto all = run(root_only("node n : trusted {}\nflow f : n -> n { label Public; }\n"
                                 "extend node gone { kind x; }\nextend node f { kind y; }\n"
                                 "extend node n { kind z; }\n"));
  EXPECT_EQ(summary(all),
            (std::vector<std::string>{
                "MDL006 Error `gone` resolves to no entity",
                "MDL006 Error `f` is a flow but a node is required here",
                "MDL008 Error `extend` may only add list clauses; `kind` is scalar",
                "MDL009 Error `z` is not a node kind (component, store, queue, cache, gateway, "
                "external)"}));
}

// Short forms are expanded, so `unit` gives `component_unit_test`, while a full name comes back as
// it is. With two level clauses the first one counts, and with none the result is empty.
TEST(VmodelLevel, ShortFormsAndFirstClause) {
  const auto levels = [](const std::string& body) {
    CheckedModel checked(root_only("vmodel v { " + body + " }\n"));
    return vmodel_level(checked.entity("v").entity->clauses);
  };
  EXPECT_EQ(levels("level unit;"), "component_unit_test");
  EXPECT_EQ(levels("level acceptance; level unit;"), "customer_test");
  EXPECT_EQ(levels("level system_spec;"), "system_spec");
  EXPECT_EQ(levels("kind test;"), std::nullopt);
}

}  // namespace
}  // namespace quorvel::model
