#include "tolv/platform/allocator.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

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

// The whole pages inside the range are mapped and no page outside it, so a buffer's
// spare room past what is surely written stays unmapped.
TEST(Allocator, PopulatingMapsTheWholePagesInsideTheRangeOnly) {
  constexpr std::size_t kPage = 4096;
  constexpr std::size_t kPages = 64;
  void* const mapped = ::mmap(nullptr, kPages * kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  auto* const base = static_cast<unsigned char*>(mapped);
  const auto resident = [&] {
    std::vector<unsigned char> pages(kPages);
    EXPECT_EQ(::mincore(mapped, kPages * kPage, pages.data()), 0);
    std::string out;
    for (unsigned char page : pages) out += (page & 1) != 0 ? '#' : '.';
    return out;
  };
  EXPECT_EQ(resident(), std::string(kPages, '.'));
  // From the middle of page 2 to the middle of page 12: pages 3 to 11 lie wholly inside.
  if (!platform::populate_for_writing(base + 2 * kPage + 100, 10 * kPage)) {
    ::munmap(mapped, kPages * kPage);
    GTEST_SKIP() << "the system cannot map pages ahead of writing";
  }
  EXPECT_EQ(resident(), std::string(3, '.') + std::string(9, '#') + std::string(kPages - 12, '.'));
  // A range within one page maps nothing.
  EXPECT_TRUE(platform::populate_for_writing(base + 40 * kPage + 1, kPage - 2));
  EXPECT_EQ(resident()[40], '.');
  ::munmap(mapped, kPages * kPage);
}

}  // namespace
