#include "tolv/exec/path.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace {

using tolv::exec::simplify_verbatim;

struct VerbatimCase {
  const char* text;
  const char* plain;  // nullptr: keeps its prefix
};

TEST(CanonicalPath, VerbatimPrefixIsDroppedOnlyWhereThePlainFormMeansTheSameFile) {
  const std::string long_name(260, 'a');
  const VerbatimCase cases[] = {
      {"\\\\?\\C:\\work\\repo", "C:\\work\\repo"},
      {"\\\\?\\UNC\\server\\share\\dir", "\\\\server\\share\\dir"},
      {"\\\\?\\UNC\\server", nullptr},
      {"\\\\?\\C:\\", nullptr},
      {"\\\\?\\C:\\work\\con.txt", nullptr},
      {"\\\\?\\C:\\work\\aux", nullptr},
      {"\\\\?\\C:\\work\\name.", nullptr},
      {"\\\\?\\C:\\work\\a|b", nullptr},
      {"\\\\?\\C:\\work/repo", nullptr},
      {"/home/user/repo", nullptr},
      {"\\\\?", nullptr},
  };
  for (const auto& c : cases) {
    auto got = simplify_verbatim(c.text);
    if (c.plain) {
      ASSERT_TRUE(got.has_value()) << c.text;
      EXPECT_EQ(*got, c.plain);
    } else {
      EXPECT_FALSE(got.has_value()) << c.text;
    }
  }
  EXPECT_FALSE(simplify_verbatim("\\\\?\\C:\\" + long_name).has_value());
}

TEST(CanonicalPath, ResolvesLinksAndFailsForMissingPaths) {
  tolv::testing::TempDir dir;
  auto file = dir.write("real/file.txt", "x");
  std::filesystem::create_directory_symlink(dir.path() / "real", dir.path() / "link");
  auto canonical = tolv::exec::canonicalize_path(dir.path() / "link" / ".." / "link" / "file.txt");
  ASSERT_TRUE(canonical);
  EXPECT_EQ(*canonical, file);
  EXPECT_FALSE(tolv::exec::canonicalize_path(dir.path() / "missing"));
}

}  // namespace
