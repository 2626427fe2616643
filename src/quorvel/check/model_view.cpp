#include "quorvel/check/model_view.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <tuple>
#include <utility>

#include "quorvel/model/directive.hpp"
#include "quorvel/model/print.hpp"
#include "tolv/base/digest.hpp"
#include "tolv/log/event.hpp"
#include "tolv/rules/id.hpp"
#include "tolv/text/line_index.hpp"

namespace quorvel::check {
namespace {

constexpr const char* kTarget = "quorvel_check::model_view";
constexpr std::uint32_t kMaxLine = std::numeric_limits<std::uint32_t>::max();

// Line numbers of one file's text from one scan of its LF bytes.
class LineNumbers {
 public:
  explicit LineNumbers(std::string_view text) : text_(text) {
    if (auto built = tolv::text::LineIndex::build(text)) index_.emplace(*std::move(built));
  }

  // 1 + the LF bytes before min(offset, size), at most the largest u32.
  std::uint32_t line(std::uint64_t offset) const {
    offset = std::min<std::uint64_t>(offset, text_.size());
    std::uint64_t line = 0;
    if (index_) {
      // Every line start up to `offset` counts one line; the first start is 0.
      const auto& starts = index_->line_starts();
      line = static_cast<std::uint64_t>(std::upper_bound(starts.begin(), starts.end(), offset) - starts.begin());
    } else {
      // A text too large for a line index: count directly (never met under the size cap).
      line = 1 + static_cast<std::uint64_t>(std::count(text_.begin(), text_.begin() + offset, '\n'));
    }
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(line, kMaxLine));
  }

 private:
  std::string_view text_;
  std::optional<tolv::text::LineIndex> index_;
};

// One `LineNumbers` per file path, built when first asked for. The texts belong to the
// loaded models, which outlive it.
class LineTables {
 public:
  const LineNumbers& of(const model::ParsedFile& file) {
    auto it = tables_.find(file.path);
    if (it == tables_.end()) it = tables_.emplace(file.path, LineNumbers(file.text)).first;
    return it->second;
  }

 private:
  std::map<std::string, LineNumbers, std::less<>> tables_;
};

std::string_view kind_word(model::MdlExceptionKind kind) {
  switch (kind) {
    case model::MdlExceptionKind::Accept:
      return "accept";
    case model::MdlExceptionKind::Defer:
      return "defer";
    case model::MdlExceptionKind::Hotfix:
      return "hotfix";
  }
  return "accept";
}

tolv::rules::ExceptionKind matcher_kind(model::MdlExceptionKind kind) {
  switch (kind) {
    case model::MdlExceptionKind::Accept:
      return tolv::rules::ExceptionKind::Accept;
    case model::MdlExceptionKind::Defer:
      return tolv::rules::ExceptionKind::Defer;
    case model::MdlExceptionKind::Hotfix:
      return tolv::rules::ExceptionKind::Hotfix;
  }
  return tolv::rules::ExceptionKind::Accept;
}

// The first attribute named `key`; nothing when there is none.
const model::MdlAttribute* first_attribute(const model::ExceptionDecl& decl, std::string_view key) {
  for (const model::MdlAttribute& attribute : decl.attributes) {
    if (attribute.key == key) return &attribute;
  }
  return nullptr;
}

// The text of the first attribute named `key` when it is a string or a date.
std::optional<std::string> attribute_text(const model::ExceptionDecl& decl, std::string_view key) {
  const model::MdlAttribute* attribute = first_attribute(decl, key);
  if (attribute == nullptr) return std::nullopt;
  const model::MdlValueKind kind = attribute->value.kind;
  if (kind != model::MdlValueKind::String && kind != model::MdlValueKind::Date) return std::nullopt;
  return attribute->value.text;
}

std::string exception_id(std::string_view kind, std::string_view rule, std::string_view file, std::uint64_t start) {
  static constexpr char kZero = '\0';
  tolv::base::Blake3 hasher;
  hasher.update(kind).update(&kZero, 1).update(rule).update(&kZero, 1).update(file).update(&kZero, 1);
  hasher.update_u64_le(start);
  const tolv::base::Digest32 digest = hasher.finalize();
  return tolv::base::to_hex(std::string_view(reinterpret_cast<const char*>(digest.data()), 8));
}

struct ExceptionContext {
  std::string on;
  const model::ParsedFile* own = nullptr;
  std::uint64_t own_start = 0;
  const model::ParsedFile* target = nullptr;
  model::ByteSpan target_span;
};

ViewException view_exception(const model::ExceptionDecl& decl, ExceptionContext context, LineTables& lines) {
  ViewException out;
  out.kind = std::string(kind_word(decl.kind));
  out.rule = decl.rule.text;
  out.on = std::move(context.on);
  out.file = context.own->path;
  out.line = lines.of(*context.own).line(context.own_start);
  // Only the first attribute of a name is consulted, even when its value does not count.
  out.because = attribute_text(decl, "because").value_or(std::string());
  if (decl.kind != model::MdlExceptionKind::Accept) out.ticket = attribute_text(decl, "ticket");
  out.until = attribute_text(decl, "until");
  if (tolv::rules::parse_rule_id(out.rule)) {
    out.matcher = tolv::rules::RuleException{
        out.rule,
        context.target->path,
        tolv::rules::ExceptionRange{context.target_span.start, context.target_span.end},
        matcher_kind(decl.kind),
        out.because,
        out.ticket,
        out.until,
    };
  }
  out.id = exception_id(out.kind, out.rule, out.file, context.own_start);
  return out;
}

// Sorts the records by `less` and keeps, of records with equal keys, the one added last.
template <class Record, class Less>
std::vector<Record> sorted_unique(std::vector<Record> records, Less less) {
  std::vector<std::size_t> order(records.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return less(records[a], records[b]); });
  std::vector<Record> out;
  out.reserve(records.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (i + 1 < order.size() && !less(records[order[i]], records[order[i + 1]])) continue;
    out.push_back(std::move(records[order[i]]));
  }
  return out;
}
// (file path, attachment text) to the directives found there, in fold order.
using DirectiveMap = std::map<std::pair<std::string, std::string>, std::vector<DirectiveRecord>>;

DirectiveMap collect_directives(const model::Model& model, const ModelFold& fold, LineTables& lines) {
  DirectiveMap out;
  for (const model::LoadedFile& loaded : model.files) {
    const model::ParsedFile& file = loaded.parsed;
    // Directives live in comments, so a file without comments has none.
    if (file.state.kind != model::ModelFileStateKind::Parsed || file.comments.empty()) continue;
    auto folded = fold(file, loaded.mount_prefix);
    if (!folded) {
      TOLV_WARN(kTarget, "qvrl file did not fold; its directives are skipped", {"path", file.path},
                {"error", folded.error().display()});
      continue;
    }
    for (const model::FoldedDirective& directive : *folded) {
      if (directive.ns != "nerl") continue;
      const std::size_t slash = directive.attachment.find('/');
      if (slash == std::string::npos || directive.attachment.compare(0, slash, "file") == 0) continue;
      out[{file.path, directive.attachment}].push_back(DirectiveRecord{
          directive.verb, directive.args, lines.of(file).line(directive.span.start), directive.span.start,
          directive.span.end});
    }
  }
  return out;
}

}  // namespace

ModelView build_model_view(const model::ModelFiles& files) {
  return build_model_view(files, [](const model::ParsedFile& file, std::string_view prefix)
                                     -> tolv::base::Result<std::vector<model::FoldedDirective>, tolv::ir::TermError> {
    return model::fold_model_directives(file, prefix);
  });
}

ModelView build_model_view(const model::ModelFiles& files, const ModelFold& fold) {
  const std::vector<model::Model> models = model::load_models(files);
  // Every record with its exception start, in the order added; a later record replaces an
  // earlier one with the same key when the lists are sorted.
  std::vector<EntityRecord> entities;
  std::vector<std::pair<ViewException, std::uint64_t>> exceptions;
  LineTables lines;

  for (const model::Model& model : models) {
    std::string module;
    if (!model.files.empty() && model.files.front().parsed.module) {
      module = model.files.front().parsed.module->name;
    }
    const DirectiveMap directives = collect_directives(model, fold, lines);
    const model::NameTable table = model::build_name_table(model);

    for (const model::EntityEntry& entry : table.entities) {
      const model::ParsedFile& file = model.files[entry.file_index].parsed;
      const model::EntityDecl& decl = *entry.entity;
      const model::ByteSpan span = entry.item->span;
      EntityRecord record;
      record.kind = std::string(model::keyword_of(decl.kind));
      record.anchor.reserve(record.kind.size() + 1 + entry.full_name.size());
      record.anchor.append(record.kind).append("/").append(entry.full_name);
      record.name = decl.name.text;
      record.module = module;
      record.file = file.path;
      record.line = lines.of(file).line(span.start);
      record.start = span.start;
      record.end = span.end;
      for (const model::MdlClause& clause : decl.clauses) {
        if (const auto* renamed = std::get_if<model::RenamedFromClause>(&clause.body)) {
          record.renamed_from.push_back(renamed->name.text);
        }
      }
      if (!directives.empty()) {
        if (const auto found = directives.find({file.path, record.anchor}); found != directives.end()) {
          record.directives = found->second;
        }
      }
      for (const model::MdlClause& clause : decl.clauses) {
        const auto* exception = std::get_if<model::ExceptionClause>(&clause.body);
        if (exception == nullptr) continue;
        exceptions.emplace_back(
            view_exception(exception->decl, {record.anchor, &file, clause.span.start, &file, span}, lines),
            clause.span.start);
      }
      entities.push_back(std::move(record));
    }

    for (const model::ExceptionEntry& entry : table.exceptions) {
      const model::ParsedFile& own = model.files[entry.file_index].parsed;
      const model::ExceptionDecl& decl = *entry.exception;
      ExceptionContext context{std::string(), &own, entry.item->span.start, &own, entry.item->span};
      if (decl.target) {
        context.on = model::print_ref(*decl.target);
        const model::RefResolution resolved = model::resolve_model_reference(table, entry.namespace_path, *decl.target);
        if (resolved.kind != model::RefResolution::Kind::NotFound) {
          const model::EntityEntry& target = table.entities[resolved.entity];
          context.target = &model.files[target.file_index].parsed;
          context.target_span = target.item->span;
        }
      }
      exceptions.emplace_back(view_exception(decl, std::move(context), lines), entry.item->span.start);
    }
  }

  ModelView view;
  view.entities = sorted_unique(std::move(entities), [](const EntityRecord& a, const EntityRecord& b) {
    return std::tie(a.anchor, a.file, a.start) < std::tie(b.anchor, b.file, b.start);
  });
  auto unique_exceptions = sorted_unique(std::move(exceptions), [](const auto& a, const auto& b) {
    return std::tie(a.first.file, a.second) < std::tie(b.first.file, b.second);
  });
  view.exceptions.reserve(unique_exceptions.size());
  for (auto& [exception, start] : unique_exceptions) view.exceptions.push_back(std::move(exception));
  TOLV_INFO(kTarget, "model view built", {"files", files.files.size()}, {"entities", view.entities.size()},
            {"exceptions", view.exceptions.size()});
  return view;
}

nlohmann::json directive_json(const DirectiveRecord& directive) {
  return nlohmann::json{
      {"args", directive.args},
      {"line", directive.line},
      {"namespace", "nerl"},
      {"range", {{"end", directive.end}, {"start", directive.start}}},
      {"verb", directive.verb},
  };
}

std::vector<nlohmann::json> entities_json(const std::vector<EntityRecord>& entities) {
  std::vector<nlohmann::json> out;
  out.reserve(entities.size());
  for (const EntityRecord& entity : entities) {
    nlohmann::json directives = nlohmann::json::array();
    for (const DirectiveRecord& directive : entity.directives) directives.push_back(directive_json(directive));
    out.push_back(nlohmann::json{
        {"anchor", entity.anchor},
        {"body_digest", nullptr},
        {"digest_scheme", 2},
        {"directives", std::move(directives)},
        {"doc_digest", nullptr},
        {"file", entity.file},
        {"kind", entity.kind},
        {"line", entity.line},
        {"module", entity.module},
        {"name", entity.name},
        {"range", {{"end", entity.end}, {"start", entity.start}}},
        {"renamed_from", entity.renamed_from},
    });
  }
  return out;
}

}  // namespace quorvel::check
