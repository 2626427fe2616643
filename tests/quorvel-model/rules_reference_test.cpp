/*
 * Feeds short model texts to the rule checks and compares the findings, turned into strings, with
 * the expected ones. Most tests go from `root_only` through `run` to `summary` or `messages`.
 * Others build a `CheckedModel` and call one check directly, so that its findings pile up in the
 * shared context until `rows()` reads them. Expected values are whole vectors, so an extra,
 * missing or reordered finding fails a test. The glob, selector-glob and date tests call their
 * functions without any model.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "quorvel/model/parse.hpp"
#include "quorvel/model/rules.hpp"
#include "rules_support.hpp"
#include "tolv/walk/selector/glob.hpp"

namespace quorvel::model {
namespace {

using testing::CheckedModel;
using testing::messages;
using testing::root_only;
using testing::run;
using testing::summary;

// ---- references ---------------------------------------------------------------------

TEST(CheckReference, UnresolvedIsErrorOrUnresolvedWhenDegraded) {
  const std::string model = "node a : trusted {}\nflow f : a -> db { label Public; }\n";
  // `summary` lists the findings of every rule, so this also shows that the undeclared `db` is the
  // only complaint about the model.
  EXPECT_EQ(summary(run(root_only(model))),
            (std::vector<std::string>{"MDL006 Error `db` resolves to no entity"}));
  // A hole anywhere degrades the model: the same finding cannot be trusted.
  const auto degraded = run(root_only(model + "node broken : trusted { kind ; }\n"));
  // The broken node may add findings of other rules, so only MDL006 is compared here. Exactly one
  // such row is required, which also keeps the severity loop below from passing without having
  // looked at anything.
  EXPECT_EQ(messages(degraded, "MDL006"), (std::vector<std::string>{"`db` resolves to no entity"}));
  for (const auto& row : degraded) {
    if (row.rule == "MDL006") {
      EXPECT_EQ(row.severity, "Unresolved");
    }
  }
}

TEST(CheckReference, WrongKindNamesTheAcceptedKinds) {
  // Both references resolve, and only the kind is wrong: the flow names a node as its contract,
  // and `bound rate` is given a claim. The second message shows that a place can accept more than
  // one kind, joined with "or".
  const auto all = run(root_only(
      "node db : trusted {}\nnode a : trusted {}\nflow f : a -> db { label Public; contract db; }\n"
      "claim c { reach a -> db; }\nclaim d { bound rate c <= 5 req/s; }\n"));
  EXPECT_EQ(messages(all, "MDL006"),
            (std::vector<std::string>{"`db` is a node but a contract is required here",
                                      "`c` is a claim but a node or flow is required here"}));
}

TEST(CheckReference, FormerNameShadowingAndWrongKindTogether) {
  // In namespace `app`, `old` reaches `app.db` through its former name, shadows the
  // root-level `old`, and is a node where a contract is required.
  const auto all = run(root_only(
      "contract old { shape \"s\"; }\n"
      "contract api { shape \"s\"; renamed_from legacy; }\n"
      "namespace app {\n"
      "  node db : trusted { renamed_from old; }\n"
      "  node a : trusted {}\n"
      "  flow f : a -> db { label Public; contract old; }\n"
      "  flow g : a -> db { label Public; contract legacy; }\n"
      "  flow h : a -> db { label Public; contract ::old; }\n"
      "}\n"));
  // One use of `old` in flow `f` gives three findings, so a wrong kind does not suppress the
  // former-name and shadowing reports. Flow `g` adds one for `legacy`. Flow `h` adds none, because
  // `::old` starts at the root and finds the contract there.
  EXPECT_EQ(summary(all),
            (std::vector<std::string>{
                "MDL006 Error `old` is a node but a contract is required here",
                "MDL012 Warn `old` is a `renamed_from` name; use `app.db`",
                "MDL015 Advisory `old` resolves to `app.db` which shadows `old`; write `::old` for "
                "the outer one",
                "MDL012 Warn `legacy` is a `renamed_from` name; use `api`"}));
}

TEST(CheckReference, ShadowingMessageAndAnchoredReference) {
  // Called directly because both calls must share one context: the first, unanchored, records the
  // advisory, and the anchored one must add nothing to it.
  testing::CheckedModel checked(root_only(
      "node db : trusted {}\nnamespace app { node db : trusted {} node a : trusted {} }\n"));
  ModelRef ref{{"db"}, false, {3, 5}};
  EXPECT_TRUE(check_reference(checked.ctx(), 0, {"app"}, ref, {EntityKind::Node}, "x"));
  ref.anchored = true;
  EXPECT_TRUE(check_reference(checked.ctx(), 0, {"app"}, ref, {EntityKind::Node}, "x"));
  EXPECT_EQ(summary(checked.rows()),
            (std::vector<std::string>{"MDL015 Advisory `db` resolves to `app.db` which shadows "
                                      "`db`; write `::db` for the outer one"}));
  // Made after the rows were compared, so that whatever this failed lookup records cannot disturb
  // that list.
  EXPECT_FALSE(check_reference(checked.ctx(), 0, {}, ModelRef{{"nope"}, false, {1, 2}},
                               {EntityKind::Node}, "x"));
}

// ---- selectors ----------------------------------------------------------------------

std::vector<std::string> selector_findings(const std::string& selector,
                                           std::optional<std::vector<std::string>> walked) {
  ModelFiles files = root_only("node n : trusted { owns " + selector + "; }\n");
  // `std::nullopt` means that no walk is known, which is different from a walk that found no
  // files.
  files.walked_paths = std::move(walked);
  return summary(run(files));
}

TEST(CheckSelector, NoFileOnlyWithWalkedPathsAndGlobs) {
  const std::vector<std::string> walked = {"docs/a.md", "src/a.rs"};
  const std::string none = "MDL005 Warn selector \"lib/**\" matches no file in the walk";
  // The same selector is tried with and without a walk: "matches no file" can only be said when
  // the walked paths are known.
  EXPECT_EQ(selector_findings("\"lib/**\"", walked), (std::vector<std::string>{none}));
  EXPECT_TRUE(selector_findings("\"lib/**\"", std::nullopt).empty());
  // A selector without any glob is not judged against the walk, since paths alone do not settle
  // it.
  EXPECT_TRUE(selector_findings("lang(rust)", walked).empty());
  EXPECT_EQ(selector_findings("lang(rust) & !\"lib/**\"", walked),
            (std::vector<std::string>{
                "MDL005 Warn selector !\"lib/**\" & lang(rust) matches no file in the walk"}));
  EXPECT_TRUE(selector_findings("\"lib/**\" | \"src/*.rs\"", walked).empty());
  EXPECT_TRUE(selector_findings("\"src\"", {{"src"}}).empty());
}

TEST(CheckSelector, EmptyByConstruction) {
  struct Case {
    std::string selector;
    std::string printed;  // empty when no MDL010 is expected
  };
  // The names inside one `kind` are alternatives, so a conjunction is empty only when no name is
  // common to all of its terms. {x, y}, {y, z} and {z, x} overlap pair by pair, yet y, the only
  // name shared by the first two, is not in the third; comparing pairs would miss this. A union
  // with one possible side and the negation of an empty selector both stay silent, as do two
  // different `attr` terms. Nested conjunctions are flattened before they are judged, and the
  // printed form sorts operands and names.
  const std::vector<Case> cases = {
      {"lang(rust) & lang(python)", "lang(python) & lang(rust)"},
      {"lang(rust) & lang(rust)", ""},
      {"kind(x, y) & kind(y)", ""},
      {"kind(x) & kind(y)", "kind(x) & kind(y)"},
      {"kind(x, x) & kind(y, x) & kind(x)", ""},
      {"kind(x, y) & kind(y, z) & kind(z, x)", "kind(x, y) & kind(x, z) & kind(y, z)"},
      {"\"a\" & !\"a\"", "!\"a\" & \"a\""},
      {"\"a\" | (\"b\" & !\"b\")", ""},
      {"\"b\" & !\"b\"", "!\"b\" & \"b\""},
      {"!(\"b\" & !\"b\")", ""},
      {"\"a\" & (lang(rust) & lang(python))", "\"a\" & lang(python) & lang(rust)"},
      {"attr(x) & attr(y)", ""},
  };
  for (const Case& c : cases) {
    // An empty `printed` stands for no finding at all, not for a message with an empty selector.
    const std::vector<std::string> expected =
        c.printed.empty() ? std::vector<std::string>{}
                          : std::vector<std::string>{"MDL010 Warn selector " + c.printed +
                                                     " cannot match anything whatever the "
                                                     "repository holds"};
    // No walk is passed, so MDL005 cannot mix with the finding under test.
    EXPECT_EQ(selector_findings(c.selector, std::nullopt), expected) << c.selector;
  }
}

TEST(CheckSelector, UnparsedSelectorIsLeftToTheParser) {
  // The right operand of `&` is absent, so there is no complete selector to judge. Only these two
  // rules are looked at, because the broken text may be reported by others.
  const auto all = run(root_only("node n : trusted { owns \"a\" & ; }\n"));
  EXPECT_TRUE(messages(all, "MDL010").empty());
  EXPECT_TRUE(messages(all, "MDL005").empty());
}

TEST(SelectorGlobs, DepthFirstUnderNegations) {
  // `b` sits below both a negation and a union, while `lang` and `kind` hold no glob and must not
  // appear. The result follows the order of the text.
  const auto parsed = tolv::walk::Selector::parse("\"a\" & !(\"b\" | lang(rust)) & kind(x) | \"c\"");
  ASSERT_TRUE(parsed);
  std::vector<std::string> texts;
  for (const auto* glob : selector_globs(*parsed)) texts.push_back(glob->source_text());
  EXPECT_EQ(texts, (std::vector<std::string>{"a", "b", "c"}));
}

// The narrowed search finds exactly what a scan of every path finds.
TEST(GlobMatchesAny, AgreesWithAFullScan) {
  // The fixed seed, with plain `%` instead of a library distribution, gives the same paths with
  // every standard library, so a failure can be repeated.
  std::mt19937 random(7);
  // `src-x` matters for the sort order: `-` comes before `/`, so `src-x/a` lands between `src` and
  // `src/a`. The paths at or below `src` are therefore not one unbroken run.
  const std::vector<std::string> pieces = {"src", "lib", "a", "b.rs", "src-x", "s", "x.py", ""};
  const auto pick = [&](std::size_t n) { return pieces[random() % n]; };
  std::vector<std::string> paths;
  for (int i = 0; i < 300; ++i) {
    // `pick(7)` leaves out the last, empty piece, so no path starts with an empty segment. The up
    // to three later segments may be empty, which gives paths such as `src/` or `src//a`.
    std::string path = pick(7);
    for (std::size_t depth = random() % 4; depth > 0; --depth) path += "/" + pick(8);
    paths.push_back(path);
  }
  std::sort(paths.begin(), paths.end());
  // These views point into `paths`, which must not change from here on. Duplicates are kept.
  const std::vector<std::string_view> sorted(paths.begin(), paths.end());
  const std::vector<std::string> globs = {
      "src/**",  "src",       "src/a",     "src/a/**", "src/*.rs", "lib/a/b.rs", "**/x.py",
      "s*/**",   "{src,lib}/a", "src/**/a", "src/", "src-x/**", "nothing/**", "a/b.rs/**",
      "lib/**/b.rs", "src/a/*"};
  for (const std::string& text : globs) {
    const auto glob = tolv::walk::compile_glob(text);
    ASSERT_TRUE(glob) << text;
    // The sizes are 0, 37, 74 and so on up to 296. Each subset is the tail of the sorted list, so
    // it stays sorted while its first path changes, and n = 0 covers the empty list.
    for (std::size_t n = 0; n <= paths.size(); n += 37) {
      const std::vector<std::string_view> subset(sorted.begin() + static_cast<long>(paths.size() - n),
                                                 sorted.end());
      // The plain scan is the reference: it asks the glob about the paths one by one and does not
      // depend on their order.
      const bool scan = std::any_of(subset.begin(), subset.end(),
                                    [&](std::string_view p) { return glob->matches_path(p); });
      EXPECT_EQ(glob_matches_any(*glob, subset), scan) << text << " over " << n << " paths";
    }
  }
}

// ---- exceptions ---------------------------------------------------------------------

TEST(CheckException, MessagesInOrder) {
  const std::string ulid = "01ARZ3NDEKTSV4RRFFQ69G5FAV";
  // `mdl-syntax` and `MDL` are accepted as rule ids and add no message. The first `defer` lacks
  // two attributes, and `run` lists `because=` before `ticket=`, the reverse of what a direct call
  // records in the next test. 2024-02-30 has the shape of a date but is not in the calendar, and
  // the last ticket ends in `I`, a letter that ULIDs do not use.
  const auto all = run(root_only(
      "node n : trusted {}\n"
      "accept MDL005 because=\"x\";\n"
      "accept MDL999 on n because=\"x\";\n"
      "accept mdl-syntax on n because=\"x\";\n"
      "accept MDL on n because=\"x\";\n"
      "defer MDL005 on n;\n"
      "hotfix MDL005 on n ticket=\"" + ulid + "\" because=\"x\" until=2024-01-01;\n"
      "defer MDL005 on n ticket=\"" + ulid + "\" because=\"x\" until=2024-02-30;\n"
      "defer MDL005 on n ticket=\"01ARZ3NDEKTSV4RRFFQ69G5FAI\" because=3;\n"
      "node m : trusted { accept MDL005 on n because=\"x\"; }\n"));
  EXPECT_EQ(messages(all, "MDL013"),
            (std::vector<std::string>{
                "a top-level exception needs `on REF`",
                "`MDL999` is not a known rule id",
                "`defer` requires `because=`",
                "`defer` requires `ticket=`",
                "`hotfix` does not take `until=`",
                "`until=` is malformed (because: string, ticket: full ULID string, until: "
                "calendar date)",
                "`ticket=` is malformed (because: string, ticket: full ULID string, until: "
                "calendar date)",
                "`because=` is malformed (because: string, ticket: full ULID string, until: "
                "calendar date)",
                "`on` is omitted inside an entity body; the target is that entity"}));
}

TEST(CheckException, RequiredAttributesInTableOrder) {
  CheckedModel checked(root_only("node n : trusted {}\n"));
  // Built by hand with no attributes, so both required ones are absent. Reading the context
  // directly shows the order in which the check itself records them.
  ExceptionDecl defer{MdlExceptionKind::Defer, {"MDL005", {1, 7}}, std::nullopt, {}};
  check_exception(checked.ctx(), 0, false, defer, {0, 9}, "node/n");
  EXPECT_EQ(messages(checked.rows(), "MDL013"),
            (std::vector<std::string>{"`defer` requires `ticket=`", "`defer` requires `because=`"}));
}

TEST(CheckException, AdditionalRuleIdsAreKnown) {
  ModelFiles files = root_only("node n : trusted {}\naccept LINT123 on n because=\"x\";\n");
  // The first run is the control: the id must be unknown before adding it can prove anything.
  EXPECT_EQ(messages(run(files), "MDL013"),
            (std::vector<std::string>{"`LINT123` is not a known rule id"}));
  files.additional_rule_ids.insert("LINT123");
  EXPECT_TRUE(messages(run(files), "MDL013").empty());
}

// ---- capability atoms ---------------------------------------------------------------

TEST(CheckCapabilityAtom, RegistryTransportsAndPacks) {
  // Three places that take atoms are covered: `may`, `excuses` and `transport`. `fs.read` and
  // `http` pass. Pack `p` is declared but not enabled, so `p::x` stays unknown.
  const auto all = run(root_only(
      "node a : trusted { may fs.read; may fs.delete; excuses p::x because=\"y\"; }\n"
      "node b : trusted {}\n"
      "flow f : a -> b { label Public; transport http, grpc; }\n"
      "pack p { version \"1.0.0\"; }\n"));
  EXPECT_EQ(messages(all, "MDL016"),
            (std::vector<std::string>{"`fs.delete` is in no registry and no enabled pack",
                                      "`p::x` is in no registry and no enabled pack",
                                      "`grpc` is in no registry and no enabled pack"}));
}

TEST(CheckCapabilityAtom, QualifiedAtomThroughAnEnabledPack) {
  ModelFiles files = root_only(
      "pack p { ref \"acme\"; version \"1.0.0\"; }\npack p { ref \"other\"; version \"1.0.0\"; }\n");
  // Enabled packs are keyed by the `ref` text and not by the entity name, so an atom `p::...` goes
  // from `p` to its `ref` and then to the atoms of that pack.
  files.enabled_packs["acme"] = PackInfo{"1.0.0", std::nullopt, {"db.write"}};
  files.enabled_packs["other"] = PackInfo{"1.0.0", std::nullopt, {"db.read"}};
  CheckedModel checked(files);
  const auto atom = [](const char* pack, const char* name) {
    return CapabilityAtom{std::string(pack), name, {1, 2}};
  };
  // A known atom is accepted with either value of the flag, so neither call leaves a row.
  check_capability_atom(checked.ctx(), 0, atom("p", "db.write"), false, "a");
  check_capability_atom(checked.ctx(), 0, atom("p", "db.write"), true, "a");
  // Only the first pack entity named `p` counts.
  check_capability_atom(checked.ctx(), 0, atom("p", "db.read"), false, "a");
  check_capability_atom(checked.ctx(), 0, atom("q", "db.write"), false, "a");
  // Without a qualifier `db.write` is unknown even though the enabled `acme` holds it: the atom of
  // a pack has to be reached through the pack's name.
  check_capability_atom(checked.ctx(), 0, CapabilityAtom{std::nullopt, "db.write", {1, 2}}, false,
                        "a");
  EXPECT_EQ(messages(checked.rows(), "MDL016"),
            (std::vector<std::string>{"`p::db.read` is in no registry and no enabled pack",
                                      "`q::db.write` is in no registry and no enabled pack",
                                      "`db.write` is in no registry and no enabled pack"}));
}

TEST(IsCalendarDate, Table) {
  // The century rule is covered by 1900, no leap year, and 2000, which is one. Single digits and a
  // leading `+` are accepted, but a lone `+` or an empty field is not a number, and there must be
  // exactly three fields. The year has to fit in 32 bits: 4294967295 passes and 4294967296 does
  // not.
  const std::vector<std::pair<const char*, bool>> cases = {
      {"2024-02-29", true},  {"2023-02-29", false},   {"1900-02-29", false},
      {"2000-02-29", true},  {"2024-13-01", false},   {"2024-00-10", false},
      {"2024-04-31", false}, {"2024-1-5", true},      {"+2024-01-05", true},
      {"2024-01", false},    {"2024-01-05-1", false}, {"2024-01-00", false},
      {"2024-12-31", true},  {"4294967295-01-01", true}, {"4294967296-01-01", false},
      {"2024--01", false},   {"2024-+-01", false},    {"", false},
      {"2024-01-0x", false}, {"-2024-01-01", false}};
  for (const auto& [text, valid] : cases) EXPECT_EQ(is_calendar_date(text), valid) << text;
}

}  // namespace
}  // namespace quorvel::model
