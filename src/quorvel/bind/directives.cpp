#include "quorvel/bind/directives.hpp"

#include <utility>

#include "tolv/directives/scan.hpp"
#include "tolv/languages/language.hpp"
#include "tolv/log/event.hpp"

namespace quorvel::bind {
namespace {

constexpr std::string_view kTarget = "quorvel_bind::directives";

}  // namespace

std::vector<BindsDirective> scan_binds_directives(const CodeFold& fold) {
  // Only the quorvel namespace is honoured, so directives of other products never reach here.
  const tolv::directives::DirectiveScanner scanner({{"quorvel"}, "quorvel"});
  std::vector<BindsDirective> out;
  for (const FoldedFile& file : fold.folds) {
    if (!file.text || !file.extraction) continue;
    const std::optional<tolv::languages::LanguageId> language = tolv::languages::detect_language(file.path);
    if (!language) {
      TOLV_DEBUG(kTarget, "quorvel:binds in a language with no comment scanner", {"path", file.path});
      continue;
    }
    tolv::directives::DirectiveScan scan = scanner.scan_source(*language, *file.text, file.extraction->file_symbols);
    for (const tolv::rules::Finding& finding : scan.findings) {
      TOLV_DEBUG(kTarget, "directive scan finding", {"path", file.path}, {"message", finding.message});
    }
    for (tolv::directives::Directive& directive : scan.directives) {
      if (directive.namespace_ != "quorvel" || directive.verb != "binds" || directive.args.positional.empty()) {
        continue;
      }
      BindsDirective record;
      record.file = file.path;
      record.attached_to = directive.attachment ? directive.attachment->text() : file.path;
      record.operand = std::move(directive.args.positional.front().value);
      if (const auto role = directive.args.get("role")) record.role = std::string(*role);
      if (const auto via = directive.args.get("via")) record.via = std::string(*via);
      record.start = directive.span.range.start();
      record.end = directive.span.range.end();
      out.push_back(std::move(record));
    }
  }
  TOLV_INFO(kTarget, "quorvel:binds directives found", {"directives", static_cast<std::uint64_t>(out.size())});
  return out;
}

}  // namespace quorvel::bind
