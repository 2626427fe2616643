// Shared pieces of the cached-stage tests: a walked temporary repository, a cache of its
// own and the text of a payload.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.hpp"
#include "tolv/cache/cache.hpp"
#include "tolv/check/core.hpp"

namespace tolv::check::fixture {

inline WalkStageOutput walk(const std::filesystem::path& root, const CheckConfig& check = {}) {
  StageTimings timings;
  std::uint64_t files = 0;
  auto out = walk_stage(root, check, ".quorvel", timings, files);
  EXPECT_TRUE(out.has_value());
  return std::move(*out);
}

// A cache in its own temporary directory, outside the repository under test.
struct Cache {
  tolv::testing::TempDir dir;
  cache::ResultCache cache = cache::open_cache(dir.path(), std::chrono::milliseconds(5000));
};

inline std::string text_of(const std::optional<cache::Bytes>& bytes) {
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<none>");
}

inline cache::Bytes bytes_of(std::string_view text) {
  return cache::Bytes(text.begin(), text.end());
}

}  // namespace tolv::check::fixture
