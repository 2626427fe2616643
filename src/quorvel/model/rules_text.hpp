// quorvel-model: small text helpers shared by the model rule checks.
#pragma once

#include <string>
#include <string_view>

namespace quorvel::model {

// The text between backquotes, the way model rule messages name model texts.
inline std::string backquoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '`';
  out += text;
  out += '`';
  return out;
}

}  // namespace quorvel::model
