// The repositories the black-box tests build, in one table, so that a test over all of
// them (cold and warm runs agree, for instance) meets every shape the other tests check.
// Add a fixture here when a test builds a repository of a new shape.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.hpp"

namespace tolv::testing {

using FileList = std::vector<std::pair<std::string, std::string>>;

struct RepoFixture {
  std::string name;
  bool git = true;  // else a plain directory
  FileList files{};
  // quorvel invocations run in order once the files are written (and committed), each of
  // which must exit 0; in a git repository what they write is committed as well.
  std::vector<std::vector<std::string>> steps{};
  // Written last and left uncommitted: edits a check then sees.
  FileList edits{};
};

const std::vector<RepoFixture>& repo_fixtures();
const RepoFixture& repo_fixture(const std::string& name);

// A fresh directory (a git repository unless the fixture says otherwise) holding
// `fixture`; a failed step is a test failure.
std::unique_ptr<TempDir> build_fixture(const RepoFixture& fixture);

}  // namespace tolv::testing
