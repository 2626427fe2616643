/*
 * Builds the receiver's configuration from the verbosity count, the environment and the output
 * mode, then installs it. A variable that is not valid UTF-8 or does not parse returns an error
 * before the install is tried. The error carries its kind and details, and its text is put
 * together only when asked for.
 */
#include "tolv/log/init.hpp"

#include "tolv/log/filter.hpp"
#include "tolv/log/receiver.hpp"
#include "tolv/log/utf8.hpp"
#include "tolv/platform/environment.hpp"

namespace tolv::log {

namespace {
constexpr const char* kFilterVariable = "NERL_LOG";
}

std::string LogInitError::message() const {
  switch (kind) {
    case Kind::InvalidFilter:
      return std::string("invalid ") + kFilterVariable + " filter " + value + ": " + error;
    case Kind::NotUnicode:
      return std::string(kFilterVariable) + " is not valid unicode";
    case Kind::AlreadyInstalled:
      return "a global tracing subscriber is already installed";
  }
  return {};
}

Level level_for_verbosity(std::uint8_t verbosity) {
  switch (verbosity) {
    case 0: return Level::Warn;
    case 1: return Level::Info;
    case 2: return Level::Debug;
    default: return Level::Trace;
  }
}

base::Result<void, LogInitError> init_logging(std::string_view product, std::uint8_t verbosity,
                                              bool json) {
  // Only a default: a non-blank variable replaces it outright. With verbosity 3 and "net=info",
  // targets outside "net" log at error, the parser's own fallback, not at trace.
  Filter filter = Filter::of_level(level_for_verbosity(verbosity));
  if (auto raw = platform::get_env(kFilterVariable)) {
    if (!is_valid_utf8(*raw)) return base::fail(LogInitError{LogInitError::Kind::NotUnicode, {}, {}});
    const std::string_view trimmed = trim_unicode_whitespace(*raw);
    // A blank value counts as unset and leaves the verbosity filter in force; parsing it would
    // give a filter at error instead.
    if (!trimmed.empty()) {
      auto parsed = Filter::parse(trimmed);
      if (!parsed) {
        return base::fail(LogInitError{LogInitError::Kind::InvalidFilter, std::string(trimmed),
                                       parsed.error()});
      }
      filter = std::move(*parsed);
    }
  }
  ReceiverConfig config;
  config.filter = std::move(filter);
  config.json = json;
  // Any NO_COLOR value, empty or not Unicode included, turns colour off.
  config.color = !json && platform::is_terminal(platform::Stream::Stderr) &&
                 !platform::get_env("NO_COLOR").has_value();
  if (!install_receiver(std::move(config))) {
    return base::fail(LogInitError{LogInitError::Kind::AlreadyInstalled, {}, {}});
  }
  // Sent after the install so that the new receiver can take it; the filter still decides whether
  // it shows.
  TOLV_DEBUG("tolv_log::init", "logging initialised", {"product", product},
             {"verbosity", static_cast<unsigned>(verbosity)}, {"json", json});
  return {};
}

}  // namespace tolv::log
