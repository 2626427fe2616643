/*
 * Declares a registry entry whose borrowed name serves as sort key.
 */
#pragma once

#include <string_view>

namespace tolv::testing {

struct ProbeEntry {
  std::string_view name;
};

}  // namespace tolv::testing
