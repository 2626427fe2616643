#include "tolv/base/shared_text.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

namespace tolv::base {
namespace {

TEST(SharedText, CopiesShareOneAllocationAndOutliveTheOriginal) {
  std::string source = "src/lib.rs::Parser::parse";
  SharedText original(source);
  source.assign(source.size(), 'x');  // the text holds its own bytes
  SharedText copy = original;
  EXPECT_TRUE(copy.shares(original));
  EXPECT_EQ(copy.data(), original.data());
  SharedText moved = std::move(original);
  EXPECT_TRUE(original.empty());  // NOLINT(bugprone-use-after-move): a moved text is empty
  original = copy;
  copy = SharedText();
  moved = moved;  // NOLINT: assigning a text to itself keeps it
  EXPECT_EQ(moved, "src/lib.rs::Parser::parse");
  EXPECT_TRUE(moved.shares(original));

  // Equal bytes made apart are equal but not shared; the empty text holds nothing.
  const SharedText apart("src/lib.rs::Parser::parse");
  EXPECT_EQ(apart, moved);
  EXPECT_FALSE(apart.shares(moved));
  EXPECT_TRUE(SharedText(std::string_view()).shares(SharedText()));
  EXPECT_EQ(SharedText("").data(), nullptr);
  EXPECT_EQ(SharedText().view(), "");
}

TEST(SharedText, ComparesOrdersAndHashesByItsBytes) {
  const std::vector<std::string> texts = {"", "a", "a::b", "a::c", "ab", "b", std::string("a\0b", 3)};
  for (const std::string& x : texts) {
    for (const std::string& y : texts) {
      const SharedText tx(x);
      const SharedText ty(y);
      EXPECT_EQ(tx == ty, x == y) << x << " " << y;
      EXPECT_EQ(tx == y, x == y);
      EXPECT_EQ(tx == std::string_view(y), x == y);
      EXPECT_EQ(tx <=> ty, x <=> y);
      EXPECT_EQ(tx <=> y, x <=> y);
      EXPECT_EQ(y <=> tx, y <=> x);
    }
    EXPECT_EQ(std::hash<SharedText>()(SharedText(x)), std::hash<std::string_view>()(x));
  }
  // Keys of ordered maps found by a view without making a text.
  std::map<SharedText, int, std::less<>> by_text = {{"b", 2}, {"a::b", 1}};
  EXPECT_EQ(by_text.find(std::string_view("a::b"))->second, 1);
  EXPECT_EQ(by_text.begin()->first, "a::b");
  const std::unordered_set<SharedText> set = {"a", "a", "b"};
  EXPECT_EQ(set.size(), 2U);
}

TEST(SharedText, CopiesDroppedOnManyThreadsFreeTheBytesOnce) {
  // The sanitizer run reports a leak or a double free here.
  const SharedText text("a text copied and dropped by every thread");
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([copy = text] {
      std::vector<SharedText> copies(1000, copy);
      copies.clear();
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(text, "a text copied and dropped by every thread");
}

}  // namespace
}  // namespace tolv::base
