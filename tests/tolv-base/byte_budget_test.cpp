/*
 * Checks the gate through the tickets it hands out. A small input gets a ticket that holds
 * nothing, a large one is counted in in_flight() until its ticket leaves or is destroyed. The
 * second test needs a real thread, because enter() blocks its caller while the budget is taken.
 */
#include "tolv/base/byte_budget.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace tolv::base {
namespace {

constexpr std::uint64_t kThreshold = 100;
constexpr std::uint64_t kBudget = 250;

TEST(ByteBudget, CountsOnlyLargeInputsAndAdmitsALoneOneOverTheBudget) {
  ByteBudget gate(kBudget, kThreshold);
  {
    ByteBudget::Ticket small = gate.enter(kThreshold - 1);
    EXPECT_FALSE(small.holds());
    ByteBudget::Ticket huge = gate.enter(10 * kBudget);
    EXPECT_TRUE(huge.holds());
    EXPECT_EQ(gate.in_flight(), 10 * kBudget);
    // Small inputs pass even while the budget is spent.
    EXPECT_FALSE(gate.enter(1).holds());
  }
  EXPECT_EQ(gate.in_flight(), 0U);
  ByteBudget::Ticket a = gate.enter(120);
  ByteBudget::Ticket b = gate.enter(130);  // exactly the budget
  EXPECT_EQ(gate.in_flight(), kBudget);
  b = std::move(a);  // the moved-over ticket leaves; the moved one keeps its bytes
  EXPECT_EQ(gate.in_flight(), 120U);
  // The first call gives back the 120 bytes; the repeat must subtract nothing.
  b.leave();
  b.leave();
  EXPECT_EQ(gate.in_flight(), 0U);
}

TEST(ByteBudget, ALargeInputWaitsUntilTheOthersLeaveRoom) {
  ByteBudget gate(kBudget, kThreshold);
  ByteBudget::Ticket first = gate.enter(200);
  std::atomic<bool> entered{false};
  std::thread second([&] {
    // 200 + 200 exceeds 250, so this call blocks until first.leave(). The ticket ends with the
    // lambda, which is why the count is 0 after the join.
    ByteBudget::Ticket ticket = gate.enter(200);
    entered = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(entered.load());
  first.leave();
  second.join();
  EXPECT_TRUE(entered.load());
  EXPECT_EQ(gate.in_flight(), 0U);
}

}  // namespace
}  // namespace tolv::base
