/*
 * Turns the `quorvel:binds` comments of a fold into `BindsDirective` records, one per usable
 * directive. `scan_binds_directives` walks the folded files and takes stored answers where a fold
 * task left them; otherwise it passes the kept text to `scan_file_directives`, sharing one scanner
 * across the files.
 */
#include "quorvel/bind/directives.hpp"

#include <iterator>
#include <utility>

#include "tolv/languages/language.hpp"
#include "tolv/log/event.hpp"

namespace quorvel::bind {
namespace {

constexpr std::string_view kTarget = "quorvel_bind::directives";

}  // namespace

tolv::directives::DirectiveScanner binds_directive_scanner() {
  // Only the quorvel namespace is honoured, so directives of other products never reach here.
  return tolv::directives::DirectiveScanner({{"quorvel"}, "quorvel"});
}

std::vector<BindsDirective> scan_file_directives(const tolv::directives::DirectiveScanner& scanner,
                                                 const FoldedFile& file, std::string_view text) {
  std::vector<BindsDirective> out;
  if (!file.extraction) return out;
  const std::optional<tolv::languages::LanguageId> language = tolv::languages::detect_language(file.path);
  // Comment syntax depends on the language, so a path with no detected language gives no records,
  // only a debug event.
  if (!language) {
    TOLV_DEBUG(kTarget, "quorvel:binds in a language with no comment scanner", {"path", file.path});
    return out;
  }
  tolv::directives::DirectiveScan scan = scanner.scan_source(*language, text, file.extraction->file_symbols);
  for (const tolv::rules::Finding& finding : scan.findings) {
    TOLV_DEBUG(kTarget, "directive scan finding", {"path", file.path}, {"message", finding.message});
  }
  for (tolv::directives::Directive& directive : scan.directives) {
    // The test for an empty positional list must stay ahead of the `front()` call below, which
    // needs an element. Further positional arguments are ignored.
    if (directive.namespace_ != "quorvel" || directive.verb != "binds" || directive.args.positional.empty()) {
      continue;
    }
    BindsDirective record;
    record.file = file.path;
    // A directive with no attachment speaks for the whole file, so the path stands in for the
    // symbol.
    record.attached_to = directive.attachment ? directive.attachment->text() : file.path;
    record.operand = std::move(directive.args.positional.front().value);
    if (const auto role = directive.args.get("role")) record.role = std::string(*role);
    if (const auto via = directive.args.get("via")) record.via = std::string(*via);
    record.start = directive.span.range.start();
    record.end = directive.span.range.end();
    out.push_back(std::move(record));
  }
  return out;
}

std::vector<BindsDirective> scan_binds_directives(const CodeFold& fold) {
  const tolv::directives::DirectiveScanner scanner = binds_directive_scanner();
  std::vector<BindsDirective> out;
  for (const FoldedFile& file : fold.folds) {
    // Answers are asked first because an answered file has given up its text and extraction, and
    // the check below would skip it.
    if (file.answers) {
      out.insert(out.end(), file.answers->directives.begin(), file.answers->directives.end());
      continue;
    }
    if (!file.text || !file.extraction) continue;
    std::vector<BindsDirective> found = scan_file_directives(scanner, file, *file.text);
    std::move(found.begin(), found.end(), std::back_inserter(out));
  }
  TOLV_INFO(kTarget, "quorvel:binds directives found", {"directives", static_cast<std::uint64_t>(out.size())});
  return out;
}

}  // namespace quorvel::bind
