/*
 * Finds directives in the comments of one file and turns each into a Directive, a finding, or in
 * one `tests` case both. The constructor builds a verb table limited to the honoured namespaces.
 * scan_file then cuts the text into comment segments and passes each through a chain of checks:
 * namespace, verb, arguments, validator and ticket id. A failed check emits one finding and moves
 * on to the next segment; a directive that passes them goes to FileScan::attach, which binds it to
 * a symbol. FileScan gathers the results of one call, so the scanner itself is not modified by a
 * scan.
 */
#include "tolv/directives/scan.hpp"

#include <algorithm>

#include "tolv/directives/args.hpp"
#include "tolv/directives/rules.hpp"
#include "tolv/directives/text_util.hpp"
#include "tolv/languages/parse.hpp"
#include "tolv/log/event.hpp"
#include "tolv/text/line_index.hpp"

namespace tolv::directives {

namespace {

constexpr std::string_view kTarget = "tolv_directives::scan";

std::string join(const std::vector<std::string>& words, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i != 0) out += sep;
    out += words[i];
  }
  return out;
}

std::vector<char32_t> code_points(std::string_view text) {
  std::vector<char32_t> out;
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t c = 0;
    // char_at returns the number of bytes it decoded, which moves the loop on to the next
    // character.
    pos += char_at(text, pos, c);
    out.push_back(c);
  }
  return out;
}

// One file's scan in progress.
class FileScan {
 public:
  FileScan(text::FileId file, languages::LanguageId language, std::string_view text,
           std::string_view path, std::span<const symbols::ViewSymbol> view,
           const text::LineIndex& lines)
      : file_(file), language_(language), text_(text), path_(path), view_(view), lines_(lines) {}

  void emit(const rules::RuleDef& rule, text::TextRange range, std::string message) {
    TOLV_DEBUG(kTarget, "directive finding", {"rule", rule.id}, {"message", message});
    auto id = rules::parse_rule_id(rule.id);
    rules::Finding finding{*id};
    // The fingerprint takes the rule, path and message but not the range, so a finding that merely
    // moves within its file keeps the same inputs. It must be computed before the message is moved
    // out below.
    finding.fingerprint = rules::finding_fingerprint(*id, path_, message);
    finding.message = std::move(message);
    finding.span = text::Span{file_, range};
    finding.severity = rule.default_severity;
    result_.findings.push_back(std::move(finding));
  }

  // Binds one checked directive and appends it, unless the tests rules drop it.
  void attach(const CommentSegment& segment, std::string_view ns, std::string_view verb,
              DirectiveArgs args, text::TextRange span) {
    // Inner doc comments and all Markdown comments set may_follow to false, and only TOML, YAML
    // and Python set hash_comments.
    const BindRequest request{
        .offset = segment.offset,
        .end = segment.offset + segment.text.size(),
        .may_follow = !segment.inner && language_ != languages::LanguageId::Markdown,
        .hash_comments = language_ == languages::LanguageId::Toml ||
                         language_ == languages::LanguageId::Yaml ||
                         language_ == languages::LanguageId::Python,
    };
    const symbols::ViewSymbol* chosen = bind_directive(lines_, text_, view_, request);
    Directive directive{std::string(ns),         std::string(verb), std::move(args),
                        text::Span{file_, span}, std::nullopt,      std::nullopt};
    // A null result from bind_directive means the whole file, so the attachment stays empty.
    if (chosen != nullptr) directive.attachment = chosen->symref;
    if (verb == "tests") {
      // Only an unattached outer comment in Rust is dropped. In other languages, or in an inner
      // doc comment, the same `tests` directive is kept and belongs to the whole file.
      if (chosen == nullptr && language_ == languages::LanguageId::Rust && !segment.inner) {
        TOLV_DEBUG(kTarget, "unattached tests directive dropped",
                   {"span", file_.to_string() + " " + span.to_string()});
        emit(kParse001, span,
             "directive is not attached to an item: put it directly above the function or "
             "heading it describes");
        return;
      }
      // On a test item the first positional value names what is tested, so the two ends are
      // swapped: the target becomes the attachment and the test moves to test_item. Without a
      // positional value the directive stays attached to the test.
      if (chosen != nullptr && !directive.args.positional.empty() &&
          is_test_symbol(lines_, text_, *chosen)) {
        const PositionalArg& first = directive.args.positional.front();
        auto target = symbols::parse_symref(first.value);
        if (!target) {
          // There is no return here: the directive is still appended below, attached to the test
          // item and with test_item empty.
          emit(kParse001, first.range,
               "`" + std::string(ns) + ":" + std::string(verb) +
                   "` target is not a symref: " + target.error().message());
        } else {
          TOLV_DEBUG(kTarget, "tests directive reoriented", {"test", chosen->symref.text()},
                     {"target", target->text()});
          directive.test_item = chosen->symref;
          directive.attachment = std::move(*target);
        }
      }
    }
    result_.directives.push_back(std::move(directive));
  }

  // Moves the results out, so it is called once, after the last segment.
  DirectiveScan take() { return std::move(result_); }
  text::FileId file() const { return file_; }

 private:
  text::FileId file_;
  languages::LanguageId language_;
  std::string_view text_;
  std::string_view path_;
  std::span<const symbols::ViewSymbol> view_;
  // Held by reference, like the borrowed views above, so the line index in scan_file has to
  // outlive this object.
  const text::LineIndex& lines_;
  DirectiveScan result_;
};

}  // namespace

// Keeps a single row of the distance table. Before step i, row[j] is the distance from the first i
// - 1 characters of `a` to the first j of `b`. For "ab" and "b" the row goes from 0 1 to 1 1 to 2
// 1, which gives 1. A swap of two neighbours costs 2.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  const std::vector<char32_t> x = code_points(a);
  const std::vector<char32_t> y = code_points(b);
  std::vector<std::size_t> row(y.size() + 1);
  for (std::size_t j = 0; j <= y.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= x.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= y.size(); ++j) {
      // The old value is saved before it is overwritten, because the next column needs it as its
      // diagonal.
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (x[i - 1] == y[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[y.size()];
}

DirectiveScanner::DirectiveScanner(const DirectiveScannerConfig& config)
    : namespaces_(config.namespaces), product_(config.product) {
  for (const DirectiveEntry* entry : directive_definitions()) {
    const std::string ns(entry->definition.ns);
    if (std::find(namespaces_.begin(), namespaces_.end(), ns) == namespaces_.end()) continue;
    // The table stores pointers into the directive definitions, so these must outlive the scanner.
    // If a namespace and verb pair occurs twice, emplace keeps the first entry.
    table_.emplace(std::make_pair(ns, std::string(entry->definition.verb)), entry);
  }
  TOLV_DEBUG(kTarget, "directive scanner built", {"product", product_},
             {"namespaces", "[" + join(namespaces_, ", ") + "]"}, {"verbs", table_.size()});
}

std::string DirectiveScanner::unknown_verb_message(std::string_view ns,
                                                   std::string_view verb) const {
  const std::string prefix =
      "unknown directive `" + std::string(ns) + ":" + std::string(verb) + "`; ";
  std::vector<std::string> known;
  // The map is sorted by namespace and verb, so `known` comes out in alphabetical order, and so
  // does the list in the message.
  for (const auto& [key, entry] : table_) {
    if (key.first == ns) known.push_back(key.second);
  }
  if (known.empty()) return prefix + "namespace `" + std::string(ns) + "` declares no verbs";
  const std::string* best = nullptr;
  std::size_t best_distance = 0;
  for (const std::string& candidate : known) {
    const std::size_t d = edit_distance(verb, candidate);
    // The strict comparison leaves a tie with the alphabetically first verb.
    if (best == nullptr || d < best_distance) {
      best = &candidate;
      best_distance = d;
    }
  }
  // Short verbs allow two edits and longer ones a third of their length: 8 bytes allow 2, 9 allow
  // 3 and 12 allow 4. So `efects`, one edit from `effects`, gets a suggestion.
  const std::size_t threshold = verb.size() < 9 ? 2 : verb.size() / 3;
  if (best_distance <= threshold) {
    return prefix + "did you mean `" + std::string(ns) + ":" + *best + "`?";
  }
  return prefix + "known verbs: " + join(known, ", ");
}

DirectiveScan DirectiveScanner::scan_source(languages::LanguageId language, std::string_view text,
                                            const symbols::FileSymbols& file) const {
  // The table lives only for this call, and each call starts a new one, so ids from separate calls
  // cannot tell files apart. Callers that combine several files should use scan_file with ids of
  // their own.
  text::FileTable table;
  const text::FileId id = table.intern_file(file.path);
  return scan_file(id, language, text, file.path, file.symbols);
}

DirectiveScan DirectiveScanner::scan_source(languages::LanguageId language, std::string_view text,
                                            std::string_view path) const {
  text::FileTable table;
  const text::FileId id = table.intern_file(path);
  return scan_file(id, language, text, path, {});
}

DirectiveScan DirectiveScanner::scan_file(text::FileId file, languages::LanguageId language,
                                          std::string_view text, std::string_view path,
                                          std::span<const symbols::ViewSymbol> view) const {
  // A file that cannot be indexed gives an empty result and a log warning, not a finding.
  auto lines = text::LineIndex::build(text);
  if (!lines) {
    TOLV_WARN(kTarget, "file too large to scan for directives", {"path", path});
    return {};
  }
  std::optional<languages::ParsedTree> tree;
  // TOML and YAML are not parsed, and a failed parse is not fatal either: in both cases
  // comment_segments receives a null tree.
  if (language != languages::LanguageId::Toml && language != languages::LanguageId::Yaml) {
    auto parsed = languages::parse_source(language, text, languages::ParseOptions{});
    if (parsed) {
      tree.emplace(std::move(*parsed));
    } else {
      TOLV_WARN(kTarget, "no syntax tree; scanning comments as plain text", {"path", path},
                {"reason", parsed.error().display()});
    }
  }
  const std::vector<CommentSegment> segments =
      comment_segments(language, text, tree ? &*tree : nullptr);
  FileScan scan(file, language, text, path, view, *lines);

  for (const CommentSegment& segment : segments) {
    const std::string_view line = segment.text;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view ns = line.substr(0, colon);
    // The prefix must match a namespace exactly, so `nerl :tests` is an ordinary comment because
    // of the space. A configured namespace containing a hyphen or a capital can never match.
    if (!is_directive_word(ns, false) ||
        std::find(namespaces_.begin(), namespaces_.end(), ns) == namespaces_.end()) {
      continue;
    }
    const std::uint64_t at = segment.offset;
    const text::TextRange span = file_range(at, 0, line.size());
    // The verb runs from the colon to the next white space. In `nerl:tests a` the colon is at 4
    // and verb_end at 10, which gives `tests`; in `nerl: tests` the verb is empty.
    const std::size_t verb_end = find_white_space(line, colon + 1);
    const std::string_view verb = line.substr(colon + 1, verb_end - colon - 1);
    const text::TextRange verb_span = file_range(at, colon + 1, verb_end);
    const std::string site = std::string(ns) + ":" + std::string(verb);

    if (verb.empty()) {
      scan.emit(kParse001, file_range(at, 0, colon + 1),
                "`" + std::string(ns) + ":` is missing a verb");
      continue;
    }
    // Checked before the table lookup, so text that could not be a verb at all is reported as
    // malformed and not as unknown.
    if (!is_directive_word(verb, true)) {
      scan.emit(kParse001, verb_span,
                "malformed verb `" + std::string(verb) +
                    "`; expected lowercase letters, digits, `_` and `-`");
      continue;
    }
    const auto found = table_.find(std::make_pair(std::string(ns), std::string(verb)));
    if (found == table_.end()) {
      scan.emit(kDsl001, verb_span, unknown_verb_message(ns, verb));
      continue;
    }
    const DirectiveEntry& entry = *found->second;
    // The base is the file offset just after the verb, which makes the ranges of the lexer and
    // validator file ranges.
    auto args = lex_args(line.substr(verb_end), at + verb_end);
    if (!args) {
      scan.emit(kParse001, args.error().range, "`" + site + "`: " + args.error().message);
      continue;
    }
    if (auto valid = entry.validate(*args); !valid) {
      // An argument error without a range of its own blames the whole directive line.
      scan.emit(kParse001, valid.error().range.value_or(span),
                "`" + site + "`: " + valid.error().message());
      continue;
    }
    // Runs on validated arguments and before binding, so a directive with a rejected ticket id
    // never reaches the result.
    if (auto ticket = check_ticket_id(entry.definition.args, *args, ns, verb, file)) {
      scan.emit(*ticket->rule, ticket->span.range, std::move(ticket->message));
      continue;
    }
    scan.attach(segment, ns, verb, std::move(*args), span);
  }

  DirectiveScan result = scan.take();
  TOLV_DEBUG(kTarget, "directive scan done", {"path", path},
             {"directives", result.directives.size()}, {"findings", result.findings.size()});
  return result;
}

}  // namespace tolv::directives
