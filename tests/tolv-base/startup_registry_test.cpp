/*
 * Checks that registrations made before main are found, and that pushes from several threads at
 * once lose nothing. The first test reads entries registered by another source file; the second
 * uses its own entry type, which gives it a separate registry.
 */
#include "tolv/base/startup_registry.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "registry_probe.hpp"

namespace {

using tolv::base::RegistryNode;
using tolv::base::StartupRegistry;
using tolv::testing::ProbeEntry;

// The entries are registered as bravo, then alpha, so sorted() has to reorder them.
TEST(StartupRegistry, EntriesDeclaredInAnUnreferencedObjectFileSurviveLinking) {
  auto sorted = StartupRegistry<ProbeEntry>::sorted(
      [](const ProbeEntry& a, const ProbeEntry& b) { return a.name < b.name; });
  ASSERT_EQ(sorted.size(), 2u);
  EXPECT_EQ(sorted[0]->name, "alpha");
  EXPECT_EQ(sorted[1]->name, "bravo");
}

struct Counted {
  int value;
};

TEST(StartupRegistry, ConcurrentPushesAreAllKeptNewestFirst) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 200;
  // Static and fully sized up front: the registry is handed pointers to these nodes, so they must
  // neither move nor die while it can be walked.
  static std::vector<Counted> values(kThreads * kPerThread);
  static std::vector<RegistryNode<Counted>> nodes(kThreads * kPerThread);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kPerThread; ++i) {
        // Gives each thread its own range, such as 400 to 599 for thread 2, so no two threads
        // touch the same element.
        int k = t * kPerThread + i;
        values[k].value = k;
        nodes[k].entry = &values[k];
        StartupRegistry<Counted>::push(&nodes[k]);
      }
    });
  }
  for (auto& th : threads) th.join();
  auto entries = StartupRegistry<Counted>::entries();
  ASSERT_EQ(entries.size(), static_cast<std::size_t>(kThreads * kPerThread));
  std::vector<bool> seen(entries.size());
  for (auto* e : entries) seen[e->value] = true;
  for (bool s : seen) EXPECT_TRUE(s);
  // Within one thread, later pushes come first.
  int last_of_thread0 = -1;
  for (auto* e : entries) {
    if (e->value < kPerThread) {
      if (last_of_thread0 >= 0) {
        EXPECT_LT(e->value, last_of_thread0);
      }
      last_of_thread0 = e->value;
    }
  }
}

}  // namespace
