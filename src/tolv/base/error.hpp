// A coded error: a stable code ("E-WALK-GLOB") and a message. Components either use it
// directly or give their own error type a `display()` of the same shape.
#pragma once

#include <exception>
#include <string>
#include <utility>

#include "tolv/base/result.hpp"

namespace tolv::base {

struct CodedError {
  std::string code;
  std::string message;

  // "E-CODE: message"
  std::string display() const { return code + ": " + message; }
  bool operator==(const CodedError&) const = default;
};

// Runs `body` and turns any exception a library throws into an error value built by
// `to_error(what)`. Used at component boundaries around nlohmann-json, toml++ and the like.
template <class Body, class ToError>
auto catching(Body&& body, ToError&& to_error) -> decltype(body()) {
  try {
    return body();
  } catch (const std::exception& e) {
    return fail(to_error(std::string(e.what())));
  } catch (...) {
    return fail(to_error(std::string("unknown exception")));
  }
}

}  // namespace tolv::base
