#include "tolv/walk/paths.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <set>

#include "support/temp_dir.hpp"
#include "tolv-git/git_config_isolation.hpp"
#include "tolv/log/receiver.hpp"
#include "tolv/log/utf8.hpp"
#include "tolv/platform/file_read.hpp"
#include "tolv/walk/content.hpp"
#include "tolv/walk/walk.hpp"

namespace tolv::walk {
namespace {

using tolv::testing::TempDir;
using tolv::testing::TempGitRepo;

TEST(WalkedPathTest, SpellingTable) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {"src/lib.rs", "src/lib.rs"},
      {"d\xC3\xA9j\xC3\xA0/\xE2\x82\xAC.md", "d\xC3\xA9j\xC3\xA0/\xE2\x82\xAC.md"},  // well-formed: as is
      {"n\xE9.txt", "n\xF4\x8F\xBF\xA9.txt"},                                          // U+10FFE9
      {"n\xE8.txt", "n\xF4\x8F\xBF\xA8.txt"},                                          // U+10FFE8
      {"\x80", "\xF4\x8F\xBE\x80"},                                                    // U+10FF80
      {"\xC0\xAF", "\xF4\x8F\xBF\x80\xF4\x8F\xBE\xAF"},                                // overlong: byte by byte
      {"\xE2\x82", "\xF4\x8F\xBF\xA2\xF4\x8F\xBE\x82"},                                // truncated sequence
      // A genuine character of the escape range (U+10FFE9) is spelled byte by byte too;
      // the one just below it (U+10FF7F) stays itself.
      {"\xF4\x8F\xBF\xA9", "\xF4\x8F\xBF\xB4\xF4\x8F\xBE\x8F\xF4\x8F\xBE\xBF\xF4\x8F\xBE\xA9"},
      {"\xF4\x8F\xBD\xBF", "\xF4\x8F\xBD\xBF"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(walked_path_text(c.bytes), c.text) << c.bytes;
    EXPECT_EQ(walked_path_bytes(c.text), c.bytes) << c.bytes;
    EXPECT_TRUE(log::is_valid_utf8(c.text)) << c.bytes;
  }
  EXPECT_EQ(walked_path_display("n\xF4\x8F\xBF\xA9.txt"), "n\xEF\xBF\xBD.txt");
  EXPECT_EQ(walked_file_path("/r", "a/n\xF4\x8F\xBF\xA9"), std::filesystem::path("/r/a/n\xE9"));
}

// Random byte strings: the spelling is valid UTF-8, reverses exactly, and never gives
// two strings one text.
TEST(WalkedPathTest, RandomBytesRoundTripWithoutCollisions) {
  std::mt19937 rng(53);
  const unsigned char alphabet[] = {'a', '/', '.', 0x80, 0x8F, 0xBE, 0xBF, 0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0xF4, 0xFF};
  std::set<std::string> inputs, texts;
  for (int i = 0; i < 20000; ++i) {
    std::string bytes;
    const int len = static_cast<int>(rng() % 9);
    for (int k = 0; k < len; ++k) bytes.push_back(static_cast<char>(alphabet[rng() % std::size(alphabet)]));
    if (!inputs.insert(bytes).second) continue;
    const std::string text = walked_path_text(bytes);
    ASSERT_TRUE(log::is_valid_utf8(text));
    ASSERT_EQ(walked_path_bytes(text), bytes);
    ASSERT_TRUE(texts.insert(text).second) << "collision";
    if (log::is_valid_utf8(bytes) && bytes.find('\xF4') == std::string::npos) {
      ASSERT_EQ(text, bytes);
    }
  }
}

// `n\xe9.txt` and `n\xe8.txt` side by side, inside git and outside: two entries with
// two texts, each digest that of its own file, and each text leads back to that file.
TEST(WalkedPathTest, IllFormedNamesStayApartAndLeadBackToTheirFile) {
  tolv::testing::isolate_git_configuration();
  for (const bool in_git : {false, true}) {
    std::unique_ptr<TempDir> dir = in_git ? std::make_unique<TempGitRepo>() : std::make_unique<TempDir>();
    dir->write("d/n\xE9.txt", "e-acute\r\n");
    dir->write("d/n\xE8.txt", "e-grave\r\n");
    if (in_git) dir->write(".gitattributes", "*.txt text\n");
    log::LogCapture capture("warn");
    auto walk = walk_repository(dir->path());
    ASSERT_TRUE(walk);
    std::vector<WalkedFile> files;
    for (auto& f : walk->files) {
      if (f.path != ".gitattributes") files.push_back(f);
    }
    ASSERT_EQ(files.size(), 2u);
    EXPECT_NE(files[0].path, files[1].path);
    EXPECT_EQ(files[0].lang, LangTag::other("txt"));
    const std::string eol = in_git ? "\n" : "\r\n";
    const ContentSource source = ContentSource::locate(dir->path());
    ContentReader reader = source.reader();
    for (const WalkedFile& f : files) {
      const bool acute = f.path == walked_path_text("d/n\xE9.txt");
      ASSERT_TRUE(acute || f.path == walked_path_text("d/n\xE8.txt")) << f.path;
      const std::string expected = (acute ? "e-acute" : "e-grave") + eol;
      EXPECT_EQ(f.digest, content_digest(expected)) << in_git;
      auto raw = platform::read_file_bounded(walked_file_path(dir->path(), f.path));
      ASSERT_TRUE(raw);
      EXPECT_EQ(raw->bytes, (acute ? "e-acute" : "e-grave") + std::string("\r\n"));
      auto again = reader.read_normalized(f.path);
      ASSERT_TRUE(again);
      EXPECT_EQ(content_digest(again->bytes), f.digest);
    }
    EXPECT_EQ(capture.text(), "");
  }
}

}  // namespace
}  // namespace tolv::walk
