// tolv-log: structured logging for every component.
//
// An event is a fixed message with named fields, emitted under the module path of its
// emitter (the target, e.g. "tolv_cli::cli") at a level. Events go to the process-wide
// receiver that `init_logging` (init.hpp) installs; before that they are dropped. The
// macros below test the level first, so a disabled event costs one relaxed atomic load
// and never evaluates or formats its fields:
//
//   TOLV_DEBUG("tolv_cli::cli", "verb registered", {"verb", spec.verb});
//
// A `Span` marks a stretch of work ("cli.verb", "exec.spawn"); events emitted while it is
// entered carry it as context, and its closing is logged with its busy and idle times.
// Depends on tolv-base and tolv-platform only.
#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

namespace tolv::log {

// Ordered from the most to the least severe; `Off` admits nothing.
enum class Level : std::uint8_t { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

std::string_view level_name(Level level);  // "ERROR", "WARN", "INFO", "DEBUG", "TRACE"

// A borrowed field value: a number, a flag or a text. Cheap to build; it must not
// outlive the expression that emits it.
class Value {
 public:
  enum class Kind : std::uint8_t { Signed, Unsigned, Float, Bool, Text };

  Value(bool b) : kind_(Kind::Bool), b_(b) {}
  template <std::signed_integral T>
  Value(T v) : kind_(Kind::Signed), i_(v) {}
  template <std::unsigned_integral T>
    requires(!std::same_as<T, bool>)
  Value(T v) : kind_(Kind::Unsigned), u_(v) {}
  Value(double v) : kind_(Kind::Float), f_(v) {}
  Value(std::string_view s) : kind_(Kind::Text), s_(s) {}
  Value(const char* s) : kind_(Kind::Text), s_(s) {}
  Value(const std::string& s) : kind_(Kind::Text), s_(s) {}

  Kind kind() const { return kind_; }
  bool as_bool() const { return b_; }
  std::int64_t as_signed() const { return i_; }
  std::uint64_t as_unsigned() const { return u_; }
  double as_float() const { return f_; }
  std::string_view as_text() const { return s_; }

 private:
  Kind kind_;
  union {
    bool b_;
    std::int64_t i_;
    std::uint64_t u_;
    double f_;
  };
  std::string_view s_;
};

struct Field {
  std::string_view name;
  Value value;
};
using Fields = std::initializer_list<Field>;

// Appends `s` in double quotes with quote, backslash and control characters escaped
// (`\n`, `\u{1b}`), the way text field values are shown.
void append_quoted(std::string& out, std::string_view s);

// Whether an event or span at `level` under `target` would be recorded.
bool enabled(Level level, std::string_view target);
// Records the event unconditionally (callers test `enabled` first; the macros do).
void emit(Level level, std::string_view target, std::string_view message, Fields fields = {});

struct SpanState;

// A span of work. Created inert when its level is disabled. Entering it (the guard of
// `enter`) makes it the context of events on this thread; destroying it logs its
// closing with the time it was entered (busy) and not (idle).
class Span {
 public:
  Span(Level level, std::string_view target, std::string_view name, Fields fields = {});
  ~Span();
  Span(Span&&) noexcept;
  Span& operator=(Span&&) = delete;
  Span(const Span&) = delete;

  class Entered {
   public:
    ~Entered();
    Entered(const Entered&) = delete;
    Entered& operator=(const Entered&) = delete;

   private:
    friend class Span;
    explicit Entered(SpanState* state);
    SpanState* state_;
  };
  [[nodiscard]] Entered enter();

 private:
  std::unique_ptr<SpanState> state_;
};

}  // namespace tolv::log

#define TOLV_EVENT(level, target, message, ...)                                   \
  do {                                                                            \
    if (::tolv::log::enabled(level, target)) {                                    \
      ::tolv::log::emit(level, target, message, ::tolv::log::Fields{__VA_ARGS__}); \
    }                                                                             \
  } while (false)

#define TOLV_ERROR(target, message, ...) \
  TOLV_EVENT(::tolv::log::Level::Error, target, message __VA_OPT__(, ) __VA_ARGS__)
#define TOLV_WARN(target, message, ...) \
  TOLV_EVENT(::tolv::log::Level::Warn, target, message __VA_OPT__(, ) __VA_ARGS__)
#define TOLV_INFO(target, message, ...) \
  TOLV_EVENT(::tolv::log::Level::Info, target, message __VA_OPT__(, ) __VA_ARGS__)
#define TOLV_DEBUG(target, message, ...) \
  TOLV_EVENT(::tolv::log::Level::Debug, target, message __VA_OPT__(, ) __VA_ARGS__)
#define TOLV_TRACE(target, message, ...) \
  TOLV_EVENT(::tolv::log::Level::Trace, target, message __VA_OPT__(, ) __VA_ARGS__)
