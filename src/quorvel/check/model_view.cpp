#include "quorvel/check/model_view.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <string_view>
#include <unordered_map>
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
// loaded models, which outlive it. Records come file by file, so the last table found is
// kept at hand.
class LineTables {
 public:
  const LineNumbers& of(const model::ParsedFile& file) {
    if (last_file_ == &file) return *last_;
    auto it = tables_.find(file.path);
    if (it == tables_.end()) it = tables_.emplace(file.path, LineNumbers(file.text)).first;
    last_file_ = &file;
    last_ = &it->second;
    return it->second;
  }

 private:
  std::map<std::string, LineNumbers, std::less<>> tables_;
  const model::ParsedFile* last_file_ = nullptr;
  const LineNumbers* last_ = nullptr;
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

// Exception ids: the first 8 bytes of BLAKE3 over kind, rule and file, each ended by a
// zero byte, and the start as u64 LE, in hex. One hasher is reset from a fresh one for
// every id instead of being made anew.
class ExceptionIds {
 public:
  std::string id(std::string_view kind, std::string_view rule, std::string_view file, std::uint64_t start) {
    static constexpr char kZero = '\0';
    hasher_ = fresh_;
    hasher_.update(kind).update(&kZero, 1).update(rule).update(&kZero, 1).update(file).update(&kZero, 1);
    hasher_.update_u64_le(start);
    const tolv::base::Digest32 digest = hasher_.finalize();
    return tolv::base::to_hex(std::string_view(reinterpret_cast<const char*>(digest.data()), 8));
  }

 private:
  const tolv::base::Blake3 fresh_;
  tolv::base::Blake3 hasher_;
};

struct ExceptionContext {
  std::string_view on;
  const model::ParsedFile* own = nullptr;
  std::uint64_t own_start = 0;
  const model::ParsedFile* target = nullptr;
  model::ByteSpan target_span;
};

// Fills `out`, a record in its final place.
void fill_view_exception(ViewException& out, const model::ExceptionDecl& decl, const ExceptionContext& context,
                         LineTables& lines, ExceptionIds& ids) {
  out.kind = std::string(kind_word(decl.kind));
  out.rule = decl.rule.text;
  out.on = std::string(context.on);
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
  out.id = ids.id(out.kind, out.rule, out.file, context.own_start);
}

// The positions of `records` sorted by `less`, keeping of records with equal keys only
// the one added last.
template <class Record, class Less>
std::vector<std::size_t> sorted_unique_order(const std::vector<Record>& records, Less less) {
  std::vector<std::size_t> order(records.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return less(records[a], records[b]); });
  std::size_t kept = 0;
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (i + 1 < order.size() && !less(records[order[i]], records[order[i + 1]])) continue;
    order[kept++] = order[i];
  }
  order.resize(kept);
  return order;
}

// The `nerl` directives of one file by attachment text, in fold order.
struct FileDirectives {
  std::unordered_map<std::string, std::vector<DirectiveRecord>> by_attachment;
};

// One table per file index of the model; files without directives have an empty one.
std::vector<FileDirectives> collect_directives(const model::Model& model, const ModelFold& fold, LineTables& lines) {
  std::vector<FileDirectives> out(model.files.size());
  for (std::size_t index = 0; index < model.files.size(); ++index) {
    const model::LoadedFile& loaded = model.files[index];
    const model::ParsedFile& file = loaded.parsed;
    // Directives live in comments, so a file without comments has none.
    if (file.state.kind != model::ModelFileStateKind::Parsed || file.comments.empty()) continue;
    auto folded = fold(file, loaded.mount_prefix);
    if (!folded) {
      TOLV_WARN(kTarget, "qvrl file did not fold; its directives are skipped", {"path", file.path},
                {"error", folded.error().display()});
      continue;
    }
    FileDirectives& table = out[index];
    for (model::FoldedDirective& directive : *folded) {
      if (directive.ns != "nerl") continue;
      const std::size_t slash = directive.attachment.find('/');
      if (slash == std::string::npos || directive.attachment.compare(0, slash, "file") == 0) continue;
      table.by_attachment[std::move(directive.attachment)].push_back(DirectiveRecord{
          std::move(directive.verb), std::move(directive.args), lines.of(file).line(directive.span.start),
          directive.span.start, directive.span.end});
    }
  }
  return out;
}

ModelFold default_fold() {
  return [](const model::ParsedFile& file,
            std::string_view prefix) -> tolv::base::Result<std::vector<model::FoldedDirective>, tolv::ir::TermError> {
    return model::fold_model_directives(file, prefix);
  };
}

// An entity declaration found in a model, before the lists are sorted.
struct EntitySource {
  std::string anchor;
  const model::ParsedFile* file = nullptr;
  const model::EntityDecl* decl = nullptr;
  model::ByteSpan span;
  const std::string* module = nullptr;
  const std::vector<DirectiveRecord>* directives = nullptr;
};

// An exception found in a model; its record is made only when it is kept.
struct ExceptionSource {
  const model::ExceptionDecl* decl = nullptr;
  const model::ParsedFile* own = nullptr;
  std::uint64_t own_start = 0;
  const model::ParsedFile* target = nullptr;
  model::ByteSpan target_span;
  std::size_t entity = kNoEntity;  // for a clause: the entity source that holds it
  std::string on;                  // for an item: its target as written

  static constexpr std::size_t kNoEntity = std::numeric_limits<std::size_t>::max();
};

}  // namespace

ModelView build_model_view(const model::ModelFiles& files) { return build_model_view(files, default_fold()); }

ModelView build_model_view(const model::ModelFiles& files, const ModelFold& fold) {
  return build_model_view(files, model::load_models(files), fold);
}

ModelView build_model_view(const model::ModelFiles& files, const std::vector<model::Model>& models) {
  return build_model_view(files, models, default_fold());
}

ModelView build_model_view(const model::ModelFiles& files, const std::vector<model::Model>& models,
                           const ModelFold& fold) {
  std::vector<std::string> modules(models.size());
  std::vector<std::vector<FileDirectives>> directives(models.size());
  std::vector<model::NameTable> tables;
  tables.reserve(models.size());
  LineTables lines;
  std::size_t entity_count = 0;
  std::size_t exception_count = 0;
  for (std::size_t m = 0; m < models.size(); ++m) {
    const model::Model& model = models[m];
    if (!model.files.empty() && model.files.front().parsed.module) {
      modules[m] = model.files.front().parsed.module->name;
    }
    directives[m] = collect_directives(model, fold, lines);
    tables.push_back(model::build_name_table(model));
    entity_count += tables.back().entities.size();
    exception_count += tables.back().exceptions.size();
  }

  // Every source in the order found; a later one replaces an earlier one with the same
  // key when the lists are sorted. Records are made once, for the sources kept.
  std::vector<EntitySource> entities;
  entities.reserve(entity_count);
  std::vector<ExceptionSource> exceptions;
  exceptions.reserve(exception_count + entity_count);
  for (std::size_t m = 0; m < models.size(); ++m) {
    const model::Model& model = models[m];
    const model::NameTable& table = tables[m];
    for (const model::EntityEntry& entry : table.entities) {
      const model::ParsedFile& file = model.files[entry.file_index].parsed;
      const model::EntityDecl& decl = *entry.entity;
      EntitySource source;
      const std::string_view kind = model::keyword_of(decl.kind);
      source.anchor.reserve(kind.size() + 1 + entry.full_name.size());
      source.anchor.append(kind).append("/").append(entry.full_name);
      source.file = &file;
      source.decl = &decl;
      source.span = entry.item->span;
      source.module = &modules[m];
      const auto& by_attachment = directives[m][entry.file_index].by_attachment;
      if (!by_attachment.empty()) {
        const auto found = by_attachment.find(source.anchor);
        if (found != by_attachment.end()) source.directives = &found->second;
      }
      for (const model::MdlClause& clause : decl.clauses) {
        const auto* exception = std::get_if<model::ExceptionClause>(&clause.body);
        if (exception == nullptr) continue;
        ExceptionSource held;
        held.decl = &exception->decl;
        held.own = &file;
        held.own_start = clause.span.start;
        held.target = &file;
        held.target_span = source.span;
        held.entity = entities.size();
        exceptions.push_back(std::move(held));
      }
      entities.push_back(std::move(source));
    }

    for (const model::ExceptionEntry& entry : table.exceptions) {
      const model::ParsedFile& own = model.files[entry.file_index].parsed;
      const model::ExceptionDecl& decl = *entry.exception;
      ExceptionSource held;
      held.decl = &decl;
      held.own = &own;
      held.own_start = entry.item->span.start;
      held.target = &own;
      held.target_span = entry.item->span;
      if (decl.target) {
        held.on = model::print_ref(*decl.target);
        const model::RefResolution resolved = model::resolve_model_reference(table, entry.namespace_path, *decl.target);
        if (resolved.kind != model::RefResolution::Kind::NotFound) {
          const model::EntityEntry& target = table.entities[resolved.entity];
          held.target = &model.files[target.file_index].parsed;
          held.target_span = target.item->span;
        }
      }
      exceptions.push_back(std::move(held));
    }
  }

  ModelView view;
  const std::vector<std::size_t> exception_order =
      sorted_unique_order(exceptions, [](const ExceptionSource& a, const ExceptionSource& b) {
        // Most neighbours share their file, which then needs no comparison of paths.
        const int file = a.own == b.own ? 0 : a.own->path.compare(b.own->path);
        return file != 0 ? file < 0 : a.own_start < b.own_start;
      });
  view.exceptions.reserve(exception_order.size());
  ExceptionIds ids;
  for (const std::size_t index : exception_order) {
    const ExceptionSource& held = exceptions[index];
    const std::string_view on = held.entity == ExceptionSource::kNoEntity ? std::string_view(held.on)
                                                                          : std::string_view(entities[held.entity].anchor);
    fill_view_exception(view.exceptions.emplace_back(), *held.decl,
                        {on, held.own, held.own_start, held.target, held.target_span}, lines, ids);
  }

  const std::vector<std::size_t> entity_order =
      sorted_unique_order(entities, [](const EntitySource& a, const EntitySource& b) {
        if (const int anchor = a.anchor.compare(b.anchor); anchor != 0) return anchor < 0;
        if (a.file != b.file) {
          if (const int file = a.file->path.compare(b.file->path); file != 0) return file < 0;
        }
        return a.span.start < b.span.start;
      });
  view.entities.reserve(entity_order.size());
  for (const std::size_t index : entity_order) {
    EntitySource& source = entities[index];
    EntityRecord& record = view.entities.emplace_back();
    record.kind = std::string(model::keyword_of(source.decl->kind));
    record.anchor = std::move(source.anchor);
    record.name = source.decl->name.text;
    record.module = *source.module;
    record.file = source.file->path;
    record.line = lines.of(*source.file).line(source.span.start);
    record.start = source.span.start;
    record.end = source.span.end;
    for (const model::MdlClause& clause : source.decl->clauses) {
      if (const auto* renamed = std::get_if<model::RenamedFromClause>(&clause.body)) {
        record.renamed_from.push_back(renamed->name.text);
      }
    }
    if (source.directives != nullptr) record.directives = *source.directives;
  }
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
