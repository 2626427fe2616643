// The process-wide receiver of log events: the filter, the line format and where the
// lines go. `init_logging` (init.hpp) installs it once; `LogCapture` lets a test route
// events into a buffer for its own lifetime.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "tolv/log/filter.hpp"

namespace tolv::log {

struct ReceiverConfig {
  Filter filter = Filter::of_level(Level::Warn);
  bool json = false;   // JSON lines instead of text lines
  bool color = false;  // ANSI colour in text lines
  // Receives each finished line, line feed included. Empty: standard error.
  std::function<void(std::string_view)> sink;
};

// Installs the receiver for the rest of the process; false (and nothing changes) when
// one is installed already.
bool install_receiver(ReceiverConfig config);

// Routes every event into a buffer while it lives, replacing any installed receiver,
// which comes back afterwards. For tests; no other thread may log meanwhile.
class LogCapture {
 public:
  explicit LogCapture(std::string_view filter = "trace", bool json = false);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  const std::string& text() const { return *buffer_; }
  bool contains(std::string_view needle) const {
    return buffer_->find(needle) != std::string::npos;
  }

 private:
  std::shared_ptr<std::string> buffer_;
  void* previous_;
};

}  // namespace tolv::log
