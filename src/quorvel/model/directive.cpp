/*
 * Finds directives of the form `namespace:verb args` in model-file comments and judges each one.
 * `check_model_directives` has every comment cut into segments, trims each segment, splits it at
 * its first colon and passes the parts to `judge`. File offsets travel with the text through every
 * cut, so a directive's span points back into the file. A directive with a problem is returned
 * like the others, with the problem attached.
 */
#include "quorvel/model/directive.hpp"

#include <array>
#include <string_view>
#include <utility>

#include "tolv/directives/args.hpp"
#include "tolv/directives/verbs.hpp"
#include "tolv/log/event.hpp"
#include "tolv/log/utf8.hpp"

namespace quorvel::model {
namespace {

constexpr std::string_view kTarget = "quorvel_model::directive";

// A piece of comment text and the file offset of its first byte.
struct Segment {
  std::string_view text;
  std::uint64_t offset = 0;
};

// The length of the white-space code point at `at`, or 0 when none starts there.
std::size_t white_space_at(std::string_view text, std::size_t at) {
  // The byte length is returned so that callers can step over a wide space whole: U+00A0 takes two
  // bytes and gives 2.
  char32_t code = 0;
  const std::size_t length = tolv::log::decode_utf8(text, at, code);
  return length != 0 && tolv::log::is_unicode_white_space(code) ? length : 0;
}

// The start of the code point that ends at `end`.
std::size_t code_point_before(std::string_view text, std::size_t end) {
  // `end` must be at least 1, or the subtraction wraps. Continuation bytes are then walked back
  // over: for the bytes 61 C2 A0 and `end` 3, the start moves from 2 to 1.
  std::size_t at = end - 1;
  while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  return at;
}

std::size_t skip_leading_white_space(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t length = white_space_at(text, at);
    if (length == 0) break;
    at += length;
  }
  return at;
}

Segment trimmed(Segment segment) {
  const std::size_t lead = skip_leading_white_space(segment.text);
  std::string_view text = segment.text.substr(lead);
  while (!text.empty()) {
    const std::size_t last = code_point_before(text, text.size());
    // The white space must reach exactly to the end. For the bytes 20 80 the last start is 0 and
    // the space is 1 byte long, not 2, so trimming stops instead of cutting the stray byte with
    // it.
    if (white_space_at(text, last) != text.size() - last) break;
    text = text.substr(0, last);
  }
  // Only the leading cut moves the offset; what is removed at the end leaves it alone.
  return Segment{text, segment.offset + lead};
}

std::string_view trim_text(std::string_view text) { return trimmed(Segment{text, 0}).text; }

// The text up to the first white space.
std::string_view first_word(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size() && white_space_at(text, at) == 0) {
    at += tolv::log::utf8_sequence_length(static_cast<unsigned char>(text[at]));
  }
  // A sequence cut short at the end of the text can carry `at` past it, hence the clamp.
  return text.substr(0, std::min(at, text.size()));
}

bool namespace_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

bool verb_byte(char c) { return namespace_byte(c) || c == '-'; }

void segments_of(const MdlComment& comment, std::vector<Segment>& out) {
  std::string_view text = comment.text;
  // Doc comments give no segments, so text in them is never taken for a directive.
  if (comment.kind == CommentKind::Doc) return;
  if (comment.kind == CommentKind::Line) {
    std::size_t slashes = 0;
    while (slashes < text.size() && text[slashes] == '/') ++slashes;
    // All leading slashes are dropped. For `// nerl:pure` at offset 40 the segment starts at 42,
    // and trimming later moves it to 43.
    out.push_back(Segment{text.substr(slashes), comment.span.start + slashes});
    return;
  }
  std::uint64_t base = comment.span.start;
  if (text.starts_with("/*")) {
    text.remove_prefix(2);
    base += 2;
    // A block comment without its closing mark keeps its text to the end.
    if (comment.text.size() > 3 && text.ends_with("*/")) text.remove_suffix(2);
  }
  std::size_t begin = 0;
  // The bound is inclusive, so an empty text or one ending in a line feed gives a last empty
  // segment. It holds no colon and is dropped later.
  while (begin <= text.size()) {
    const std::size_t lf = std::min(text.find('\n', begin), text.size());
    std::string_view line = text.substr(begin, lf - begin);
    std::size_t skipped = skip_leading_white_space(line);
    // One leading star per line counts as decoration. In a block at offset 100 whose second line
    // is ` * nerl:pure`, the base is 102, the line begins at 1 and 2 bytes are skipped, which
    // gives offset 105; trimming then reaches the `n` at 106.
    if (skipped < line.size() && line[skipped] == '*') ++skipped;
    out.push_back(Segment{line.substr(skipped), base + begin + skipped});
    begin = lf + 1;
  }
}

// `judge` refuses these in comments with MDL013, whatever their arguments.
constexpr std::array<std::string_view, 7> kQuorvelClauseVerbs = {
    "accept", "defer", "hotfix", "effect", "node", "channel", "boundary"};
constexpr std::array<std::string_view, 12> kNerlVerbs = {
    "pure",  "core",   "hook",     "until",      "shell",      "tests",
    "honest", "effects", "decision", "deprecated", "dispatcher", "idempotent"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view word) {
  for (const std::string_view entry : list) {
    if (entry == word) return true;
  }
  return false;
}

bool nerl_table_has(std::string_view verb) {
  for (const auto* entry : tolv::directives::directive_definitions()) {
    if (entry->definition.ns == "nerl" && entry->definition.verb == verb) return true;
  }
  return false;
}

// Reports the first problem found, in the order verb form, known name, argument; nothing means the
// directive is accepted. `ns` must be "quorvel" or "nerl", since anything but the first is treated
// as the second.
std::optional<DirectiveProblem> judge(std::string_view ns, std::string_view verb,
                                      std::string_view args) {
  const std::string name = std::string(ns) + ":" + std::string(verb);
  const auto problem = [](std::string rule, std::string message) {
    return std::optional<DirectiveProblem>(DirectiveProblem{std::move(rule), std::move(message)});
  };
  // White space right after the colon also ends up here: `nerl: pure` has an empty verb, not the
  // verb `pure`.
  if (verb.empty()) return problem("PARSE001", "`" + std::string(ns) + ":` is missing a verb");
  for (const char c : verb) {
    // Checked before any lookup, so `nerl:Pure` is a malformed verb (PARSE001) and not an unknown
    // directive (DSL001).
    if (!verb_byte(c)) {
      return problem("PARSE001", "malformed verb `" + std::string(verb) +
                                     "`; expected lowercase letters, digits, `_` and `-`");
    }
  }
  const auto refused = [&] {
    return problem("MDL013", "`" + name +
                                 "` is not accepted in a .qvrl comment; use the clause form "
                                 "(qvrl-spec 7 and 8.2)");
  };
  const auto unknown = [&] { return problem("DSL001", "unknown directive `" + name + "`"); };
  if (ns == "quorvel") {
    if (listed(kQuorvelClauseVerbs, verb)) return refused();
    if (verb != "binds") return unknown();
  } else {
    // Refused ahead of the lookup, so a table entry for either verb makes no difference.
    if (verb == "accept" || verb == "defer") return refused();
    if (!listed(kNerlVerbs, verb) && !nerl_table_has(verb)) return unknown();
  }
  // Only the first word of the arguments is judged; text after it is free.
  const std::string_view token = first_word(args);
  if (name == "quorvel:binds" || name == "nerl:doc" || name == "nerl:tests") {
    if (token.empty()) return problem("PARSE001", "`" + name + "` needs an argument");
    return std::nullopt;
  }
  if (name == "nerl:ticket" || name == "nerl:todo") {
    if (token.empty()) return problem("PARSE001", "`" + name + "` needs a ticket id");
    // The full form is tried first. An abbreviated id gets its own rule, DSL002, while any other
    // word is a PARSE001 problem.
    if (tolv::directives::is_full_ulid(token)) return std::nullopt;
    if (tolv::directives::is_abbreviated_ticket_id(token)) {
      return problem("DSL002", "`" + name + "` carries abbreviated ticket id `" +
                                   std::string(token) + "`; only full ULIDs persist");
    }
    return problem("PARSE001", "`" + name + "`: `" + std::string(token) + "` is not a ticket id");
  }
  // The remaining known directives are accepted with any arguments or none.
  return std::nullopt;
}

}  // namespace

std::string debug_text(const DirectiveProblem& problem) {
  return "DirectiveProblem { rule: \"" + problem.rule + "\", message: \"" + problem.message +
         "\" }";
}

std::vector<ModelDirective> check_model_directives(const std::vector<MdlComment>& comments) {
  std::vector<ModelDirective> out;
  std::vector<Segment> segments;
  for (std::size_t index = 0; index < comments.size(); ++index) {
    // `segments_of` appends, so without this the previous comment's segments would be judged again
    // under this index.
    segments.clear();
    segments_of(comments[index], segments);
    for (const Segment& raw : segments) {
      const Segment segment = trimmed(raw);
      // The first colon decides, so a directive must open its line: `see nerl:pure` gives the
      // namespace `see nerl` and is passed over as prose.
      const std::size_t colon = segment.text.find(':');
      if (colon == std::string_view::npos || colon == 0) continue;
      const std::string_view ns = segment.text.substr(0, colon);
      bool word = true;
      for (const char c : ns) word = word && namespace_byte(c);
      // Other words before a colon, as in `note: x`, are ordinary text and raise no problem.
      if (!word || (ns != "quorvel" && ns != "nerl")) continue;
      const std::string_view after = segment.text.substr(colon + 1);
      const std::string_view verb = first_word(after);
      const std::string_view args = trim_text(after.substr(verb.size()));
      // The span covers the trimmed segment from the namespace to the end of the arguments:
      // `nerl:pure` starting at 43 gives 43 to 52. `index` is the comment's position in the input
      // list.
      ModelDirective directive{std::string(ns),
                               std::string(verb),
                               std::string(args),
                               judge(ns, verb, args),
                               index,
                               ByteSpan{segment.offset, segment.offset + segment.text.size()}};
      TOLV_TRACE(kTarget, "qvrl directive", {"ns", directive.ns}, {"verb", directive.verb},
                 {"problem", directive.problem ? debug_text(*directive.problem) : "None"});
      out.push_back(std::move(directive));
    }
  }
  return out;
}

}  // namespace quorvel::model
