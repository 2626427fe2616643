#include "tolv/platform/allocator.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

namespace platform = tolv::platform;

std::string names(const std::vector<platform::AllocatorSetting>& settings) {
  std::string out;
  for (const auto& s : settings)
    out += std::string(s.tunable) + "=" + std::to_string(s.value) + ";";
  return out;
}

TEST(Allocator, UsersOwnTunablesWin) {
  const std::string both =
      "glibc.malloc.mmap_threshold=33554432;glibc.malloc.trim_threshold=1073741824;";
  const struct {
    std::optional<std::string_view> env;
    std::string want;
  } cases[] = {
      {std::nullopt, both},
      {"", both},
      {"glibc.malloc.hugetlb=1", both},
      // A longer name that starts with ours is not ours.
      {"glibc.malloc.mmap_threshold_x=1:glibc.malloc.trim_thresholdx=2", both},
      {"glibc.malloc.mmap_threshold=65536", "glibc.malloc.trim_threshold=1073741824;"},
      {"glibc.malloc.hugetlb=1:glibc.malloc.trim_threshold=0",
       "glibc.malloc.mmap_threshold=33554432;"},
      {"glibc.malloc.trim_threshold=0:glibc.malloc.mmap_threshold=1", ""},
      {"glibc.malloc.mmap_threshold", "glibc.malloc.trim_threshold=1073741824;"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(names(platform::allocator_settings(c.env)), c.want) << c.env.value_or("(unset)");
  }
}

TEST(Allocator, ConfiguringLeavesWhatTheEnvironmentSetsAlone) {
  ::setenv("GLIBC_TUNABLES", "glibc.malloc.trim_threshold=4096", 1);
  const auto applied = platform::configure_allocator();
  ::unsetenv("GLIBC_TUNABLES");
  // Under a sanitizer's allocator nothing takes; under glibc's only the mmap threshold.
  if (!applied.empty()) {
    EXPECT_EQ(names(applied), "glibc.malloc.mmap_threshold=33554432;");
  }
}

TEST(Allocator, AValueKeptUntilExitIsNeverDestroyed) {
  bool destroyed = false;
  std::weak_ptr<int> watch;
  {
    std::shared_ptr<int> value(new int(7), [&destroyed](int* p) {
      destroyed = true;
      delete p;
    });
    watch = value;
    platform::keep_until_exit(std::move(value));
    platform::keep_until_exit(nullptr);
  }
  EXPECT_FALSE(destroyed);
  ASSERT_FALSE(watch.expired());
  EXPECT_EQ(*watch.lock(), 7);
}

}  // namespace
