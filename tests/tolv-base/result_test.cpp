/*
 * Checks the value-or-error type through two small functions that parse and add digits, then
 * through direct construction. Errors travel by early return, and a thrown library exception is
 * turned into the same kind of error at the boundary.
 */
#include "tolv/base/result.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "tolv/base/error.hpp"

namespace {

using tolv::base::CodedError;
using tolv::base::fail;
using tolv::base::Result;

Result<int, CodedError> parse_digit(char c) {
  if (c < '0' || c > '9') return fail(CodedError{"E-TEST-DIGIT", std::string("not a digit: ") + c});
  return c - '0';
}

Result<int, CodedError> sum_digits(const std::string& s) {
  int total = 0;
  for (char c : s) {
    auto d = parse_digit(c);
    // Returns the error from this function when d holds one. For "1x3" the 1 is added, x returns
    // its error, and 3 is not parsed.
    TOLV_TRY(d);
    total += *d;
  }
  return total;
}

TEST(Result, CarriesValueOrErrorAndPropagates) {
  auto ok = sum_digits("123");
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, 6);

  auto bad = sum_digits("1x3");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), "E-TEST-DIGIT: not a digit: x");
  EXPECT_EQ(bad.value_or(-1), -1);
}

TEST(Result, SameValueAndErrorTypeStayDistinct) {
  Result<std::string, std::string> value = std::string("v");
  // fail() marks the string as an error; the type alone could not tell the two apart.
  Result<std::string, std::string> error = fail(std::string("e"));
  EXPECT_TRUE(value.has_value());
  EXPECT_FALSE(error.has_value());
  EXPECT_EQ(error.error(), "e");
}

TEST(Result, MoveOnlyValuesAndVoidResults) {
  Result<std::unique_ptr<int>, CodedError> owned = std::make_unique<int>(7);
  // The move lets value() hand over the unique_ptr, which cannot be copied.
  auto taken = std::move(owned).value();
  EXPECT_EQ(*taken, 7);

  Result<void, CodedError> done;
  Result<void, CodedError> failed = fail(CodedError{"E-X", "y"});
  EXPECT_TRUE(done);
  EXPECT_EQ(failed.error().code, "E-X");
}

TEST(Result, CatchingTurnsLibraryExceptionsIntoValues) {
  // The second function receives the exception's what() text, "boom", and builds the error from
  // it.
  auto r = tolv::base::catching(
      []() -> Result<int, CodedError> { throw std::runtime_error("boom"); },
      [](std::string what) { return CodedError{"E-LIB", what}; });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "E-LIB: boom");
}

}  // namespace
