/*
 * Exercises the rule registry in two ways: through the process-wide instance, filled by
 * registration objects at namespace scope, and through small tables passed to from_records. Both
 * give a table sorted by id, which lookup searches and validate checks for repeated ids and slugs.
 * The tables hold pointers to the records, so a record must outlive its registry.
 */
#include "tolv/rules/registry.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "tolv/base/startup_registry.hpp"

namespace tolv::rules {
namespace {

// The family is the id without its last three characters, viewed in place: "CFG001" has six, so
// substr(0, 3) gives "CFG". Ids passed here need at least three characters, or the unsigned
// subtraction wraps.
constexpr RuleDef rule(std::string_view id, std::string_view slug, std::string_view module) {
  return RuleDef{.id = id, .slug = slug, .family = id.substr(0, id.size() - 3), .product = "nerl",
                 .summary = "s", .help = "s", .version = "2.0.0", .module_path = module};
}

// Records registered the way components declare theirs; this test program links no
// other rule catalogue, so the global registry holds exactly these.
constexpr RuleDef kCi001 = rule("CI001", "ci-one", "tests::ci");
constexpr RuleDef kCfg001 = rule("CFG001", "cfg-one", "tests::cfg");
constexpr RuleDef kTool002 = rule("TOOL002", "tool-two", "tests::tool");
// These run during static initialization, before any test asks for the global registry. Neither
// this order nor its reverse is sorted by id, so the order test cannot pass by accident.
const base::Registration<RuleDef> kCi001Node{kCi001};
const base::Registration<RuleDef> kCfg001Node{kCfg001};
const base::Registration<RuleDef> kTool002Node{kTool002};

std::vector<std::string_view> ids_of(const RuleRegistry& registry) {
  std::vector<std::string_view> ids;
  for (const RuleDef* r : registry.rules()) ids.push_back(r->id);
  return ids;
}

TEST(RuleRegistry, GlobalHoldsEveryRegisteredRecordInIdByteOrder) {
  const auto& registry = RuleRegistry::global();
  EXPECT_EQ(registry.rules().size(), base::StartupRegistry<RuleDef>::size());
  EXPECT_EQ(ids_of(registry), (std::vector<std::string_view>{"CFG001", "CI001", "TOOL002"}));
  EXPECT_TRUE(registry.validate().has_value());
}

TEST(RuleRegistry, GlobalIsBuiltOnceAcrossThreads) {
  std::vector<const RuleRegistry*> seen(4);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    // The index is captured by value because the loop goes on changing it. Each thread writes its
    // own element of a vector that is not resized, so no lock is needed, and the joins come before
    // the reads.
    threads.emplace_back([&, i] { seen[i] = &RuleRegistry::global(); });
  }
  for (auto& t : threads) t.join();
  for (const auto* p : seen) EXPECT_EQ(p, seen[0]);
}

TEST(RuleRegistry, LookupIsExactByteComparison) {
  const auto& registry = RuleRegistry::global();
  ASSERT_NE(registry.lookup("CI001"), nullptr);
  EXPECT_EQ(registry.lookup("CI001")->slug, "ci-one");
  EXPECT_EQ(registry.lookup("ci001"), nullptr);
  EXPECT_EQ(registry.lookup("CI001 "), nullptr);
  EXPECT_EQ(registry.lookup("CI00"), nullptr);
}

TEST(RuleRegistry, ShorterPrefixSortsFirstAndEqualIdsKeepTheirOrder) {
  constexpr RuleDef a = rule("AB0010", "x", "a");  // not a valid id; only the order matters
  constexpr RuleDef b = rule("AB001", "y", "b");
  constexpr RuleDef c = rule("AB001", "z", "c");
  // "AB001" is a prefix of "AB0010" and sorts before it, although a comes first in the input. The
  // equal ids b and c stay in input order, so the sort has to be stable.
  const auto registry = RuleRegistry::from_records({&a, &b, &c});
  ASSERT_EQ(registry.rules().size(), 3u);
  EXPECT_EQ(registry.rules()[0], &b);
  EXPECT_EQ(registry.rules()[1], &c);
  EXPECT_EQ(registry.rules()[2], &a);
}

TEST(RuleRegistry, RepeatedIdNamesBothModulesInTableOrder) {
  constexpr RuleDef a = rule("XY001", "s-a", "a");
  constexpr RuleDef b = rule("XY001", "s-b", "b");
  const auto result = RuleRegistry::from_records({&a, &b}).validate();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, RuleRegistryError::Kind::DuplicateId);
  EXPECT_EQ(result.error().display(), "duplicate rule id XY001: declared in `a` and `b`");
  EXPECT_EQ(result.error().debug(), "DuplicateId { id: \"XY001\", first: \"a\", second: \"b\" }");
}

TEST(RuleRegistry, RepeatedSlugIsQuoted) {
  constexpr RuleDef a = rule("XY001", "s-one", "m::a");
  constexpr RuleDef b = rule("XY002", "s-one", "m::b");
  // The records go in reversed, yet the message names m::a first: XY001 sorts before XY002, and
  // validate walks the sorted table.
  const auto result = RuleRegistry::from_records({&b, &a}).validate();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, RuleRegistryError::Kind::DuplicateSlug);
  EXPECT_EQ(result.error().display(), "duplicate rule slug `s-one`: declared in `m::a` and `m::b`");
}

TEST(RuleRegistry, RepeatedIdAndSlugReportsTheIdAndStopsThere) {
  constexpr RuleDef a = rule("XY001", "dup", "a");
  constexpr RuleDef b = rule("XY001", "dup", "b");
  constexpr RuleDef c = rule("XY002", "other", "c");
  constexpr RuleDef d = rule("XY002", "other", "d");
  const auto result = RuleRegistry::from_records({&a, &b, &c, &d}).validate();
  ASSERT_FALSE(result.has_value());
  // Four records hold two repeated ids and two repeated slugs. Just the first id clash, XY001 in a
  // and b, comes back.
  EXPECT_EQ(result.error(), (RuleRegistryError{RuleRegistryError::Kind::DuplicateId, "XY001", "a", "b"}));
}

}  // namespace
}  // namespace tolv::rules
