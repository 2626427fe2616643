// Points the git library's global, XDG and system configuration search paths at an
// empty directory, so that the machine's own git configuration stays out of tests.
#pragma once

#include <git2.h>

#include <filesystem>

#include "tolv/git/handles.hpp"

namespace tolv::testing {

inline void isolate_git_configuration() {
  static const std::filesystem::path empty = [] {
    auto dir = std::filesystem::temp_directory_path() / "quorvel-test-empty-git-config";
    std::filesystem::create_directories(dir);
    return dir;
  }();
  git::ensure_git_library();
  for (int level : {GIT_CONFIG_LEVEL_SYSTEM, GIT_CONFIG_LEVEL_XDG, GIT_CONFIG_LEVEL_GLOBAL,
                    GIT_CONFIG_LEVEL_PROGRAMDATA}) {
    git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, level, empty.c_str());
  }
}

}  // namespace tolv::testing
