/*
 * Turns instants into UTC dates and text with integer arithmetic alone. A stamp is first
 * normalised to a non-negative fraction, then floor-divided into a day count and a second of the
 * day, and the day count becomes a civil date. Dates and both text forms share these steps, so
 * they agree before 1970 too.
 */
#include "tolv/time/clock.hpp"

#include <chrono>
#include <cstdio>

#include "tolv/log/event.hpp"

namespace tolv::time {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

// Plain division rounds toward zero, which would put second -1 on day 0; rounding down gives day
// -1 and second 86399 of it.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Civil date of a day count since the epoch (proleptic Gregorian calendar), valid for
// the whole range of day counts that 64-bit seconds produce.
Date civil_from_days(std::int64_t days) {
  // Shifts day 0 to 0000-03-01. With years starting in March, the leap day comes last and month
  // lengths follow one formula. Day 0 of the epoch becomes 719468: era 4, doe 135080, yoe 369, doy
  // 306, mp 10, hence 1970-01-01.
  days += 719468;
  const std::int64_t era = floor_div(days, 146097);
  const std::int64_t doe = days - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  // January and February close the March-based year, so they belong to the next calendar year.
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return Date{year, month, day};
}

// The instant split into whole seconds (rounded down) and a non-negative fraction.
void normalise(const Stamp& s, std::int64_t& seconds, std::int64_t& nanos) {
  seconds = s.seconds;
  nanos = s.nanos;
  // Minus 1.5 seconds arrives as -1 and -500000000 and leaves as -2 and 500000000.
  if (nanos < 0) {
    seconds -= 1;
    nanos += 1000000000;
  }
}

std::string date_time(std::int64_t seconds) {
  const std::int64_t days = floor_div(seconds, kSecondsPerDay);
  const std::int64_t in_day = seconds - days * kSecondsPerDay;
  const Date d = civil_from_days(days);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02d:%02d:%02d", static_cast<long long>(d.year),
                d.month, d.day, static_cast<int>(in_day / 3600), static_cast<int>(in_day / 60 % 60),
                static_cast<int>(in_day % 60));
  return buf;
}

}  // namespace

Date utc_date(const Stamp& stamp) {
  std::int64_t seconds = 0, nanos = 0;
  normalise(stamp, seconds, nanos);
  return civil_from_days(floor_div(seconds, kSecondsPerDay));
}

std::string Stamp::display() const {
  std::int64_t secs = 0, ns = 0;
  normalise(*this, secs, ns);
  return date_time(secs) + "Z";
}

std::string Stamp::debug() const { return "Stamp(" + format_timestamp(*this) + ")"; }

std::string format_timestamp(const Stamp& stamp) {
  std::int64_t secs = 0, ns = 0;
  normalise(stamp, secs, ns);
  std::string out = date_time(secs);
  // Zero padding keeps the place value: 5000000 ns gives "005000000", then ".005". The non-zero
  // check also guarantees a digit that stops the trimming.
  if (ns != 0) {
    char frac[16];
    std::snprintf(frac, sizeof frac, "%09lld", static_cast<long long>(ns));
    std::string digits(frac);
    while (digits.back() == '0') digits.pop_back();
    out += '.';
    out += digits;
  }
  out += 'Z';
  return out;
}

Stamp SystemClock::now() const {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  // Truncation toward zero keeps the nanosecond part of the same sign as the seconds.
  return Stamp{ns / 1000000000, static_cast<std::int32_t>(ns % 1000000000)};
}

FixedClock pin_clock() {
  const Stamp at = SystemClock().now();
  TOLV_DEBUG("tolv_time::clock", "clock pinned for the command", {"at", at.display()});
  return FixedClock(at);
}

}  // namespace tolv::time
