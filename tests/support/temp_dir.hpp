#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tolv::testing {

// A fresh directory below the system's temporary directory, removed with its contents
// when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Writes `content` to `relative` (creating parent directories) and returns its path.
  std::filesystem::path write(std::string_view relative, std::string_view content) const;
  std::string read(std::string_view relative) const;

 private:
  std::filesystem::path path_;
};

// A temporary directory with `git init` done, user name and e-mail set, and a helper to
// commit everything. Tests may use the git program for fixtures; the product never does.
class TempGitRepo : public TempDir {
 public:
  TempGitRepo();
  // Runs git with `args` inside the repository; fails the test on a non-zero exit.
  std::string git(std::initializer_list<std::string> args) const;
  void commit_all(std::string_view message = "fixture") const;
};

}  // namespace tolv::testing
