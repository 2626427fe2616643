/*
 * Checks that copied handles share one source text, and that first lookups racing on several
 * threads all get the same line index object.
 */
#include "tolv/text/source.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace tolv::text {
namespace {

TEST(SourceText, SharesOneTextAndResolvesPositions) {
  auto created = SourceText::create("a\nbc");
  ASSERT_TRUE(created.has_value());
  const SharedSource source = *created;
  const SharedSource other = source;  // a second holder, same storage
  EXPECT_EQ(other->text().data(), source->text().data());
  EXPECT_EQ(source->length(), 4u);
  EXPECT_EQ(source->line_col(3), (LineCol{2, 2}));
  EXPECT_EQ(source->line_col(5), std::nullopt);
}

TEST(SourceText, ConcurrentFirstLookupsBuildOneIndex) {
  std::string text;
  for (int i = 0; i < 10000; ++i) text += "line\n";
  const SharedSource source = *SourceText::create(text);
  std::vector<const LineIndex*> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < seen.size(); ++t) {
    // Each thread writes only its own slot of a vector that is already full size, so no lock is
    // needed; t is captured by value because the loop changes it.
    threads.emplace_back([&, t] {
      seen[t] = &source->line_index();
      EXPECT_EQ(source->line_col(5 * 9999), (LineCol{10000, 1}));
    });
  }
  for (auto& th : threads) th.join();
  for (const auto* p : seen) EXPECT_EQ(p, seen[0]);
}

}  // namespace
}  // namespace tolv::text
