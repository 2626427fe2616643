#include "tolv/lock/render.hpp"

#include <gtest/gtest.h>

#include <string>

#include "fixtures.hpp"
#include "tolv/log/receiver.hpp"

namespace tolv::lock {
namespace {

using testing::digest;

SymbolEntry entry(char c) {
  SymbolEntry e;
  e.sig = e.body = e.doc = e.attr = e.contract = digest(c);
  e.acked_by = "me";
  e.acked_at = "2026-01-05T09:30:00Z";
  return e;
}

FlowEntry flow_entry() {
  return FlowEntry{{"p", digest('p'), std::nullopt}, {"c", digest('c'), std::nullopt}, "me", "t", std::nullopt};
}

TEST(RenderLock, EmptyLockIsTheTwoHeaderLines) {
  auto text = render_lock(LockFile{});
  ASSERT_TRUE(text) << text.error().display();
  EXPECT_EQ(*text, "version = 2\ndigest_scheme = 2\n");
}

TEST(RenderLock, VersionOneLockIsRefusedUntilMigrated) {
  LockFile lock;
  lock.version = 1;
  lock.digest_scheme = 1;
  lock.symbols["a"] = entry('1');
  auto text = render_lock(lock);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().kind, LockError::Kind::Render);
  EXPECT_EQ(text.error().display(), "E-LOCK-RENDER: lock is version 1; it can only be written after migration to 2");
}

TEST(RenderLock, DigestSchemeIsCopiedNotForced) {
  LockFile lock;
  lock.digest_scheme = 1;
  lock.symbols["a"] = entry('1');
  auto text = render_lock(lock);
  ASSERT_TRUE(text) << text.error().display();
  EXPECT_EQ(text->rfind("version = 2\ndigest_scheme = 1\n", 0), 0u) << *text;
  auto again = parse_lock(*text, "quorvel.lock");
  ASSERT_TRUE(again) << again.error().display();
  EXPECT_EQ(*again, lock);
  EXPECT_EQ(lock_staleness(*again).size(), 1u);
}

TEST(RenderLock, RowsFollowKeyOrderAndShowTheirIdentity) {
  LockFile lock;
  for (const char* key : {"b", "a", "c"}) lock.symbols[key] = entry(key[0]);
  lock.symbols["c"].identity = "src/c.rs::C";
  lock.flows["f2"] = flow_entry();
  lock.flows["f1"] = flow_entry();
  auto text = render_lock(lock);
  ASSERT_TRUE(text) << text.error().display();
  const auto a = text->find("identity = \"a\"\nsymref = \"a\"\n");
  const auto b = text->find("identity = \"b\"\nsymref = \"b\"\n");
  const auto c = text->find("identity = \"src/c.rs::C\"\nsymref = \"c\"\n");
  ASSERT_NE(a, std::string::npos) << *text;
  ASSERT_NE(b, std::string::npos) << *text;
  ASSERT_NE(c, std::string::npos) << *text;
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  EXPECT_LT(text->find("key = \"f1\""), text->find("key = \"f2\""));
  EXPECT_EQ(text->back(), '\n');
  // The same lock built in another order renders the same bytes and reads back equal.
  LockFile other;
  for (const char* key : {"c", "a", "b"}) other.symbols[key] = lock.symbols[key];
  other.flows = lock.flows;
  EXPECT_EQ(render_lock(other).value(), *text);
  EXPECT_EQ(parse_lock(*text, "quorvel.lock").value(), lock);
}

TEST(RenderLock, LoadedExampleRendersToItsOwnBytes) {
  const std::string text = testing::golden("example.lock");
  auto lock = parse_lock(text, "quorvel.lock");
  ASSERT_TRUE(lock) << lock.error().display();
  EXPECT_EQ(render_lock(*lock).value(), text);
}

TEST(RenderLock, TextTheDocumentCannotHoldIsARenderError) {
  LockFile lock;
  lock.symbols["a"] = entry('1');
  lock.symbols["a"].reason = std::string("bad \xff byte");
  auto text = render_lock(lock);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().kind, LockError::Kind::Render);
  EXPECT_EQ(text.error().display().rfind("E-LOCK-RENDER: ", 0), 0u);
}

TEST(LockStaleness, CurrentLockHasNoneAndLogsNothing) {
  LockFile lock;
  lock.symbols["a"] = entry('1');
  tolv::log::LogCapture capture("trace");
  EXPECT_TRUE(lock_staleness(lock).empty());
  EXPECT_FALSE(capture.contains("predates")) << capture.text();
}

TEST(LockStaleness, ListsSymbolsThenFlowsWithTheLocksVersionAndScheme) {
  LockFile lock;
  lock.digest_scheme = 1;
  lock.symbols["b"] = entry('1');
  lock.symbols["a"] = entry('2');
  lock.flows["0flow"] = flow_entry();
  tolv::log::LogCapture capture("warn");
  const std::vector<StaleEntry> expected = {
      {"a", 2, 1, StaleKind::Symbol}, {"b", 2, 1, StaleKind::Symbol}, {"0flow", 2, 1, StaleKind::Flow}};
  EXPECT_EQ(lock_staleness(lock), expected);
  EXPECT_TRUE(capture.contains("lock predates this build: every entry needs re-attestation")) << capture.text();
  EXPECT_TRUE(capture.contains("entries=3")) << capture.text();

  LockFile v1;
  v1.version = 1;
  v1.digest_scheme = 1;
  v1.symbols["x"] = entry('3');
  EXPECT_EQ(lock_staleness(v1), (std::vector<StaleEntry>{{"x", 1, 1, StaleKind::Symbol}}));
}

TEST(LockStaleness, StaleLockWithoutEntriesStillWarns) {
  LockFile lock;
  lock.version = 1;
  lock.digest_scheme = 1;
  tolv::log::LogCapture capture("warn");
  EXPECT_TRUE(lock_staleness(lock).empty());
  EXPECT_TRUE(capture.contains("lock predates this build: every entry needs re-attestation")) << capture.text();
  EXPECT_TRUE(capture.contains("entries=0")) << capture.text();
  EXPECT_TRUE(capture.contains("version=1")) << capture.text();
  EXPECT_TRUE(capture.contains("digest_scheme=1")) << capture.text();
}

TEST(DescribeStaleness, NamesWhatIsOlderThanThisBuild) {
  struct Case {
    std::uint32_t version, scheme;
    const char* text;
  };
  const Case cases[] = {
      {1, 1, "file version 1 (this build writes 2) and digest scheme 1 (this build computes 2)"},
      {2, 1, "digest scheme 1 (this build computes 2)"},
      {1, 2, "file version 1 (this build writes 2)"},
      {2, 2, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(describe_staleness(StaleEntry{"a", c.version, c.scheme, StaleKind::Symbol}), c.text);
  }
}

}  // namespace
}  // namespace tolv::lock
