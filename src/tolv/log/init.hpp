// Logging initialisation: chooses the filter (NERL_LOG, else the -v count), the line
// format (JSON lines when the command's output is JSON, else text lines, coloured only
// on a terminal without NO_COLOR) and installs the process-wide receiver on standard
// error. Standard output never carries a log line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tolv/base/result.hpp"
#include "tolv/log/event.hpp"

namespace tolv::log {

struct LogInitError {
  enum class Kind { InvalidFilter, NotUnicode, AlreadyInstalled };
  Kind kind;
  std::string value;  // InvalidFilter: the trimmed NERL_LOG value
  std::string error;  // InvalidFilter: why it does not parse

  // "invalid NERL_LOG filter {value}: {error}", "NERL_LOG is not valid unicode",
  // "a global tracing subscriber is already installed".
  std::string message() const;
  std::string display() const { return message(); }
};

// The filter a -v count stands for: warn, info, debug, then trace from three on.
Level level_for_verbosity(std::uint8_t verbosity);

// Installs the receiver once per process. A second call reports AlreadyInstalled and
// changes nothing.
base::Result<void, LogInitError> init_logging(std::string_view product, std::uint8_t verbosity,
                                              bool json);

}  // namespace tolv::log
