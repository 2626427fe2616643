/*
 * Formats events and span closings as text or JSON lines and hands them to one process-wide
 * receiver. `emit` renders the fields, and `deliver` loads the receiver, builds the line in its
 * format and writes it under the receiver's mutex. Context comes from a per-thread stack of
 * entered spans, which `Span::enter` pushes to and its guard pops from. The stack and the guards
 * hold plain pointers into state the `Span` owns, so a guard has to end before its span does.
 */
#include "tolv/log/event.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <nlohmann/json.hpp>
#include <vector>

#include "tolv/log/receiver.hpp"
#include "tolv/log/utf8.hpp"
#include "tolv/log/visible.hpp"

namespace tolv::log {

// One field as a span keeps it: rendered once, for both line formats.
struct OwnedField {
  // Owned copies, because a `Field` only borrows its name and text and a span outlives the
  // expression that passed them.
  std::string name;
  std::string text;
  nlohmann::json json;
};

// Lives on the heap behind the span's `unique_ptr`, so its address stays the same when the `Span`
// is moved and the pointers in `t_entered` and in guards remain valid.
struct SpanState {
  Level level;
  std::string target;
  std::string name;
  std::vector<OwnedField> fields;
  std::chrono::steady_clock::time_point created;
  // Meaningful only while `entered` is above zero: set by the outermost `enter`, read when the
  // last guard ends.
  std::chrono::steady_clock::time_point entered_at;
  std::chrono::nanoseconds busy{0};
  // Number of live guards. Nested entries raise it without restarting the clock, so overlapping
  // time is counted once in `busy`.
  int entered = 0;
};

// Text values are quoted and escaped so that a field can never inject control bytes
// into the user's terminal or split a line.
void append_quoted(std::string& out, std::string_view s) {
  out += '"';
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Taken as unsigned, since plain `char` may be signed and bytes from 0x80 up would then
    // compare as below 0x20.
    const auto c = static_cast<unsigned char>(s[i]);
    // C1 controls (U+0080 to U+009F, UTF-8 C2 80 to C2 9F) act on some terminals as
    // escape sequences do: escaped like the C0 ones.
    if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(s[i + 1]) <= 0x9F) {
      char buf[12];
      std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned char>(s[i + 1]));
      out += buf;
      // Steps over the second byte, which the escape already covers.
      ++i;
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

namespace {

struct Receiver {
  ReceiverConfig config;
  std::mutex write_mutex;
};

// Stored with release and loaded with acquire, so a thread that sees the pointer also sees the
// finished configuration behind it.
std::atomic<Receiver*> g_receiver{nullptr};
// The most verbose level the installed filter admits anywhere: the cheap first test.
std::atomic<std::uint8_t> g_max_level{0};

// Spans entered on this thread, outermost first. Another thread's events do not carry them.
thread_local std::vector<SpanState*> t_entered;

// Null closes the gate: level 0 makes `enabled` reject everything above `Off`. The level can be
// stored relaxed because it is only a first filter; `enabled` tests the pointer and the target's
// own level afterwards.
void publish(Receiver* r) {
  g_max_level.store(r ? static_cast<std::uint8_t>(r->config.filter.max_level()) : 0,
                    std::memory_order_relaxed);
  g_receiver.store(r, std::memory_order_release);
}

void write_stderr(std::string_view line) {
  // `write` may take only part of the line, so the rest is offered again. An interrupted call is
  // retried; another error drops what is left, as there is nowhere to report it.
  while (!line.empty()) {
    ssize_t n = ::write(2, line.data(), line.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    line.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string timestamp_now() {
  const auto now = std::chrono::system_clock::now();
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(micros / 1000000);
  long frac = static_cast<long>(micros % 1000000);
  // Division truncates towards zero, so a time before 1970 leaves a negative remainder: -1
  // microsecond gives 0 and -1, corrected here to second -1 and fraction 999999.
  if (frac < 0) frac += 1000000, secs -= 1;
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06ldZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, frac);
  return buf;
}

// A text field of a text log line: quoted, and escaped so that it can never inject control
// bytes into the user's terminal, split the line or hide or reorder what the line shows:
// quote, backslash, line feed, carriage return and tab by their short escapes, every other
// dangerous character (C0 and C1 controls, DEL, the invisible and direction-changing
// ones) by "\u{...}". JSON lines are escaped by their encoder instead.
void append_log_text(std::string& out, std::string_view s) {
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    // Copies a run of printable ASCII in one go; only the character that stops the run is decoded
    // and examined.
    std::size_t plain = i;
    while (plain < s.size() && s[plain] >= 0x20 && s[plain] < 0x7F && s[plain] != '"' && s[plain] != '\\') ++plain;
    out.append(s.substr(i, plain - i));
    i = plain;
    if (i == s.size()) break;
    char32_t code = 0;
    const std::size_t len = decode_utf8(s, i, code);
    if (len == 0) {  // not UTF-8: copied as it is
      out += s[i++];
      continue;
    }
    switch (code) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (is_dangerous_char(code)) {
          append_visible(out, s.substr(i, len), LineFeeds::Escaped);
        } else {
          out.append(s.substr(i, len));
        }
    }
    // Advances by the whole decoded sequence, so a multi-byte character is escaped or copied as
    // one unit.
    i += len;
  }
  out += '"';
}

std::string value_text(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Bool: return v.as_bool() ? "true" : "false";
    case Value::Kind::Signed: return std::to_string(v.as_signed());
    case Value::Kind::Unsigned: return std::to_string(v.as_unsigned());
    case Value::Kind::Float: {
      char buf[32];
      // `%g` keeps six significant digits, so 0.1234567 shows as 0.123457; `value_json` passes on
      // the full double.
      std::snprintf(buf, sizeof buf, "%g", v.as_float());
      return buf;
    }
    case Value::Kind::Text: {
      std::string out;
      append_log_text(out, v.as_text());
      return out;
    }
  }
  return {};
}

// Keeps numbers and flags as JSON types instead of text, so a reader of the JSON lines gets 3 and
// not "3".
nlohmann::json value_json(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Bool: return v.as_bool();
    case Value::Kind::Signed: return v.as_signed();
    case Value::Kind::Unsigned: return v.as_unsigned();
    case Value::Kind::Float: return v.as_float();
    case Value::Kind::Text: return std::string(v.as_text());
  }
  return nullptr;
}

std::string_view level_colour(Level level) {
  switch (level) {
    case Level::Error: return "\x1b[31m";
    case Level::Warn: return "\x1b[33m";
    case Level::Info: return "\x1b[32m";
    case Level::Debug: return "\x1b[34m";
    case Level::Trace: return "\x1b[35m";
    case Level::Off: break;
  }
  return "";
}

// The field of a single event. The name is borrowed, which is enough because it is used only until
// `emit` returns.
struct PlainField {
  std::string_view name;
  std::string text;
  nlohmann::json json;
};

std::string text_line(const ReceiverConfig& config, Level level, std::string_view target,
                      std::string_view message, const std::vector<PlainField>& fields) {
  std::string line;
  const bool colour = config.color;
  if (colour) line += "\x1b[2m";
  line += timestamp_now();
  if (colour) line += "\x1b[0m";
  line += ' ';
  const std::string_view name = level_name(level);
  // Right-aligns the level: "WARN" gets one space, "ERROR" none. The subtraction is unsigned, so a
  // level name longer than five letters would wrap round to a huge count.
  line.append(5 - name.size(), ' ');
  if (colour) line += level_colour(level);
  line += name;
  if (colour) line += "\x1b[0m";
  line += ' ';
  // Outermost span first, giving for example `cli.verb{verb="ack"}: exec.spawn: target: message`.
  // Braces appear only when a span has fields.
  for (const SpanState* span : t_entered) {
    if (colour) line += "\x1b[1m";
    line += span->name;
    if (colour) line += "\x1b[0m";
    if (!span->fields.empty()) {
      line += '{';
      for (std::size_t i = 0; i < span->fields.size(); ++i) {
        if (i) line += ' ';
        line += span->fields[i].name + "=" + span->fields[i].text;
      }
      line += '}';
    }
    line += ": ";
  }
  if (colour) line += "\x1b[2m";
  line += target;
  line += ':';
  if (colour) line += "\x1b[0m";
  line += ' ';
  line += message;
  for (const auto& f : fields) {
    line += ' ';
    line += f.name;
    line += '=';
    line += f.text;
  }
  line += '\n';
  return line;
}

nlohmann::ordered_json span_json(const SpanState& span) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const auto& f : span.fields) out[f.name] = f.json;
  // Set after the fields, so the span's own name wins over a field that is also called "name".
  out["name"] = span.name;
  return out;
}

std::string json_line(Level level, std::string_view target, std::string_view message,
                      const std::vector<PlainField>& fields) {
  nlohmann::ordered_json line = nlohmann::ordered_json::object();
  line["timestamp"] = timestamp_now();
  line["level"] = std::string(level_name(level));
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["message"] = std::string(message);
  for (const auto& f : fields) body[std::string(f.name)] = f.json;
  line["fields"] = std::move(body);
  line["target"] = std::string(target);
  if (!t_entered.empty()) {
    // The innermost span appears twice: alone under "span" and as the last element of "spans".
    line["span"] = span_json(*t_entered.back());
    nlohmann::ordered_json spans = nlohmann::ordered_json::array();
    for (const SpanState* s : t_entered) spans.push_back(span_json(*s));
    line["spans"] = std::move(spans);
  }
  // Indent -1 keeps the object on one line. The `replace` handler turns invalid UTF-8 into U+FFFD,
  // where the default handler would throw out of a logging call.
  return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

void deliver(Level level, std::string_view target, std::string_view message,
             const std::vector<PlainField>& fields) {
  Receiver* r = g_receiver.load(std::memory_order_acquire);
  // Tested again although `enabled` did so, because `emit` can be called without it and a span's
  // closing skips it.
  if (r == nullptr) return;
  const std::string line = r->config.json ? json_line(level, target, message, fields)
                                          : text_line(r->config, level, target, message, fields);
  // Taken after the line is built, so threads format in parallel and only the writing is
  // serialised. The sink runs with the mutex held and therefore must not log through this receiver
  // itself.
  std::lock_guard lock(r->write_mutex);
  if (r->config.sink) {
    r->config.sink(line);
  } else {
    write_stderr(line);
  }
}

// "12.3ms": three significant digits in the largest unit that keeps the number >= 1.
std::string format_duration(std::chrono::nanoseconds d) {
  double value = static_cast<double>(d.count());
  const char* unit = "ns";
  if (value >= 1e9) {
    value /= 1e9, unit = "s";
  } else if (value >= 1e6) {
    value /= 1e6, unit = "ms";
  } else if (value >= 1e3) {
    // The micro sign in UTF-8. The escape ends before `s` because that is not a hex digit.
    value /= 1e3, unit = "\xC2\xB5s";
  }
  // 12345678 ns becomes 12.345678 ms, which is at least 10 and below 100, so one decimal is kept:
  // "12.3ms".
  const int decimals = value >= 100 ? 0 : value >= 10 ? 1 : 2;
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.*f%s", decimals, value, unit);
  return buf;
}

}  // namespace

// Returns views of literals, so the result can be kept. `text_line` relies on no name being longer
// than five letters.
std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
    case Level::Off: break;
  }
  return "OFF";
}

bool enabled(Level level, std::string_view target) {
  // With a filter whose maximum is `Info` (3), a `Debug` event (4) ends here without touching the
  // receiver.
  if (static_cast<std::uint8_t>(level) > g_max_level.load(std::memory_order_relaxed)) return false;
  Receiver* r = g_receiver.load(std::memory_order_acquire);
  // `Off` is 0 and passes the numeric tests, so it has to be excluded by name.
  return r != nullptr && level != Level::Off && level <= r->config.filter.level_for(target);
}

void emit(Level level, std::string_view target, std::string_view message, Fields fields) {
  std::vector<PlainField> plain;
  plain.reserve(fields.size());
  // Both renderings are made before the receiver's format is known; `deliver` then uses one of
  // them.
  for (const Field& f : fields) plain.push_back({f.name, value_text(f.value), value_json(f.value)});
  deliver(level, target, message, plain);
}

Span::Span(Level level, std::string_view target, std::string_view name, Fields fields) {
  // A disabled span keeps a null `state_`, which `enter`, the guard and the destructor each test,
  // so it costs no allocation and logs nothing.
  if (!enabled(level, target)) return;
  state_ = std::make_unique<SpanState>();
  state_->level = level;
  state_->target = std::string(target);
  state_->name = std::string(name);
  for (const Field& f : fields) {
    state_->fields.push_back({std::string(f.name), value_text(f.value), value_json(f.value)});
  }
  // Taken last, so rendering the fields does not count towards the span's time.
  state_->created = std::chrono::steady_clock::now();
}

// Defined here because `SpanState` is incomplete in the header. The moved-from span is left with
// null state, so only the new owner logs the closing.
Span::Span(Span&& other) noexcept = default;

Span::~Span() {
  if (!state_) return;
  const auto total = std::chrono::steady_clock::now() - state_->created;
  const auto busy = state_->busy;
  // A span that lived 10 ms and was entered for 4 ms reports 4 ms busy and 6 ms idle. `busy` grows
  // only when the last guard ends.
  const auto idle = std::chrono::duration_cast<std::chrono::nanoseconds>(total) - busy;
  // The closing is reported in the span's own context, as its last event.
  t_entered.push_back(state_.get());
  deliver(state_->level, state_->target, "close",
          {{"time.busy", format_duration(busy), format_duration(busy)},
           {"time.idle", format_duration(idle), format_duration(idle)}});
  // Has to follow `deliver` directly: the state is freed when the destructor finishes, and the
  // stack must not keep its address.
  t_entered.pop_back();
}

Span::Entered Span::enter() {
  if (state_) {
    if (state_->entered++ == 0) state_->entered_at = std::chrono::steady_clock::now();
    t_entered.push_back(state_.get());
  }
  // For an inert span the guard holds null and does nothing when it ends.
  return Entered(state_.get());
}

Span::Entered::Entered(SpanState* state) : state_(state) {}

Span::Entered::~Entered() {
  if (!state_) return;
  // Pops only its own span from the top, so guards have to end in the reverse order of entering,
  // on the thread that entered.
  if (!t_entered.empty() && t_entered.back() == state_) t_entered.pop_back();
  if (--state_->entered == 0) state_->busy += std::chrono::steady_clock::now() - state_->entered_at;
}

bool install_receiver(ReceiverConfig config) {
  auto fresh = std::make_unique<Receiver>();
  fresh->config = std::move(config);
  Receiver* expected = nullptr;
  // Succeeds only while no receiver is set, so of several callers one wins; for the others `fresh`
  // is freed on return and the existing receiver stays.
  if (!g_receiver.compare_exchange_strong(expected, fresh.get(), std::memory_order_acq_rel)) {
    return false;
  }
  // Opens the level gate, which the exchange above left at its old value; until then `enabled`
  // still turns events away.
  publish(fresh.release());  // lives until the process ends
  return true;
}

LogCapture::LogCapture(std::string_view filter, bool json)
    : buffer_(std::make_shared<std::string>()), previous_(g_receiver.load()) {
  auto parsed = Filter::parse(filter);
  auto* r = new Receiver();
  // A filter that does not parse falls back to `Trace` level, so a capture records more rather
  // than nothing.
  r->config.filter = parsed ? *parsed : Filter::of_level(Level::Trace);
  r->config.json = json;
  // The sink shares ownership of the buffer. Appends need no lock of their own, as `deliver` calls
  // the sink under the receiver's mutex.
  r->config.sink = [buffer = buffer_](std::string_view line) { buffer->append(line); };
  publish(r);
}

LogCapture::~LogCapture() {
  Receiver* mine = g_receiver.load();
  // Puts the earlier receiver back, or none, before the capture's own is deleted, so later loads
  // cannot find it. Nested captures have to end in reverse order, and no other thread may still be
  // delivering to this one.
  publish(static_cast<Receiver*>(previous_));
  delete mine;
}

}  // namespace tolv::log
