/*
 * Turns parsed clauses, values and selectors into canonical model text, so that differently
 * written selectors come out the same. Clause printing finds the keyword first, then dispatches on
 * the clause type to the smaller printers for references, quantities, attributes, capabilities and
 * selectors. A parsed selector is checked for normal form and rebuilt only if it fails, with its
 * operands ordered by comparing their text lazily. Text without a parsed selector is just trimmed.
 * The printers return new strings and keep no state between calls. Two further helpers append
 * identifier nodes to a list and merge neighbouring equal findings in place.
 */
#include "quorvel/model/print.hpp"

#include <algorithm>
#include <memory>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace quorvel::model {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void append_code_escape(std::string& out, std::uint32_t code) {
  out += "\\u{";
  std::string digits;
  do {
    digits.push_back(kHexDigits[code & 0xF]);
    code >>= 4;
  } while (code != 0);
  out.append(digits.rbegin(), digits.rend());
  out += '}';
}

// The separator goes before each element except the first, so an empty range gives an empty string
// and a single element gets no separator.
template <class Range, class Print>
std::string join(const Range& range, std::string_view separator, Print print) {
  std::string out;
  bool first = true;
  for (const auto& element : range) {
    if (!first) out += separator;
    first = false;
    out += print(element);
  }
  return out;
}

// Maps two short spellings to their long forms, so both spellings print alike; other text passes
// through unchanged. In that case the result still points into the argument, so it must be used
// while the caller's string is alive.
std::string_view level_text(std::string_view level) {
  if (level == "unit") return "component_unit_test";
  if (level == "acceptance") return "customer_test";
  return level;
}

std::string print_path(const PathClause& clause) {
  switch (clause.kind) {
    case PathClauseKind::NoFlow:
      return "noflow " + print_ref(clause.from) + " -> " + print_ref(clause.to);
    case PathClauseKind::Reach:
      return "reach " + print_ref(clause.from) + " -> " + print_ref(clause.to);
    case PathClauseKind::Bound:
      // Leaves the switch for the return below it, which prints the metric, `to` and the limit but
      // not `from`.
      break;
  }
  return "bound " + clause.metric.text + " " + print_ref(clause.to) +
         " <= " + print_quantity(clause.limit);
}

// An empty argument list prints no parentheses at all, and the `at` part appears only when a
// selector is present. Arguments are quoted, so commas and quotes inside one cannot be mistaken
// for separators.
std::string print_may(const MayClause& clause) {
  std::string out = "may " + print_capability_atom(clause.atom);
  if (!clause.args.empty()) {
    out += "(" +
           join(clause.args, ", ", [](const SpannedText& a) { return quote_string(a.text); }) + ")";
  }
  if (clause.at) out += " at " + print_selector(*clause.at);
  return out;
}

// Removes blanks only, not tabs or newlines. The excuses clause relies on it to drop the separator
// left over when there are no attributes.
std::string trim_trailing_blanks(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

using tolv::walk::Selector;


// The canonical text of a selector (`selector_text`), produced piece by piece: leaves are
// printed whole, negations and chains a punctuation at a time, so two texts compare in
// the length of their common start instead of the size of both subtrees.
class SelectorTextStream {
 public:
  // Starts over at the text of `root`, keeping the buffers.
  void reset(const Selector& root) {
    // A comparison usually stops at the first differing byte, which leaves frames and a half-read
    // piece behind. All three members must be cleared or the old text would run into the new one.
    stack_.clear();
    piece_.clear();
    pos_ = 0;
    stack_.push_back(Frame{&root, 0});
  }

  // The next byte, or -1 past the end.
  int next() {
    // `refill` returns true only with a non-empty piece, and on exhaustion leaves the piece empty
    // and `pos_` at 0, so further calls keep returning -1.
    while (pos_ == piece_.size()) {
      if (!refill()) return -1;
    }
    // The cast keeps bytes from 0x80 up positive. With a signed char, byte 0xFF would look like
    // the end marker -1 and high bytes would sort before ASCII.
    return static_cast<unsigned char>(piece_[pos_++]);
  }

 private:
  struct Frame {
    // Borrowed from the tree being printed, which must stay alive and unchanged until the stream
    // is reset or no longer read.
    const Selector* selector;
    int context;  // the binding strength of the place it is printed in
    // The index of the next chain operand to visit; for a negation it goes from 0 to 1 once its
    // single operand has been pushed.
    std::size_t next_operand = 0;
    // Set on the first visit, so the opening parenthesis, the `!` or the leaf text is emitted once
    // although the frame is visited again after each operand.
    bool entered = false;
    bool parens = false;
  };

  // Mirrors the printer's precedence: any-of 0, all-of 1, not 2, atoms 3.
  static int precedence(const Selector::Node& node) {
    if (std::holds_alternative<Selector::Not>(node)) return 2;
    if (std::holds_alternative<Selector::All>(node)) return 1;
    if (std::holds_alternative<Selector::Any>(node)) return 0;
    return 3;
  }

  // Walks the tree with an explicit stack and stops as soon as some text is ready. For `a & (b |
  // c)` successive calls give "a", " & ", "(", "b", " | ", "c" and ")". The next call pops the
  // root and returns false.
  bool refill() {
    pos_ = 0;
    piece_.clear();
    while (!stack_.empty()) {
      Frame& frame = stack_.back();
      const Selector::Node& node = frame.selector->node();
      if (!frame.entered) {
        frame.entered = true;
        // Parentheses are needed when the node binds more weakly than its place demands. An any-of
        // inside an all-of has 0 < 2 and gets them; an all-of inside an any-of has 1 < 1, which is
        // false, and does not. The root has context 0 and so never gets any.
        frame.parens = precedence(node) < frame.context;
        if (frame.parens) piece_ += '(';
        if (std::holds_alternative<Selector::Not>(node)) {
          piece_ += '!';
        } else if (precedence(node) == 3) {
          frame.selector->fmt(piece_);
        }
        // A chain without parentheses has no opening text, so the loop goes round again and starts
        // on its first operand.
        if (!piece_.empty()) return true;
        continue;
      }
      if (const auto* negation = std::get_if<Selector::Not>(&node);
          negation && frame.next_operand == 0) {
        frame.next_operand = 1;
        // Context 2 puts parentheses around a chain, as in `!(a & b)`, but not around another
        // negation, so `!!a` stays bare. `frame` refers into the stack and may dangle after this
        // push, so its counter is advanced beforehand.
        stack_.push_back(Frame{negation->operand.get(), 2});
        continue;
      }
      const std::vector<Selector>* operands = nullptr;
      int context = 0;
      std::string_view joiner;
      if (const auto* all = std::get_if<Selector::All>(&node)) {
        operands = &all->operands;
        context = 2;
        joiner = " & ";
      } else if (const auto* any = std::get_if<Selector::Any>(&node)) {
        operands = &any->operands;
        context = 1;
        joiner = " | ";
      }
      if (operands && frame.next_operand < operands->size()) {
        if (frame.next_operand > 0) piece_ = joiner;
        // The operand pointer leads into the selector tree, not the stack, so it survives the push
        // below. The counter must be advanced here, while `frame` is still a valid reference.
        const Selector* operand = &(*operands)[frame.next_operand++];
        stack_.push_back(Frame{operand, context});
        if (!piece_.empty()) return true;
        continue;
      }
      // Read before the pop, which destroys the frame. A node without parentheses ends silently
      // and the loop carries on with its parent.
      const bool close = frame.parens;
      stack_.pop_back();
      if (close) {
        piece_ = ")";
        return true;
      }
    }
    return false;
  }

  std::vector<Frame> stack_;
  std::string piece_;
  std::size_t pos_ = 0;
};

// The two text streams of one normalisation, reused by all of its comparisons.
struct TextScratch {
  // One pair can serve a whole recursion because comparisons never overlap: operands are fully
  // normalised before their chain is sorted, and each comparison resets both streams.
  SelectorTextStream left;
  SelectorTextStream right;

  // Whether the canonical text of `a` sorts before that of `b`, bytewise.
  bool before(const Selector& a, const Selector& b) {
    left.reset(a);
    right.reset(b);
    while (true) {
      const int x = left.next();
      const int y = right.next();
      // A text that ends first yields -1, which is below any byte, so a prefix sorts first: "ab"
      // comes before "abc".
      if (x != y) return x < y;
      // Both texts ended together, so they are equal. Returning false here keeps this a strict
      // ordering, as `std::stable_sort` requires.
      if (x < 0) return false;
    }
  }
};

// Declared ahead because the chain helpers below call it and it calls them back.
Selector normalize(const Selector& selector, TextScratch& scratch);

// Collects the operands of a chain of kind `Chain`, flattening nested chains of the same
// kind and normalising every other operand.
template <class Chain>
void collect_operands(const Chain& chain, std::vector<Selector>& out, TextScratch& scratch) {
  // Operands of `(a & b) & c` are collected as a, b, c, however deep the nesting. An any-of inside
  // an all-of stays one operand. One pass is enough, since `normalize` returns a node of the kind
  // it was given and so cannot bring a new chain of kind `Chain` to the surface.
  for (const Selector& operand : chain.operands) {
    if (const auto* same = std::get_if<Chain>(&operand.node())) {
      collect_operands(*same, out, scratch);
    } else {
      out.push_back(normalize(operand, scratch));
    }
  }
}

template <class Chain>
Selector normalized_chain(const Chain& chain, tolv::walk::Span span, TextScratch& scratch) {
  std::vector<Selector> operands;
  // Only a first estimate: flattening can yield more operands than the outer chain has.
  operands.reserve(chain.operands.size());
  collect_operands(chain, operands, scratch);
  // Sorts indexes rather than selectors, so the operands stay in place while the comparisons read
  // them. For operands c, a, b the order becomes 1, 2, 0.
  std::vector<std::size_t> order(operands.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return scratch.before(operands[a], operands[b]);
  });
  std::vector<Selector> sorted;
  sorted.reserve(operands.size());
  // Each index occurs once, so each operand is moved exactly once, and only after the last
  // comparison. Repeated operands are kept: `a & a` stays as it is.
  for (const std::size_t i : order) sorted.push_back(std::move(operands[i]));
  // The rebuilt chain keeps the source span of the outer selector; spans of chains flattened into
  // it are dropped.
  return Selector(Chain{std::move(sorted)}, span);
}

// Selectors nest at most as deep as the selector parser admits, which bounds this
// recursion.
Selector normalize(const Selector& selector, TextScratch& scratch) {
  return std::visit(
      [&](const auto& node) -> Selector {
        using T = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<T, Selector::All> || std::is_same_v<T, Selector::Any>) {
          return normalized_chain(node, selector.span(), scratch);
        } else if constexpr (std::is_same_v<T, Selector::Kind>) {
          // Works on a copy, as the visited node is const and belongs to the caller's tree.
          Selector::Kind kind = node;
          std::sort(kind.kinds.begin(), kind.kinds.end());
          // `std::unique` removes only neighbouring repeats, so the sort has to come first: b, a,
          // b becomes a, b, b and then a, b.
          kind.kinds.erase(std::unique(kind.kinds.begin(), kind.kinds.end()), kind.kinds.end());
          return Selector(std::move(kind), selector.span());
        } else if constexpr (std::is_same_v<T, Selector::Not>) {
          // Builds a new operand instead of changing the old one, which is held by pointer and
          // const.
          return Selector(
              Selector::Not{std::make_shared<const Selector>(normalize(*node.operand, scratch))},
              selector.span());
        } else {
          return selector;
        }
      },
      selector.node());
}

// Whether `normalize` would give back a selector equal to this one: no chain holds a
// chain of its own kind, chain operands are already in order (a stable sort keeps them),
// `kind` names are sorted and distinct, and the same holds inside. Costs one comparison
// per adjacent pair of operands and copies nothing.
bool is_normal(const Selector& selector, TextScratch& scratch) {
  return std::visit(
      [&](const auto& node) -> bool {
        using T = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<T, Selector::All> || std::is_same_v<T, Selector::Any>) {
          const std::vector<Selector>& operands = node.operands;
          for (std::size_t i = 0; i < operands.size(); ++i) {
            if (std::holds_alternative<T>(operands[i].node()) || !is_normal(operands[i], scratch)) {
              return false;
            }
            // Both operands have passed `is_normal` by now, so their present text is also their
            // normalised text and comparing it is meaningful. Asking whether the later one sorts
            // before the earlier lets equal neighbours pass, in line with `normalize` keeping
            // duplicates.
            if (i > 0 && scratch.before(operands[i], operands[i - 1])) return false;
          }
          return true;
        } else if constexpr (std::is_same_v<T, Selector::Kind>) {
          // True for equal names as well as descending ones, so finding no such pair means the
          // names are strictly ascending. A list a, a is therefore reported as not normal.
          const auto unsorted = [](const std::string& a, const std::string& b) { return !(a < b); };
          const auto& kinds = node.kinds;
          return std::adjacent_find(kinds.begin(), kinds.end(), unsorted) == kinds.end();
        } else if constexpr (std::is_same_v<T, Selector::Not>) {
          return is_normal(*node.operand, scratch);
        } else {
          return true;
        }
      },
      selector.node());
}

}  // namespace

std::string print_ref(const ModelRef& ref) { return to_string(ref); }

// Works on bytes. Quotes, backslashes and control characters are escaped, while other bytes,
// including the rest of UTF-8, are copied unchanged.
std::string quote_string(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '\\':
        out += "\\\\";
        // Continues the outer loop, so a character with a short escape does not reach the numeric
        // escapes below.
        continue;
      case '"':
        out += "\\\"";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      default:
        break;
    }
    if (c < 32 || c == 127) {
      append_code_escape(out, c);
    } else if (c == 0xC2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // U+0080..U+009F, the C1 controls, are two bytes C2 80..C2 9F.
      append_code_escape(out, static_cast<unsigned char>(text[i + 1]));
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

std::string print_quantity(std::string_view number, std::string_view unit) {
  std::string out(number);
  // Must precede the look at the first character, since `front` on an empty view is undefined.
  if (unit.empty()) return out;
  // A percent sign is attached to its number while other units are set apart: "5%" but "5 ms".
  if (unit.front() != '%') out += ' ';
  out += unit;
  return out;
}

std::string print_quantity(const MdlQuantity& quantity) {
  return print_quantity(quantity.number, quantity.unit);
}

// Only strings are quoted; numbers, dates and identifiers print their stored text as it stands.
// Lists recurse, so nested lists print as nested brackets.
std::string print_value(const MdlValue& value) {
  switch (value.kind) {
    case MdlValueKind::String:
      return quote_string(value.text);
    case MdlValueKind::Number:
    case MdlValueKind::Date:
    case MdlValueKind::Ident:
      return value.text;
    case MdlValueKind::Quantity:
      return print_quantity(value.text, value.unit);
    case MdlValueKind::List:
      return "[" + join(value.items, ", ", [](const MdlValue& v) { return print_value(v); }) + "]";
  }
  // Each case above returns, so this is reached only for a kind not listed there, and gives its
  // raw text.
  return value.text;
}

std::string print_attributes(const std::vector<MdlAttribute>& attributes) {
  return join(attributes, " ",
              [](const MdlAttribute& a) { return a.key + "=" + print_value(a.value); });
}

// Starts from `accept` and overrides it for the other two kinds. The target and the attributes
// each bring their own leading blank, so leaving either out leaves no double or trailing blank.
std::string print_exception(const ExceptionDecl& exception) {
  std::string_view kind = "accept";
  if (exception.kind == MdlExceptionKind::Defer) kind = "defer";
  if (exception.kind == MdlExceptionKind::Hotfix) kind = "hotfix";
  std::string out = std::string(kind) + " " + exception.rule.text;
  if (exception.target) out += " on " + print_ref(*exception.target);
  if (!exception.attributes.empty()) out += " " + print_attributes(exception.attributes);
  return out;
}

// With a pack p and an atom a this gives `p::a`, without a pack just `a`.
std::string print_capability_atom(const CapabilityAtom& atom) {
  return atom.pack ? *atom.pack + "::" + atom.atom : atom.atom;
}

// The keyword usually follows from the clause type alone; exceptions, paths, metrics and V-model
// links also look at a field inside the clause.
std::string_view clause_keyword(const MdlClause& clause) {
  return std::visit(
      [](const auto& c) -> std::string_view {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, AliasClause>)
          return "alias";
        else if constexpr (std::is_same_v<T, RenamedFromClause>)
          return "renamed_from";
        else if constexpr (std::is_same_v<T, AttrClause>)
          return "attr";
        else if constexpr (std::is_same_v<T, ExceptionClause>) {
          // Must agree with the choice in `print_exception`, which picks the word for the printed
          // text by itself.
          switch (c.decl.kind) {
            case MdlExceptionKind::Defer:
              return "defer";
            case MdlExceptionKind::Hotfix:
              return "hotfix";
            case MdlExceptionKind::Accept:
              break;
          }
          return "accept";
        } else if constexpr (std::is_same_v<T, KindClause>)
          return "kind";
        else if constexpr (std::is_same_v<T, ClearanceClause>)
          return "clearance";
        else if constexpr (std::is_same_v<T, OwnsClause>)
          return "owns";
        else if constexpr (std::is_same_v<T, SurfaceClause>)
          return "surface";
        else if constexpr (std::is_same_v<T, MayClause>)
          return "may";
        else if constexpr (std::is_same_v<T, ExcusesClause>)
          return "excuses";
        else if constexpr (std::is_same_v<T, LabelClause>)
          return "label";
        else if constexpr (std::is_same_v<T, MetricClause>)
          return keyword_of(c.metric);
        else if constexpr (std::is_same_v<T, FanoutClause>)
          return "fanout";
        else if constexpr (std::is_same_v<T, GrowthClause>)
          return "growth";
        else if constexpr (std::is_same_v<T, TransportClause>)
          return "transport";
        else if constexpr (std::is_same_v<T, ConditionClause>)
          return "condition";
        else if constexpr (std::is_same_v<T, ProducerClause>)
          return "producer";
        else if constexpr (std::is_same_v<T, ConsumerClause>)
          return "consumer";
        else if constexpr (std::is_same_v<T, ContractClause>)
          return "contract";
        else if constexpr (std::is_same_v<T, ShapeClause>)
          return "shape";
        else if constexpr (std::is_same_v<T, VersioningClause>)
          return "versioning";
        else if constexpr (std::is_same_v<T, PathClause>) {
          // Must agree with the words `print_path` writes, since that function does not call this
          // one.
          switch (c.kind) {
            case PathClauseKind::Reach:
              return "reach";
            case PathClauseKind::Bound:
              return "bound";
            case PathClauseKind::NoFlow:
              break;
          }
          return "noflow";
        } else if constexpr (std::is_same_v<T, ProofClause>)
          return "proof";
        else if constexpr (std::is_same_v<T, AssumedClause>)
          return "assumed";
        else if constexpr (std::is_same_v<T, EvidenceClause>)
          return "evidence";
        else if constexpr (std::is_same_v<T, LevelClause>)
          return "level";
        else if constexpr (std::is_same_v<T, RefClause>)
          return "ref";
        else if constexpr (std::is_same_v<T, RunnableClause>)
          return "runnable";
        else if constexpr (std::is_same_v<T, VModelLinkClause>)
          return keyword_of(c.link);
        else if constexpr (std::is_same_v<T, VersionClause>)
          return "version";
        else if constexpr (std::is_same_v<T, DigestClause>)
          return "digest";
        else {
          // The chain ends in an assertion, so a clause type added to the variant without a branch
          // here stops the build instead of being labelled a hole.
          static_assert(std::is_same_v<T, HoleItem>);
          return "hole";
        }
      },
      clause.body);
}

std::string print_clause(const MdlClause& clause) {
  // Copied into a string because the branches below build their text with `+`, which
  // `std::string_view` does not offer in older standards. Branches that share a shape use it to
  // stay common.
  const std::string keyword(clause_keyword(clause));
  return std::visit(
      [&keyword](const auto& c) -> std::string {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, AliasClause> || std::is_same_v<T, RenamedFromClause>) {
          return keyword + " " + c.name.text;
        } else if constexpr (std::is_same_v<T, AttrClause>) {
          std::string out = "attr " + c.key.text;
          if (c.value) out += " = " + print_value(*c.value);
          return out;
        } else if constexpr (std::is_same_v<T, ExceptionClause>) {
          return print_exception(c.decl);
        } else if constexpr (std::is_same_v<T, KindClause>) {
          return keyword + " " + c.kind.text;
        } else if constexpr (std::is_same_v<T, ClearanceClause> || std::is_same_v<T, LabelClause>) {
          return keyword + " " + c.label.text;
        } else if constexpr (std::is_same_v<T, OwnsClause> || std::is_same_v<T, SurfaceClause> ||
                             std::is_same_v<T, ProducerClause> ||
                             std::is_same_v<T, ConsumerClause> || std::is_same_v<T, ShapeClause> ||
                             std::is_same_v<T, RunnableClause>) {
          return keyword + " " + print_selector(c.selector);
        } else if constexpr (std::is_same_v<T, MayClause>) {
          return print_may(c);
        } else if constexpr (std::is_same_v<T, ExcusesClause>) {
          // The blank after the atom is added unconditionally, then trimmed if no attributes
          // follow: "excuses p::a " becomes "excuses p::a".
          return trim_trailing_blanks("excuses " + print_capability_atom(c.atom) + " " +
                                      print_attributes(c.attributes));
        } else if constexpr (std::is_same_v<T, MetricClause> || std::is_same_v<T, GrowthClause>) {
          return keyword + " " + print_quantity(c.quantity);
        } else if constexpr (std::is_same_v<T, FanoutClause>) {
          return "fanout " + c.number.text;
        } else if constexpr (std::is_same_v<T, TransportClause>) {
          return "transport " + join(c.atoms, ", ", [](const CapabilityAtom& a) {
                   return print_capability_atom(a);
                 });
        } else if constexpr (std::is_same_v<T, ConditionClause>) {
          return "condition " + c.condition.text;
        } else if constexpr (std::is_same_v<T, ContractClause>) {
          return "contract " + print_ref(c.contract);
        } else if constexpr (std::is_same_v<T, VersioningClause> ||
                             std::is_same_v<T, AssumedClause>) {
          return keyword + " " + print_attributes(c.attributes);
        } else if constexpr (std::is_same_v<T, PathClause>) {
          return print_path(c);
        } else if constexpr (std::is_same_v<T, ProofClause>) {
          return "proof " + c.level.text;
        } else if constexpr (std::is_same_v<T, EvidenceClause>) {
          if (c.kind == EvidenceKind::Ref) return "evidence ref " + quote_string(c.symref.text);
          return "evidence tests " + (c.tests ? print_selector(*c.tests) : std::string());
        } else if constexpr (std::is_same_v<T, LevelClause>) {
          // The short spelling is replaced on output, so `unit` prints as "level
          // component_unit_test".
          return "level " + std::string(level_text(c.level.text));
        } else if constexpr (std::is_same_v<T, RefClause>) {
          return "ref " + quote_string(c.symref.text);
        } else if constexpr (std::is_same_v<T, VModelLinkClause>) {
          std::string out = keyword + " " + print_ref(c.target);
          if (c.reason) out += " because=" + quote_string(c.reason->text);
          return out;
        } else if constexpr (std::is_same_v<T, VersionClause>) {
          return "version " + quote_string(c.version.text);
        } else if constexpr (std::is_same_v<T, DigestClause>) {
          return "digest " + quote_string(c.digest.text);
        } else {
          // As in `clause_keyword`, a new clause type must get its own branch before this
          // compiles.
          static_assert(std::is_same_v<T, HoleItem>);
          return "/* hole: " + c.message + " */";
        }
      },
      clause.body);
}

std::string print_selector(const MdlSelector& selector) {
  if (const Selector* parsed = selector.selector()) {
    // The check copies no selector, so one already in normal form is printed without building a
    // second tree.
    if (is_normal_selector(*parsed)) return selector_text(*parsed);
    return selector_text(normalize_selector(*parsed));
  }
  // With no parsed selector the source text is used: whitespace at both ends goes, everything
  // inside stays as written.
  std::string_view text = selector.text;
  while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
  return std::string(text);
}

Selector normalize_selector(const Selector& selector) {
  // The scratch buffers live for one call and are shared by all comparisons in the recursion.
  TextScratch scratch;
  return normalize(selector, scratch);
}

bool is_normal_selector(const Selector& selector) {
  TextScratch scratch;
  return is_normal(selector, scratch);
}

std::string selector_text(const Selector& selector) { return selector.fmt(); }

// Appends to `out` without clearing it. Order and duplicates of the names are kept, and each node
// gets the same origin.
void fold_ident_list(const std::vector<std::string>& idents, const tolv::ir::Origin& origin,
                     std::vector<tolv::ir::NodeSpec>& out) {
  for (const std::string& ident : idents) {
    out.emplace_back(tolv::ir::NodeKind::lit("ident", ident), origin);
  }
}

// Compares each finding with the last one kept, so only neighbouring duplicates merge; callers
// that want all of them gone must first bring equal ones together. Two findings are the same if
// rule, span and message match, whatever their severity.
void dedup_mdl_findings(std::vector<tolv::rules::Finding>& findings) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < findings.size(); ++i) {
    tolv::rules::Finding& next = findings[i];
    if (kept > 0) {
      tolv::rules::Finding& last = findings[kept - 1];
      if (last.rule == next.rule && last.span == next.span && last.message == next.message) {
        // The finding with the greater severity replaces the kept one entirely; on a tie the
        // earlier one stays. For A at severity 1, A at severity 2, then B, the result is A at 2
        // and B.
        if (next.severity > last.severity) last = std::move(next);
        continue;
      }
    }
    // While nothing has been dropped, `kept` equals `i` and the test avoids moving an element onto
    // itself.
    if (kept != i) findings[kept] = std::move(next);
    ++kept;
  }
  // Cuts off the tail, whose elements were moved forward or merged into an earlier finding.
  findings.erase(findings.begin() + static_cast<std::ptrdiff_t>(kept), findings.end());
}

}  // namespace quorvel::model
