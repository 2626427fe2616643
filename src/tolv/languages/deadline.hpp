// A parse deadline on the monotonic clock: a start instant and a time budget. The
// elapsed time is compared with the budget (never a start + budget sum, which could
// overflow for a huge budget).
#pragma once

#include <chrono>

namespace tolv::languages {

class Deadline {
 public:
  using Clock = std::chrono::steady_clock;

  // Starts the budget now. A negative budget counts as zero.
  static Deadline starting_now(std::chrono::nanoseconds budget) {
    return Deadline(Clock::now(), budget);
  }

  Deadline(Clock::time_point start, std::chrono::nanoseconds budget)
      : start_(start), budget_(budget < std::chrono::nanoseconds::zero()
                                   ? std::chrono::nanoseconds::zero()
                                   : budget) {}

  // Time since the start; zero when the clock reads earlier than the start.
  std::chrono::nanoseconds elapsed() const {
    const auto d = Clock::now() - start_;
    return d < Clock::duration::zero() ? std::chrono::nanoseconds::zero()
                                       : std::chrono::duration_cast<std::chrono::nanoseconds>(d);
  }

  bool expired() const { return elapsed() >= budget_; }

  // What is left of the budget, zero once expired.
  std::chrono::nanoseconds remaining() const {
    const auto e = elapsed();
    return e >= budget_ ? std::chrono::nanoseconds::zero() : budget_ - e;
  }

 private:
  Clock::time_point start_;
  std::chrono::nanoseconds budget_;
};

}  // namespace tolv::languages
