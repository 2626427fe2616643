// tolv-base: a gate that bounds how many bytes of large inputs are worked on at once.
//
// A pool that folds files holds, per file in flight, working memory in proportion to the
// file's size: a few large files folded side by side can hold many times what one holds.
// A task enters the gate with its input's size before it works and leaves when its
// working memory is gone. Inputs under the gate's threshold pass freely; a large input
// waits while other large inputs in flight would take the total past the budget, but is
// never kept out when no other large input is in, so an input larger than the budget is
// still worked on, alone. The waiting task blocks its thread: the gate suits pools whose
// tasks, once in, need no other blocked task to finish.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace tolv::base {

class ByteBudget {
 public:
  // Inputs of at least `threshold` bytes count against `budget`.
  ByteBudget(std::uint64_t budget, std::uint64_t threshold) : budget_(budget), threshold_(threshold) {}
  ByteBudget(const ByteBudget&) = delete;
  ByteBudget& operator=(const ByteBudget&) = delete;

  // Holds its bytes from entry until it is destroyed or `leave` is called.
  class Ticket {
   public:
    Ticket() = default;
    Ticket(Ticket&& other) noexcept : gate_(other.gate_), bytes_(other.bytes_) { other.gate_ = nullptr; }
    Ticket& operator=(Ticket&& other) noexcept {
      if (this != &other) {
        leave();
        gate_ = other.gate_;
        bytes_ = other.bytes_;
        other.gate_ = nullptr;
      }
      return *this;
    }
    ~Ticket() { leave(); }
    // Whether the ticket holds bytes: its input was large, and it has not left.
    bool holds() const { return gate_ != nullptr; }
    void leave() {
      if (gate_ != nullptr) gate_->release(bytes_);
      gate_ = nullptr;
    }

   private:
    friend class ByteBudget;
    Ticket(ByteBudget* gate, std::uint64_t bytes) : gate_(gate), bytes_(bytes) {}
    ByteBudget* gate_ = nullptr;
    std::uint64_t bytes_ = 0;
  };

  // Waits until an input of `bytes` may be worked on.
  Ticket enter(std::uint64_t bytes) {
    if (bytes < threshold_) return {};
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return in_flight_ == 0 || in_flight_ + bytes <= budget_; });
    in_flight_ += bytes;
    return Ticket(this, bytes);
  }

  // Bytes of large inputs in flight.
  std::uint64_t in_flight() const {
    const std::lock_guard lock(mutex_);
    return in_flight_;
  }

 private:
  void release(std::uint64_t bytes) {
    {
      const std::lock_guard lock(mutex_);
      in_flight_ -= bytes;
    }
    room_.notify_all();
  }

  const std::uint64_t budget_;
  const std::uint64_t threshold_;
  mutable std::mutex mutex_;
  std::condition_variable room_;
  std::uint64_t in_flight_ = 0;
};

}  // namespace tolv::base
