#include "store.hpp"

#include <nlohmann/json.hpp>

#include "tolv/check/json_reader.hpp"
#include "tolv/log/event.hpp"
#include "tolv/log/utf8.hpp"

namespace tolv::check {
namespace {

using json = nlohmann::json;
using ordered = nlohmann::ordered_json;

// array > finding > fix > edits > edit.
constexpr std::size_t kPayloadDepth = 5;

struct Encoder {
  const text::FileTable& files;
  bool lossless = true;

  std::string text(std::string_view s) {
    if (!log::is_valid_utf8(s)) lossless = false;
    return std::string(s);
  }

  ordered edit(const rules::FixEdit& e, std::string_view path) {
    ordered out = ordered::object();
    out["path"] = text(path);
    out["start"] = e.range.start();
    out["end"] = e.range.end();
    out["replacement"] = text(e.replacement);
    return out;
  }

  ordered finding(const rules::Finding& f) {
    ordered out = ordered::object();
    out["rule"] = std::string(f.rule.text());
    out["severity"] = std::string(rules::severity_name(f.severity));
    const auto path = f.span ? files.path(f.span->file) : std::nullopt;
    out["span"] = path ? ordered::array({text(*path), f.span->range.start(), f.span->range.end()}) : ordered(nullptr);
    out["message"] = text(f.message);
    if (f.fix) {
      ordered fix = ordered::object();
      fix["kind"] = std::string(rules::fix_kind_name(f.fix->kind));
      fix["title"] = text(f.fix->title);
      ordered edits = ordered::array();
      for (const rules::FixEdit& e : f.fix->edits) {
        if (const auto edit_path = files.path(e.file)) edits.push_back(edit(e, *edit_path));
      }
      fix["edits"] = std::move(edits);
      out["fix"] = std::move(fix);
    } else {
      out["fix"] = nullptr;
    }
    return out;
  }
};

using ShapeError = std::optional<JsonReadError>;

ShapeError fail_type(const json& value, std::string_view expected) { return json_invalid_type(value, expected); }

ShapeError unknown_variant(const std::string& found, std::string_view names) {
  return JsonReadError{"unknown variant `" + found + "`, expected one of " + std::string(names), 0, 0};
}

// Each check below reads one record of the stored shape and reports the first problem.
#define SHAPE_TRY(var, expr)          \
  auto var = (expr);                  \
  if (!var) return std::move(var).error()

ShapeError check_u32(const json& value) {
  auto n = json_u32(value);
  if (!n) return std::move(n).error();
  return std::nullopt;
}

ShapeError check_string(const json& value) {
  auto s = json_string(value);
  if (!s) return std::move(s).error();
  return std::nullopt;
}

ShapeError check_edit(const json& value) {
  if (!value.is_object()) return fail_type(value, "struct StoredEdit");
  SHAPE_TRY(path, json_required(value, "path"));
  SHAPE_TRY(start, json_required(value, "start"));
  SHAPE_TRY(end, json_required(value, "end"));
  SHAPE_TRY(replacement, json_required(value, "replacement"));
  if (auto e = check_string(**path)) return e;
  if (auto e = check_u32(**start)) return e;
  if (auto e = check_u32(**end)) return e;
  return check_string(**replacement);
}

ShapeError check_fix(const json& value) {
  if (value.is_null()) return std::nullopt;
  if (!value.is_object()) return fail_type(value, "struct StoredFix");
  SHAPE_TRY(kind, json_required(value, "kind"));
  SHAPE_TRY(title, json_required(value, "title"));
  SHAPE_TRY(edits, json_required(value, "edits"));
  if (auto e = check_string(**kind)) return e;
  if (!rules::fix_kind_from_name((*kind)->get_ref<const std::string&>())) {
    return unknown_variant((*kind)->get<std::string>(), "`Manual`, `Deterministic`, `VerifyCommit`, `FixIt`");
  }
  if (auto e = check_string(**title)) return e;
  if (!(*edits)->is_array()) return fail_type(**edits, "a sequence");
  for (const json& edit : **edits) {
    if (auto e = check_edit(edit)) return e;
  }
  return std::nullopt;
}

ShapeError check_finding(const json& value) {
  if (!value.is_object()) return fail_type(value, "struct StoredFinding");
  SHAPE_TRY(rule, json_required(value, "rule"));
  SHAPE_TRY(severity, json_required(value, "severity"));
  SHAPE_TRY(message, json_required(value, "message"));
  if (auto e = check_string(**rule)) return e;
  if (auto e = check_string(**severity)) return e;
  if (!rules::severity_from_name((*severity)->get_ref<const std::string&>())) {
    return unknown_variant((*severity)->get<std::string>(), "`Unresolved`, `Advisory`, `Warn`, `Error`");
  }
  if (auto e = check_string(**message)) return e;
  if (const json* span = json_field(value, "span"); span != nullptr && !span->is_null()) {
    if (!span->is_array()) return fail_type(*span, "a tuple of size 3");
    if (span->size() != 3) {
      return JsonReadError{"invalid length " + std::to_string(span->size()) + ", expected a tuple of size 3", 0, 0};
    }
    if (auto e = check_string((*span)[0])) return e;
    if (auto e = check_u32((*span)[1])) return e;
    if (auto e = check_u32((*span)[2])) return e;
  }
  if (const json* fix = json_field(value, "fix")) return check_fix(*fix);
  return std::nullopt;
}

#undef SHAPE_TRY

// A stored location in this run: nothing when the path does not resolve or the range
// runs backwards.
std::optional<std::pair<text::FileId, text::TextRange>> locate(const json& path, const json& start, const json& end,
                                                               const PathResolver& resolve) {
  const auto s = start.get<std::uint32_t>();
  const auto e = end.get<std::uint32_t>();
  const auto id = resolve(path.get_ref<const std::string&>());
  if (!id || s > e) return std::nullopt;
  return std::pair{*id, text::TextRange(s, e)};
}

// Builds one finding of a payload whose shape has been checked.
std::optional<rules::Finding> build_finding(const json& value, const PathResolver& resolve) {
  auto rule = rules::parse_rule_id(value.at("rule").get_ref<const std::string&>());
  if (!rule) return std::nullopt;
  rules::Finding finding{*rule};
  finding.severity = *rules::severity_from_name(value.at("severity").get_ref<const std::string&>());
  finding.message = value.at("message").get<std::string>();
  std::string_view anchor;
  if (const json* span = json_field(value, "span"); span != nullptr && !span->is_null()) {
    const auto where = locate((*span)[0], (*span)[1], (*span)[2], resolve);
    if (!where) return std::nullopt;
    finding.span = text::Span{where->first, where->second};
    anchor = (*span)[0].get_ref<const std::string&>();
  }
  finding.fingerprint = rules::finding_fingerprint(*rule, anchor, finding.message);
  if (const json* fix = json_field(value, "fix"); fix != nullptr && !fix->is_null()) {
    rules::Fix out;
    out.kind = *rules::fix_kind_from_name(fix->at("kind").get_ref<const std::string&>());
    out.title = fix->at("title").get<std::string>();
    for (const json& edit : fix->at("edits")) {
      const auto where = locate(edit.at("path"), edit.at("start"), edit.at("end"), resolve);
      if (!where) return std::nullopt;
      out.edits.push_back(rules::FixEdit{where->first, where->second, edit.at("replacement").get<std::string>()});
    }
    finding = std::move(finding).with_fix(std::move(out));
  }
  return finding;
}

}  // namespace

EncodedFindings encode_stored_findings(const std::vector<rules::Finding>& findings, const text::FileTable& files) {
  Encoder encoder{files};
  ordered list = ordered::array();
  for (const rules::Finding& f : findings) list.push_back(encoder.finding(f));
  const std::string text = list.dump(-1, ' ', false, ordered::error_handler_t::replace);
  return {std::vector<std::uint8_t>(text.begin(), text.end()), encoder.lossless};
}

std::optional<std::vector<rules::Finding>> decode_findings_with(std::span<const std::uint8_t> payload,
                                                                const PathResolver& resolve, bool report) {
  const std::string_view text(reinterpret_cast<const char*>(payload.data()), payload.size());
  // A clean result, the payload of nearly every warm row, decodes without a parse.
  if (text == "[]") return std::vector<rules::Finding>{};
  const auto undecodable = [report](const JsonReadError& error) {
    if (report) TOLV_WARN("tolv_check::store", "cached findings undecodable", {"err", error.display()});
    return std::nullopt;
  };
  auto doc = read_strict_json(text, kPayloadDepth);
  if (!doc) return undecodable(doc.error());
  if (!doc->is_array()) return undecodable(json_invalid_type(*doc, "a sequence"));
  // The whole payload's shape first: a malformed one is reported whatever the run knows.
  for (const json& entry : *doc) {
    if (auto error = check_finding(entry)) return undecodable(*error);
  }
  std::vector<rules::Finding> out;
  out.reserve(doc->size());
  for (const json& entry : *doc) {
    auto finding = build_finding(entry, resolve);
    if (!finding) return std::nullopt;
    out.push_back(std::move(*finding));
  }
  return out;
}

std::optional<std::vector<rules::Finding>> decode_stored_findings(std::span<const std::uint8_t> payload,
                                                                  const text::FileTable& files, bool report) {
  return decode_findings_with(payload, [&files](std::string_view path) { return files.find(path); }, report);
}

std::optional<std::vector<rules::Finding>> decode_group_findings(std::span<const std::uint8_t> payload,
                                                                 text::FileTable& files) {
  return decode_findings_with(payload,
                              [&files](std::string_view path) { return std::optional(files.intern_file(path)); });
}

}  // namespace tolv::check
