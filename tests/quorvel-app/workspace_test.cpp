/*
 * Pins how locate_root climbs from a start path to the nearest directory that holds a marker. A
 * table of small trees, each built in a fresh temporary directory, covers which entries count as
 * markers and which one wins. Two further tests fix that the climb follows the path's text and
 * that a start without any marker above it is returned as the root.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "quorvel/app/workspace.hpp"
#include "support/temp_dir.hpp"
#include "tolv/log/receiver.hpp"

namespace quorvel::app {
namespace {

namespace fs = std::filesystem;

struct RootCase {
  const char* name;
  std::vector<std::string> files;     // written with empty content
  std::vector<std::string> dirs;      // created
  std::vector<std::pair<std::string, std::string>> links;  // link -> target
  std::string start;                  // relative to the temporary directory
  std::string root;                   // expected, relative ("" = the directory itself)
};

TEST(LocateRoot, NearestMarkerWinsAndOnlyRealMarkersCount) {
  const std::vector<RootCase> cases = {
      {"both markers in one directory", {"r/quorvel.toml"}, {"r/.git", "r/a/b"}, {}, "r/a/b", "r"},
      {"quorvel.toml below the .git directory wins", {"r/sub/quorvel.toml"}, {"r/.git", "r/sub/x"}, {},
       "r/sub/x", "r/sub"},
      {"a directory named quorvel.toml is no marker", {}, {"r/.git", "r/s/quorvel.toml", "r/s/t"}, {}, "r/s/t",
       "r"},
      {"a .git file is a marker", {"r/w/.git"}, {"r/.git", "r/w/x"}, {}, "r/w/x", "r/w"},
      {"a quorvel.toml link to a regular file counts", {"r/real.toml"}, {"r/.git", "r/l/x"},
       {{"r/l/quorvel.toml", "../real.toml"}}, "r/l/x", "r/l"},
      {"a dangling quorvel.toml link does not", {}, {"r/.git", "r/d/x"}, {{"r/d/quorvel.toml", "nowhere"}},
       "r/d/x", "r"},
      {"the start directory itself holds the marker", {"r/quorvel.toml"}, {}, {}, "r", "r"},
      {"a trailing separator is the same directory", {"r/quorvel.toml"}, {"r/a"}, {}, "r/a/", "r"},
  };
  for (const RootCase& c : cases) {
    const tolv::testing::TempDir dir;
    for (const auto& d : c.dirs) fs::create_directories(dir.path() / d);
    for (const auto& f : c.files) dir.write(f, "");
    // create_symlink makes no parent directories, so a case with a link must list a directory at
    // or below the link's parent: r/l/x brings r/l into being. A relative target is read from the
    // link's own directory, so ../real.toml in r/l is r/real.toml.
    for (const auto& [link, target] : c.links) fs::create_symlink(target, dir.path() / link);
    const fs::path start = dir.path().string() + "/" + c.start;
    // Paths compare element by element, so a result of r/ would not equal r.
    EXPECT_EQ(locate_root(start), dir.path() / c.root) << c.name;
  }
}

TEST(LocateRoot, DotDotIsWalkedUpLexically) {
  const tolv::testing::TempDir dir;
  fs::create_directories(dir.path() / "a/b");
  fs::create_directories(dir.path() / "c");
  dir.write("a/quorvel.toml", "");
  // "a/b/../../c" names c on disk, but its lexical parents are a/b/../.., a/b/.. and a/b:
  // a/b/.. is a, which holds the marker.
  const fs::path start = dir.path() / "a/b/../../c";
  // The expected value keeps the a/b/.. spelling because path equality does not normalise. A climb
  // from the real c would pass the temporary directory without ever seeing a.
  EXPECT_EQ(locate_root(start), dir.path() / "a/b/..");
}

TEST(LocateRoot, WithoutAnyMarkerTheStartIsTheRootAndTheEventIsLogged) {
  // /proc has neither marker anywhere up to "/" on a sane machine; "/" itself is tested.
  if (fs::exists("/quorvel.toml") || fs::exists("/.git") || fs::exists("/proc/.git")) {
    GTEST_SKIP() << "the filesystem root carries a marker";
  }
  // The capture must be open before the calls, or the event is lost.
  tolv::log::LogCapture capture("debug");
  EXPECT_EQ(locate_root("/proc/self"), fs::path("/proc/self"));
  EXPECT_EQ(locate_root("/"), fs::path("/"));
  EXPECT_TRUE(capture.contains("quorvel::workspace: repository root located root=\"/proc/self\""))
      << capture.text();
}

}  // namespace
}  // namespace quorvel::app
