// tolv-time: the system's one notion of "now".
//
// A command reads the wall clock once (`pin_clock`) and hands the resulting
// `FixedClock` to its verb, so every timestamp the command stores is the same instant.
// Code that needs real time takes a `SystemClock`. Both are used through `Clock`.
// Timestamps are UTC text (`format_timestamp`). Depends on tolv-log for its one event.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace tolv::time {

// An instant: seconds since 1970-01-01T00:00:00Z and a nanosecond part of the same sign
// (magnitude below one second).
struct Stamp {
  std::int64_t seconds = 0;
  std::int32_t nanos = 0;

  // "%Y-%m-%dT%H:%M:%SZ": whole seconds, no fraction.
  std::string display() const;
  // "Stamp(" + format_timestamp + ")".
  std::string debug() const;
  bool operator==(const Stamp&) const = default;
};

struct Date {
  std::int64_t year = 1970;
  unsigned month = 1;  // 1..12
  unsigned day = 1;    // 1..31
  bool operator==(const Date&) const = default;
};

// The UTC calendar date of an instant.
Date utc_date(const Stamp& stamp);

// RFC 3339 in UTC: date "T" time, then "." and 1 to 9 digits only when the nanosecond
// part is not zero (trailing zeros dropped), then "Z".
std::string format_timestamp(const Stamp& stamp);

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::string debug() const = 0;
  virtual Stamp now() const = 0;
  Date today() const { return utc_date(now()); }
};

// Reads the system's wall clock on every call.
class SystemClock final : public Clock {
 public:
  std::string debug() const override { return "SystemClock"; }
  Stamp now() const override;
};

// Always the same instant.
class FixedClock final : public Clock {
 public:
  explicit FixedClock(Stamp at) : at_(at) {}
  std::string debug() const override { return "FixedClock(" + at_.debug() + ")"; }
  Stamp now() const override { return at_; }

 private:
  Stamp at_;
};

// Reads the system time once and logs "clock pinned for the command" {at}.
FixedClock pin_clock();

}  // namespace tolv::time
