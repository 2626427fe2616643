/*
 * Gives each test a directory of its own that is removed with the object, and a git repository
 * built in one. The repository's commands all go through `git`, which runs the real program apart
 * from the user's settings.
 */
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/run_program.hpp"

namespace tolv::testing {

TempDir::TempDir() {
  // `mkdtemp` replaces the X characters in place, so it needs a writable string.
  std::string templ = (std::filesystem::temp_directory_path() / "quorvel-test-XXXXXX").string();
  if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  // Resolves symbolic links in the temporary path, so that it equals the paths a program reports
  // after resolving them.
  path_ = std::filesystem::canonical(templ);
}

TempDir::~TempDir() {
  // The `error_code` form keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::write(std::string_view relative, std::string_view content) const {
  // An absolute `relative` would replace `path_` altogether and write outside the directory.
  auto target = path_ / relative;
  std::filesystem::create_directories(target.parent_path());
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  return target;
}

std::string TempDir::read(std::string_view relative) const {
  // A file that cannot be opened reads as an empty string, like an empty file.
  std::ifstream in(path_ / relative, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TempGitRepo::TempGitRepo() {
  // `init` comes first because the settings are stored in the new repository. Commits need the
  // identity, as `git` shuts out the global one.
  git({"init", "-q", "-b", "main"});
  git({"config", "user.name", "Test User"});
  git({"config", "user.email", "test@example.invalid"});
  git({"config", "commit.gpgsign", "false"});
}

std::string TempGitRepo::git(std::initializer_list<std::string> args) const {
  // Looked up once per process, so later changes to PATH have no effect.
  static const auto git_path = find_on_path("git");
  if (!git_path) {
    ADD_FAILURE() << "git not found on PATH";
    return {};
  }
  RunOptions options;
  options.cwd = path();
  // Keep the user's and system's git configuration out of fixtures.
  options.env = {{"GIT_CONFIG_NOSYSTEM", "1"}, {"GIT_CONFIG_GLOBAL", "/dev/null"}};
  auto run = run_program(*git_path, std::vector<std::string>(args), options);
  EXPECT_EQ(run.exit_code, 0) << "git failed: " << run.err;
  return run.out;
}

void TempGitRepo::commit_all(std::string_view message) const {
  git({"add", "-A"});
  // Without `--allow-empty`, a commit with no changes would fail and with it the test.
  git({"commit", "-q", "--allow-empty", "-m", std::string(message)});
}

}  // namespace tolv::testing
