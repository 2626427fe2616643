#include "tolv/cli/render.hpp"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "tolv/cli/terminal_text.hpp"
#include "tolv/log/event.hpp"

namespace tolv::cli {
namespace {

constexpr const char* kRenderTarget = "tolv_cli::render";
constexpr const char* kRequiresHumanLine =
    "  requires_human: a person must do this; an agent must stop and tell the user\n";

std::string scalar_text(const nlohmann::json& v) {
  if (v.is_string()) return escape_for_terminal(v.get_ref<const std::string&>());
  if (v.is_null()) return "none";
  return dump_compact(v);
}

void data_lines(std::string& out, const nlohmann::json& value, int depth) {
  const std::string indent(static_cast<std::size_t>(depth) * 2, ' ');
  if (value.is_array()) {
    for (const auto& element : value) {
      if (element.is_array() || element.is_object()) {
        out += indent + "-\n";
        data_lines(out, element, depth + 1);
      } else {
        out += indent + "- " + scalar_text(element) + "\n";
      }
    }
  } else if (value.is_object()) {
    // The JSON value keeps its members in byte order of their keys.
    for (const auto& [key, member] : value.items()) {
      if (member.is_array() || member.is_object()) {
        out += indent + escape_for_terminal(key) + ":\n";
        data_lines(out, member, depth + 1);
      } else {
        out += indent + escape_for_terminal(key) + ": " + scalar_text(member) + "\n";
      }
    }
  } else {
    out += indent + scalar_text(value) + "\n";
  }
}

std::string failure_text(const EnvelopeError& body) {
  std::string err = "error[" + body.code + "]: " + escape_for_terminal(body.message) + "\n";
  if (body.remedy) err += "  remedy: " + escape_for_terminal(*body.remedy) + "\n";
  if (body.requires_human) err += kRequiresHumanLine;
  return err;
}

// Writes everything or reports why not.
std::optional<std::string> write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::string(std::strerror(errno));
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return std::nullopt;
}

}  // namespace

std::string dump_compact(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string dump_pretty(const nlohmann::json& value) {
  return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string serialize_envelope(std::optional<std::string_view> verb, bool already, bool ok,
                               const nlohmann::json& data, const nlohmann::json& findings,
                               const std::vector<std::string>& warnings,
                               const std::optional<EnvelopeError>& error) {
  std::string out = "{\"verb\":";
  out += verb ? dump_compact(std::string(*verb)) : "null";
  out += ",\"already\":";
  out += already ? "true" : "false";
  out += ",\"ok\":";
  out += ok ? "true" : "false";
  out += ",\"data\":" + dump_compact(data);
  out += ",\"findings\":" + (findings.is_array() ? dump_compact(findings) : std::string("[]"));
  out += ",\"warnings\":" + dump_compact(nlohmann::json(warnings));
  out += ",\"error\":";
  if (error) {
    // The error body keeps its wire order: code, message, remedy, retryable, requires_human.
    out += "{\"code\":" + dump_compact(error->code) + ",\"message\":" + dump_compact(error->message) +
           ",\"remedy\":" + (error->remedy ? dump_compact(*error->remedy) : std::string("null")) +
           ",\"retryable\":" + (error->retryable ? "true" : "false");
    if (error->requires_human) out += ",\"requires_human\":true";
    out += "}";
  } else {
    out += "null";
  }
  out += ",\"schema_version\":1}\n";
  return out;
}

std::string render_data_text(const nlohmann::json& value, int depth) {
  std::string out;
  data_lines(out, value, depth);
  return out;
}

RenderedOutput render_success(std::string_view verb, VerbOutput output, bool json, bool quiet,
                              bool no_color) {
  (void)no_color;  // only the findings report is coloured, and a verb output has none yet
  RenderedOutput r;
  if (json) {
    r.out = serialize_envelope(verb, output.already, true, output.data, nlohmann::json::array(),
                               output.warnings, std::nullopt);
    return r;
  }
  if (quiet) {
    TOLV_DEBUG(kRenderTarget, "quiet: text output suppressed", {"verb", verb});
    return r;
  }
  if (output.rows) {
    TOLV_DEBUG(kRenderTarget, "text view: pre-rendered rows, raw", {"verb", verb},
               {"rows", static_cast<std::uint64_t>(output.rows->size())});
    for (const auto& row : *output.rows) r.out += escape_for_terminal(row) + "\n";
  } else {
    r.out = std::string(verb) + ": ok" + (output.already ? " (already)" : "") + "\n";
    r.out += render_data_text(output.data, 1);
  }
  for (const auto& w : output.warnings) r.out += "warning: " + escape_for_terminal(w) + "\n";
  return r;
}

RenderedOutput render_failure(std::optional<std::string_view> verb, const VerbFailure& failure,
                              bool json) {
  RenderedOutput r;
  r.exit_code = failure.exit_code();
  if (json) {
    if (const auto* gate = std::get_if<VerbFailure::GateFailed>(&failure.kind)) {
      r.out = serialize_envelope(verb, false, true, gate->data, nlohmann::json::array(),
                                 gate->warnings, std::nullopt);
      return r;
    }
    const EnvelopeError body = failure.error_body();
    TOLV_DEBUG("tolv_diagnostics::envelope", "failure envelope built", {"code", body.code});
    r.out = serialize_envelope(verb, false, false, nullptr, nlohmann::json::array(), {}, body);
    return r;
  }
  r.err = failure_text(failure.error_body());
  return r;
}

void write_output(const RenderedOutput& output) {
  // A reader that went away must not kill the process: the write fails instead.
  std::signal(SIGPIPE, SIG_IGN);
  std::fflush(stdout);
  std::fflush(stderr);
  if (auto err = write_all(1, output.out)) {
    TOLV_WARN(kRenderTarget, "writing stdout failed", {"error", *err});
  }
  if (auto err = write_all(2, output.err)) {
    TOLV_WARN(kRenderTarget, "writing stderr failed", {"error", *err});
  }
}

std::vector<std::string> usage_lines(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with("Usage:")) out.emplace_back(line);
    if (end == text.size()) break;
    start = end + 1;
  }
  return out;
}

std::uint32_t VerbFailure::exit_code() const {
  struct {
    std::uint32_t operator()(const Refused& r) const {
      return refusal_class_exit_code(r.refusal.refusal_class);
    }
    std::uint32_t operator()(const Usage&) const { return 2; }
    std::uint32_t operator()(const Negative&) const { return 1; }
    std::uint32_t operator()(const GateFailed&) const { return 1; }
    std::uint32_t operator()(const Internal&) const { return 4; }
  } visit;
  return std::visit(visit, kind);
}

std::string VerbFailure::display() const {
  struct {
    std::string operator()(const Refused& r) const { return r.refusal.display(); }
    std::string operator()(const Usage& u) const { return "usage: " + u.text; }
    std::string operator()(const Negative& n) const { return "negative: " + n.text; }
    std::string operator()(const GateFailed& g) const { return "gate failed: " + g.summary; }
    std::string operator()(const Internal& i) const { return "internal: " + i.error; }
  } visit;
  return std::visit(visit, kind);
}

EnvelopeError VerbFailure::error_body() const {
  struct {
    EnvelopeError operator()(const Refused& r) const { return EnvelopeError::from_refusal(r.refusal); }
    EnvelopeError operator()(const Usage& u) const { return {"E-USAGE", u.text, {}, false, false}; }
    EnvelopeError operator()(const Negative& n) const { return {"E-NEGATIVE", n.text, {}, false, false}; }
    EnvelopeError operator()(const GateFailed& g) const {
      return {"E-NEGATIVE", g.summary, {}, false, false};
    }
    EnvelopeError operator()(const Internal& i) const { return {"E-INTERNAL", i.error, {}, false, false}; }
  } visit;
  return std::visit(visit, kind);
}

}  // namespace tolv::cli
