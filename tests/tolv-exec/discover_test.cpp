#include "tolv/exec/discover.hpp"

#include <gtest/gtest.h>

#include <map>

#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using tolv::exec::discover_sibling;
using tolv::exec::DiscoveryContext;
using tolv::exec::SiblingLocation;

// Environment variables for one test; discovery reads them through the context.
std::map<std::string, std::string> g_env;
std::optional<std::string> fake_env(const char* name) {
  auto it = g_env.find(name);
  if (it == g_env.end()) return std::nullopt;
  return it->second;
}

class Discovery : public ::testing::Test {
 protected:
  void SetUp() override { g_env.clear(); }
  DiscoveryContext context(std::optional<fs::path> exe) {
    DiscoveryContext c;
    c.current_exe = std::move(exe);
    c.get_env = fake_env;
    return c;
  }
  tolv::testing::TempDir dir;
};

TEST_F(Discovery, BesideTheExecutableWinsAndAPathCopyIsReported) {
  auto exe = dir.write("install/quorvel", "x");
  auto beside = dir.write("install/nerl", "x");
  auto other = dir.write("elsewhere/nerl", "x");
  g_env["PATH"] = (dir.path() / "elsewhere").string();
  auto found = discover_sibling("nerl", context(exe));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->path, beside);
  EXPECT_EQ(found->origin, SiblingLocation::Origin::BesideExecutable);
  EXPECT_EQ(found->second_copy, other);
  EXPECT_EQ(tolv::exec::origin_text(found->origin), "beside-nerl");
}

TEST_F(Discovery, TheSameFileOnPathIsNoSecondCopy) {
  auto exe = dir.write("install/quorvel", "x");
  dir.write("install/nerl", "x");
  g_env["PATH"] = (dir.path() / "install").string();
  auto found = discover_sibling("nerl", context(exe));
  ASSERT_TRUE(found);
  EXPECT_FALSE(found->second_copy.has_value());
}

TEST_F(Discovery, FallsBackToPathThenFails) {
  auto exe = dir.write("install/quorvel", "x");
  auto on_path = dir.write("p/nerl", "x");
  g_env["PATH"] = ":" + (dir.path() / "p").string();
  auto found = discover_sibling("nerl", context(exe));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->path, on_path);
  EXPECT_EQ(found->origin, SiblingLocation::Origin::Path);

  g_env.erase("PATH");
  auto missing = discover_sibling("nerl", context(std::nullopt));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "program not found: nerl");
}

TEST_F(Discovery, ToolEnvironmentOfTheRunningExecutableIsSearched) {
  // uv installs a tool into <root>/<name>/ with pyvenv.cfg and its programs in bin/.
  auto env_dir = dir.path() / "uv" / "quorvel";
  dir.write("uv/quorvel/pyvenv.cfg", "");
  dir.write("uv/quorvel/bin/quorvel", "x");
  auto sibling = dir.write("uv/quorvel/bin/nerl", "x");
  auto exe = dir.write("shims/quorvel", "x");
  g_env["UV_TOOL_DIR"] = (dir.path() / "uv").string();
  auto found = discover_sibling("nerl", context(exe));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->path, sibling);

  // Without pyvenv.cfg the directory is not a tool environment.
  fs::remove(env_dir / "pyvenv.cfg");
  EXPECT_FALSE(discover_sibling("nerl", context(exe)));
}

TEST_F(Discovery, EnvironmentRootsInOrderEmptyValuesSkipped) {
  g_env["USERPROFILE"] = "/u";
  g_env["LOCALAPPDATA"] = "/l";
  g_env["PIPX_HOME"] = "";
  g_env["XDG_DATA_HOME"] = "/x";
  auto roots = tolv::exec::tool_environment_roots(context(std::nullopt));
  ASSERT_EQ(roots.size(), 3u);
  EXPECT_EQ(roots[0], fs::path("/x/uv/tools"));
  EXPECT_EQ(roots[1], fs::path("/u/pipx/venvs"));
  EXPECT_EQ(roots[2], fs::path("/l/pipx/pipx/venvs"));
}

TEST_F(Discovery, NamesWithSeparatorsAreRefused) {
  auto r = discover_sibling("tools/nerl", context(std::nullopt));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "program is not on the spawn allowlist: tools/nerl");
}

}  // namespace
