// tolv-base: the small vocabulary every component shares.
//
// `Result<T, E>` carries either a value or an error; callers must look at it. Each
// component has one error type whose `display()` text begins with its stable code
// ("E-WALK-GLOB: ..."). Exceptions from libraries are caught at the component boundary
// and turned into such values; nothing here throws except on a misuse of the API.
#pragma once

#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

namespace tolv::base {

// Wraps an error so that constructing a Result from it is unambiguous even when the
// value and error types coincide.
template <class E>
struct Failure {
  E error;
};

template <class E>
Failure<std::decay_t<E>> fail(E&& error) {
  return Failure<std::decay_t<E>>{std::forward<E>(error)};
}

template <class T, class E>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;

  template <class U = T,
            std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                 !std::is_same_v<std::decay_t<U>, Result>,
                             int> = 0>
  Result(U&& value) : state_(std::in_place_index<0>, std::forward<U>(value)) {}
  template <class G, std::enable_if_t<std::is_constructible_v<E, G&&>, int> = 0>
  Result(Failure<G>&& failure) : state_(std::in_place_index<1>, std::move(failure.error)) {}
  template <class G, std::enable_if_t<std::is_constructible_v<E, const G&>, int> = 0>
  Result(const Failure<G>& failure) : state_(std::in_place_index<1>, failure.error) {}

  bool has_value() const { return state_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  T& value() & { assert(has_value()); return std::get<0>(state_); }
  const T& value() const& { assert(has_value()); return std::get<0>(state_); }
  T&& value() && { assert(has_value()); return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  E& error() & { assert(!has_value()); return std::get<1>(state_); }
  const E& error() const& { assert(!has_value()); return std::get<1>(state_); }
  E&& error() && { assert(!has_value()); return std::get<1>(std::move(state_)); }

  template <class U>
  T value_or(U&& fallback) const& {
    return has_value() ? value() : static_cast<T>(std::forward<U>(fallback));
  }

 private:
  std::variant<T, E> state_;
};

// A Result without a value: success, or an error.
template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  Result() = default;
  template <class G, std::enable_if_t<std::is_constructible_v<E, G&&>, int> = 0>
  Result(Failure<G>&& failure) : error_(std::move(failure.error)), failed_(true) {}
  template <class G, std::enable_if_t<std::is_constructible_v<E, const G&>, int> = 0>
  Result(const Failure<G>& failure) : error_(failure.error), failed_(true) {}

  bool has_value() const { return !failed_; }
  explicit operator bool() const { return has_value(); }
  const E& error() const& { assert(failed_); return error_; }
  E&& error() && { assert(failed_); return std::move(error_); }

 private:
  E error_{};
  bool failed_ = false;
};

// Propagates the error of `expr` (a Result) from the enclosing function, which must
// return a Result with a compatible error type.
#define TOLV_TRY(expr)                                         \
  do {                                                         \
    auto&& tolv_try_result_ = (expr);                          \
    if (!tolv_try_result_) {                                   \
      return ::tolv::base::fail(std::move(tolv_try_result_).error()); \
    }                                                          \
  } while (false)

}  // namespace tolv::base
