/*
 * Checks that lang_tag_of_path takes its tag from the text after the file name's last dot, and
 * that a tag gives back its language name.
 */
#include "tolv/walk/lang_tag.hpp"

#include <gtest/gtest.h>

namespace tolv::walk {
namespace {

TEST(LangTag, TagFollowsTheLastExtensionCaseInsensitively) {
  // A leading dot starts no extension, so `.gitignore` has none, while the second dot in `..rs`
  // does. Dots in directory names do not count, as `dir.d/Makefile` shows, and the invalid UTF-8
  // extension yields the empty tag.
  const std::pair<const char*, LangTag> cases[] = {
      {"src/lib.rs", LangTag::rust()},
      {"README.MD", LangTag::markdown()},
      {"docs/a.markdown", LangTag::markdown()},
      {"Cargo.toml", LangTag::toml()},
      {"Makefile", LangTag::other("")},
      {".gitignore", LangTag::other("")},
      {"dir.d/Makefile", LangTag::other("")},
      {"notes.Txt", LangTag::other("txt")},
      {"ci/build.YAML", LangTag::other("yaml")},
      {"archive.tar.gz", LangTag::other("gz")},
      {"trailing.", LangTag::other("")},
      {"a/..", LangTag::other("")},
      {"..rs", LangTag::rust()},
      {"x.\xFF", LangTag::other("")},
      {"x.\xC3\x89T", LangTag::other("\xC3\x89t")},  // only ASCII letters are lowered
  };
  for (const auto& [path, tag] : cases) {
    EXPECT_EQ(lang_tag_of_path(path), tag) << path;
  }
}

TEST(LangTag, LanguageNames) {
  EXPECT_EQ(LangTag::rust().language_name(), "rust");
  EXPECT_EQ(LangTag::markdown().language_name(), "markdown");
  EXPECT_EQ(LangTag::toml().language_name(), "toml");
  EXPECT_EQ(lang_tag_of_path("a.PY").language_name(), "py");
}

}  // namespace
}  // namespace tolv::walk
