/*
 * Captures debug output while a selector picks files and an owner is resolved, and checks the
 * exact text of both events, including the normal spacing that the loosely written selector is
 * shown in.
 */
#include <gtest/gtest.h>

#include <vector>

#include "tolv/log/receiver.hpp"
#include "tolv/walk/owner.hpp"

namespace tolv::walk {
namespace {

struct File {
  std::string path;
  LangTag lang;
};

TEST(WalkEvents, SelectionAndResolutionAreLoggedAtDebug) {
  log::LogCapture capture("debug");
  auto sel = Selector::parse("\"src/**\"&lang( rust )");
  ASSERT_TRUE(sel);
  const std::vector<File> files{{"src/a.rs", LangTag::rust()}, {"b.md", LangTag::markdown()}};
  EXPECT_EQ(select_files(*sel, files).size(), 1u);
  EXPECT_TRUE(capture.contains(
      R"x(tolv_walk::select: file selection selector="\"src/**\" & lang(rust)" files=1)x"))
      << capture.text();

  std::vector<OwnsClause> owns;
  // The move gives the selector away, so select_files has to use sel before this line.
  owns.emplace_back(EntityName{"n"}, std::move(*sel));
  EXPECT_EQ(owner_of_path("src/a.rs", owns, false).resolution.kind(), OwnerResolution::Kind::Must);
  EXPECT_TRUE(capture.contains(
      R"x(tolv_walk::owner: owner resolved candidates=1 owner="Must(EntityName(\"n\"))" unseen=false)x"))
      << capture.text();
}

}  // namespace
}  // namespace tolv::walk
