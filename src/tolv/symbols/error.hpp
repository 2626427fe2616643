// tolv-symbols: the one error of symbol extraction: an adapter built a term that the
// term builder refused. Parse failures are never errors; they fold into holes.
#pragma once

#include <string>

#include "tolv/ir/term_error.hpp"

namespace tolv::symbols {

class Error {
 public:
  static constexpr const char* kCode = "E-SYMBOLS-TERM";

  explicit Error(ir::TermError term_error) : term_error_(std::move(term_error)) {}

  const ir::TermError& term_error() const { return term_error_; }
  // "adapter built an ill-formed term: " and the term error's text.
  std::string message() const {
    return "adapter built an ill-formed term: " + term_error_.message();
  }
  std::string display() const { return std::string(kCode) + ": " + message(); }

  friend bool operator==(const Error&, const Error&) = default;

 private:
  ir::TermError term_error_;
};

}  // namespace tolv::symbols
