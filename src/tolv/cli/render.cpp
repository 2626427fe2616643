#include "tolv/cli/render.hpp"

#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "tolv/diagnostics/compact_json.hpp"
#include "tolv/diagnostics/escape.hpp"
#include "tolv/diagnostics/record.hpp"
#include "tolv/diagnostics/source.hpp"
#include "tolv/diagnostics/text.hpp"
#include "tolv/log/event.hpp"
#include "tolv/rules/registry.hpp"

namespace tolv::cli {
namespace {

using diagnostics::Envelope;
using diagnostics::EnvelopeError;

constexpr const char* kRenderTarget = "tolv_cli::render";
constexpr const char* kRequiresHumanLine =
    "  requires_human: a person must do this; an agent must stop and tell the user\n";

// Text from the repository can carry terminal control sequences; the text view shows
// them as visible escapes. A value, a key, a row or a warning fills one line of the view,
// so a line feed in it is escaped too: a file name holding one cannot start a line that
// looks like the program's. A failure's message keeps its line feeds: the program breaks
// it into lines itself (the excerpt under a parse error; the rows of a failed gate, each
// escaped on its own as it was made).
std::string safe(std::string_view text) { return std::string(diagnostics::escape_inline(text).view()); }

std::string safe_lines(std::string_view text) { return std::string(diagnostics::escape_dangerous(text).view()); }

std::string scalar_text(const nlohmann::json& v) {
  if (v.is_string()) return safe(v.get_ref<const std::string&>());
  if (v.is_null()) return "none";
  return diagnostics::dump_compact(v);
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
        out += indent + safe(key) + ":\n";
        data_lines(out, member, depth + 1);
      } else {
        out += indent + safe(key) + ": " + scalar_text(member) + "\n";
      }
    }
  } else {
    out += indent + scalar_text(value) + "\n";
  }
}

std::string failure_text(const EnvelopeError& body) {
  std::string err = "error[" + body.code + "]: " + safe_lines(body.message) + "\n";
  if (body.remedy) err += "  remedy: " + safe(*body.remedy) + "\n";
  if (body.requires_human) err += kRequiresHumanLine;
  return err;
}

// Deeper than any document a verb builds; the check itself never recurses.
constexpr std::size_t kRawMemberDepth = 512;

// Writes the members of one JSON object: the separator before all but the first, each
// key as the compact dump prints it.
class ObjectWriter {
 public:
  explicit ObjectWriter(OutputText& out) : out_(out) { out_ += '{'; }
  ObjectWriter(const ObjectWriter&) = delete;
  ObjectWriter& operator=(const ObjectWriter&) = delete;

  // Starts a member: the caller appends or splices its value next.
  OutputText& key(const std::string& key) {
    if (!first_) out_ += ',';
    first_ = false;
    out_ += diagnostics::dump_compact(nlohmann::ordered_json(key));
    out_ += ':';
    return out_;
  }
  void close() { out_ += '}'; }

 private:
  OutputText& out_;
  bool first_ = true;
};

// A raw member's value as the document prints it: the text itself when it is in printed
// form already, else the text read and printed (null when it does not read).
void append_raw_member(ObjectWriter& object, const RawDataMember& member) {
  OutputText& out = object.key(member.key);
  if (member.printed || diagnostics::is_compact_dump(member.text, kRawMemberDepth)) {
    out.splice(member.text, member.owner);
    return;
  }
  const nlohmann::json value = nlohmann::json::parse(member.text, nullptr, /*allow_exceptions=*/false);
  out += diagnostics::dump_compact(value.is_discarded() ? nlohmann::json(nullptr) : value);
}

// A verb's data printed compact, with its raw members' texts in place of their
// placeholders. The object's members print in byte order of their keys, as the whole
// value would print them.
void append_data(OutputText& out, const nlohmann::json& data, const std::vector<RawDataMember>& raw) {
  if (raw.empty() || !data.is_object()) {
    out += diagnostics::dump_compact(data);
    return;
  }
  ObjectWriter object(out);
  for (const auto& [key, member] : data.items()) {
    const auto given = std::find_if(raw.begin(), raw.end(), [&](const RawDataMember& m) { return m.key == key; });
    if (given == raw.end()) {
      object.key(key) += diagnostics::dump_compact(member);
    } else {
      append_raw_member(object, *given);
    }
  }
  object.close();
}

// The printed document. When `data` is given it is written in place of the envelope's own
// "data" member, straight from the sorted value: its members print in byte order of their
// keys, as the converted value would print them, so a large verb result is never copied.
OutputText envelope_text(const Envelope& envelope, const nlohmann::json* data, std::optional<std::string_view> verb,
                         bool already, const std::vector<RawDataMember>& raw = {}) {
  OutputText out;
  ObjectWriter object(out);
  object.key("verb") += diagnostics::dump_compact(verb ? nlohmann::ordered_json(std::string(*verb))
                                                       : nlohmann::ordered_json(nullptr));
  object.key("already") += already ? "true" : "false";
  const nlohmann::ordered_json body = envelope.to_json();
  for (auto it = body.begin(); it != body.end(); ++it) {
    if (data != nullptr && it.key() == "data") {
      append_data(object.key(it.key()), *data, raw);
    } else {
      object.key(it.key()) += diagnostics::dump_compact(*it);
    }
  }
  object.close();
  out += '\n';
  return out;
}

// Writes everything or says why not; at most `IOV_MAX` pieces a call.
std::optional<std::string> write_all(int fd, std::vector<std::string_view> pieces) {
  std::vector<iovec> vectors;
  vectors.reserve(pieces.size());
  for (const std::string_view piece : pieces) {
    if (!piece.empty()) vectors.push_back({const_cast<char*>(piece.data()), piece.size()});
  }
  std::size_t next = 0;
  while (next < vectors.size()) {
    const int count = static_cast<int>(std::min<std::size_t>(vectors.size() - next, IOV_MAX));
    const ssize_t n = ::writev(fd, vectors.data() + next, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::string(std::strerror(errno));
    }
    // Skips the pieces written whole and moves into the one written in part.
    auto left = static_cast<std::size_t>(n);
    while (next < vectors.size() && left >= vectors[next].iov_len) {
      left -= vectors[next].iov_len;
      ++next;
    }
    if (left > 0) {
      vectors[next].iov_base = static_cast<char*>(vectors[next].iov_base) + left;
      vectors[next].iov_len -= left;
    }
  }
  return std::nullopt;
}

// Standard output by `write_out`, then `err` to standard error.
template <class WriteOut>
void write_streams(const WriteOut& write_out, std::string_view err) {
  // A reader that went away must not kill the process: the write fails instead.
  std::signal(SIGPIPE, SIG_IGN);
  std::fflush(stdout);
  std::fflush(stderr);
  if (auto failed = write_out()) {
    TOLV_WARN(kRenderTarget, "writing stdout failed", {"error", *failed});
  }
  if (auto failed = write_all(2, {err})) {
    TOLV_WARN(kRenderTarget, "writing stderr failed", {"error", *failed});
  }
}

}  // namespace

std::string dump_pretty(const nlohmann::json& value) {
  return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

void OutputText::splice(std::string_view text, std::shared_ptr<const void> owner) {
  if (!text.empty()) splices_.push_back({text_.size(), text, std::move(owner)});
}

std::vector<std::string_view> OutputText::pieces() const {
  std::vector<std::string_view> out;
  out.reserve(splices_.size() * 2 + 1);
  const std::string_view own = text_;
  std::size_t from = 0;
  for (const Splice& splice : splices_) {
    out.push_back(own.substr(from, splice.at - from));
    out.push_back(splice.text);
    from = splice.at;
  }
  out.push_back(own.substr(from));
  return out;
}

std::size_t OutputText::size() const {
  std::size_t total = text_.size();
  for (const Splice& splice : splices_) total += splice.text.size();
  return total;
}

std::string OutputText::str() const {
  if (splices_.empty()) return text_;
  std::string out;
  out.reserve(size());
  for (const std::string_view piece : pieces()) out += piece;
  return out;
}

std::optional<std::string> OutputText::write_to(int fd) const { return write_all(fd, pieces()); }

RenderedParts RenderedParts::of(RenderedOutput output) {
  return RenderedParts{OutputText(std::move(output.out)), std::move(output.err), output.exit_code};
}

RenderedOutput RenderedParts::joined() const { return RenderedOutput{out.str(), err, exit_code}; }

std::string serialize_envelope(const Envelope& envelope, std::optional<std::string_view> verb, bool already) {
  return envelope_text(envelope, nullptr, verb, already).str();
}

std::string render_data_text(const nlohmann::json& value, int depth) {
  std::string out;
  data_lines(out, value, depth);
  return out;
}

RenderedOutput render_success(std::string_view verb, VerbOutput output, bool json, bool quiet,
                              bool no_color) {
  return render_success_parts(verb, std::move(output), json, quiet, no_color).joined();
}

RenderedOutput render_failure(std::optional<std::string_view> verb, const VerbFailure& failure,
                              bool json) {
  return render_failure_parts(verb, failure, json).joined();
}

RenderedParts render_success_parts(std::string_view verb, VerbOutput output, bool json, bool quiet,
                                   bool no_color) {
  RenderedParts r;
  // The shell holds no sources of its own: findings in a verb's output carry no location.
  const diagnostics::SourceRegistry sources;
  if (json) {
    Envelope envelope;
    envelope.ok = true;
    envelope.findings = diagnostics::finding_records_of(output.findings, sources, rules::RuleRegistry::global());
    envelope.warnings = std::move(output.warnings);
    r.out = envelope_text(envelope, &output.data, verb, output.already, output.raw_members);
    return r;
  }
  if (quiet) {
    TOLV_DEBUG(kRenderTarget, "quiet: text output suppressed", {"verb", verb});
    return r;
  }
  if (output.rows) {
    TOLV_DEBUG(kRenderTarget, "text view: pre-rendered rows, raw", {"verb", verb},
               {"rows", static_cast<std::uint64_t>(output.rows->size())});
    for (const auto& row : *output.rows) r.out += safe(row) + "\n";
  } else {
    r.out += std::string(verb) + ": ok" + (output.already ? " (already)" : "") + "\n";
    r.out += render_data_text(output.data, 1);
  }
  for (const auto& w : output.warnings) r.out += "warning: " + safe(w) + "\n";
  if (!output.findings.empty()) {
    r.out += "\n";
    r.out += diagnostics::render_text_report(output.findings, sources, no_color);
  }
  return r;
}

RenderedParts render_failure_parts(std::optional<std::string_view> verb, const VerbFailure& failure,
                                   bool json) {
  RenderedParts r;
  r.exit_code = failure.exit_code();
  if (json) {
    if (const auto* gate = std::get_if<VerbFailure::GateFailed>(&failure.kind)) {
      r.out = envelope_text(diagnostics::gate_failed_envelope(std::nullopt, gate->warnings), &gate->data, verb, false,
                            gate->raw_members);
      return r;
    }
    r.out = envelope_text(diagnostics::failure_envelope(failure.error_body()), nullptr, verb, false);
    return r;
  }
  r.err = failure_text(failure.error_body());
  return r;
}

void write_output(const RenderedParts& output) {
  write_streams([&output] { return output.out.write_to(1); }, output.err);
}

void write_output(const RenderedOutput& output) {
  write_streams([&output] { return write_all(1, {output.out}); }, output.err);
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
    std::uint32_t operator()(const Refused& r) const { return static_cast<std::uint32_t>(r.refusal.exit_code()); }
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
    EnvelopeError operator()(const Usage& u) const { return EnvelopeError::of("E-USAGE", u.text); }
    EnvelopeError operator()(const Negative& n) const { return EnvelopeError::of("E-NEGATIVE", n.text); }
    EnvelopeError operator()(const GateFailed& g) const { return EnvelopeError::of("E-NEGATIVE", g.summary); }
    EnvelopeError operator()(const Internal& i) const { return EnvelopeError::of("E-INTERNAL", i.error); }
  } visit;
  return std::visit(visit, kind);
}

}  // namespace tolv::cli
