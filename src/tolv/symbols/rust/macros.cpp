// Macro invocations: the token term, the re-parse of standard macros' arguments, the
// walk of the re-parsed arguments for calls, and the token scan.
#include "tolv/symbols/rust/macros.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <string>

#include "tolv/languages/reparse.hpp"
#include "tolv/log/event.hpp"
#include "tolv/log/utf8.hpp"

namespace tolv::symbols::rust {

// What the re-parses of one walk context share: the parser, the byte budget they draw on together,
// and the position of the innermost open re-parse. reparse_arguments saves and restores the
// position around each walk, because a macro inside re-parsed arguments comes back to the same
// state.
struct MacroState {
  languages::Reparser parser{languages::LanguageId::Rust};
  std::uint64_t reparsed_bytes = 0;
  // Re-parse walks open now.
  std::size_t nesting = 0;
  // The nodes being walked lie in the file at their offset plus `delta`, on their row
  // plus `row_offset`.
  std::uint64_t delta = 0;
  std::uint64_t row_offset = 0;
};

namespace {

// The switch applies only to walks on the thread that set it.
thread_local bool full_length_reparse = false;

// Macros whose arguments are read as expressions. `matches` and `vec` need rewriting first; the
// rest are parsed as the arguments of a plain call.
constexpr std::array<std::string_view, 26> kStandardMacros = {
    "dbg",         "vec",          "todo",          "info",        "warn",
    "print",       "write",        "panic",         "debug",       "error",
    "trace",       "assert",       "format",        "eprint",      "println",
    "writeln",     "matches",      "eprintln",      "assert_eq",   "assert_ne",
    "format_args", "unreachable",  "debug_assert",  "unimplemented",
    "debug_assert_eq", "debug_assert_ne"};

MacroState& state_of(RustWalkCtx& ctx) {
  // Created on first use, so a context without standard macros builds no parser.
  if (!ctx.macros) ctx.macros = std::make_shared<MacroState>();
  return *ctx.macros;
}

// The 1-based line in the file of the node's first byte.
std::uint32_t file_line(const RustWalkCtx& ctx, TSNode node) {
  const std::uint64_t base = ctx.macros ? ctx.macros->row_offset : 0;
  const std::uint64_t line = std::uint64_t{ts_node_start_point(node).row} + base + 1;
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(line, std::numeric_limits<std::uint32_t>::max()));
}

// The length test rules out a node of the right type that covers no text, such as a token the
// parser inserted.
bool is_token(TSNode node, std::string_view text) {
  return ts_node_child_count(node) == 0 && ts_node_type(node) == text &&
         ts_node_end_byte(node) - ts_node_start_byte(node) == text.size();
}

// The qualifier candidate of a call candidate at `i` preceded by "::".
std::optional<std::size_t> qualifier_index(const std::vector<TSNode>& kids, std::size_t i) {
  // The caller has checked that the token before `i` is "::". In `a::b(` with `b` at 2 the
  // candidate is 0; a leading `::b(` has none.
  if (i < 2) return std::nullopt;
  if (!is_token(kids[i - 2], ">")) return i - 2;
  // The `<` that opens the generic arguments before the "::".
  std::int64_t open = 0;
  std::size_t k = i - 2;
  // Walks back over generic arguments until the brackets balance. In `Vec::<u8>::new(`, `new` is
  // at 6, the `>` at 4 opens the count, the `<` at 2 closes it, and the "::" at 1 leads to `Vec`
  // at 0. The step limit keeps long token runs from being searched again for each candidate.
  for (std::size_t steps = 0; steps < kMaxQualifierLookback; ++steps, --k) {
    if (is_token(kids[k], ">")) ++open;
    if (is_token(kids[k], "<")) --open;
    if (open == 0) {
      if (k < 2 || !node_is(kids[k - 1], "::")) return std::nullopt;
      return k - 2;
    }
    // `k` is unsigned, so the loop must end before it is lowered past 0.
    if (k == 0) break;
  }
  return std::nullopt;
}

void scan_candidate(RustWalkCtx& ctx, const std::vector<TSNode>& kids, std::size_t i,
                    std::uint64_t slot) {
  const std::string name(ctx.text(kids[i]));
  // A capitalised name before "(" is taken for a tuple struct or variant being built, not a call.
  if (starts_upper(name)) return;
  bool method = false;
  std::optional<std::string> qualifier;
  if (i > 0 && is_token(kids[i - 1], ".")) {
    method = true;
  } else if (i > 0 && is_token(kids[i - 1], "::")) {
    // The index is only a candidate: if that token is not an identifier, the call is recorded
    // without a qualifier.
    if (auto q = qualifier_index(kids, i); q && node_is(kids[*q], "identifier"))
      qualifier = std::string(ctx.text(kids[*q]));
  }
  std::string shown = qualifier ? *qualifier + "::" + name : method ? "." + name : name;
  RustCallRecord r;
  r.name = name;
  r.display = call_display(shown);
  r.qualifier = std::move(qualifier);
  // The tokens show that there is a receiver but not its type, so a default type marks the call as
  // a method call.
  if (method) r.receiver = LocalType();
  r.caller_slot = slot;
  r.line = file_line(ctx, kids[i]);
  r.kind = method ? kRecordMethod : kRecordCall;
  r.in_macro = true;
  ctx.call_records.push_back(std::move(r));
}

// Every `name(` inside the invocation's token trees, outer trees first, then the nested
// ones, the last first.
void token_scan(RustWalkCtx& ctx, TSNode node, std::uint64_t slot) {
  // Starts at the invocation itself. The macro's own name is not taken for a call, because a `!`
  // stands between it and the token tree.
  std::vector<TSNode> stack{node};
  while (!stack.empty()) {
    const TSNode top = stack.back();
    stack.pop_back();
    const std::vector<TSNode> kids = node_children(top);
    for (std::size_t i = 0; i < kids.size(); ++i) {
      // Only a tree opening with "(" makes a call; `name[` and `name{` do not.
      if (node_is(kids[i], "identifier") && i + 1 < kids.size() &&
          node_is(kids[i + 1], "token_tree") && ctx.text(kids[i + 1]).starts_with("(")) {
        scan_candidate(ctx, kids, i, slot);
      }
      // Argument lists are pushed too, so `f(g(x))` yields `f` and then `g`.
      if (node_is(kids[i], "token_tree")) stack.push_back(kids[i]);
    }
  }
}

bool named_in_scope(const RustWalkCtx& ctx, const std::string& name) {
  // A bare name that matches a local binding or local item refers to that and not to a function
  // outside the body.
  return find_local(ctx, name) != nullptr || is_local_item(ctx, name);
}

// One step of the walk of re-parsed arguments.
struct Step {
  // Steps other than Visit change the scope. Keeping them on the same stack as the visits makes a
  // name appear and vanish at the right point between two nodes.
  enum class Op : std::uint8_t { Visit, Restore, Let, For, Arms, Arm, Parameters };
  Op op = Op::Visit;
  TSNode node{};
  ScopeMark mark{};
  // Visit of an "arguments" node: its call. Visit of a closure, Parameters: the call the
  // closure is handed to.
  TSNode call{};
  std::optional<ClosureSite> site;
  // One value shared by the arms of a match, so it is not copied for each arm.
  std::shared_ptr<const std::optional<LocalType>> scrutinee;
  // Visit of a call's "arguments" node: the call's record, whose arity it counts.
  std::size_t record = kNoRecord;
  static constexpr std::size_t kNoRecord = static_cast<std::size_t>(-1);
};

// Walks re-parsed code with an explicit stack, appending call records to the context and keeping
// its scope state in step. The last step pushed runs first, so each construct pushes its parts in
// reverse, beginning with the Restore that must run at its end.
class MacroCodeWalk {
 public:
  MacroCodeWalk(RustWalkCtx& ctx, std::uint64_t slot, std::string_view name)
      : ctx_(ctx), slot_(slot), name_(name) {}

  void run(TSNode root) {
    visit(root);
    while (!steps_.empty()) {
      // Moved out before it runs, because handling a step pushes more and may reallocate the
      // stack.
      Step s = std::move(steps_.back());
      steps_.pop_back();
      switch (s.op) {
        case Step::Op::Visit:
          visit(s.node, s.call, s.site, s.record);
          break;
        case Step::Op::Restore:
          restore_scope(ctx_, s.mark);
          break;
        case Step::Op::Let:
          declare_let(s.node);
          break;
        case Step::Op::For:
          bind_for(s.node);
          break;
        case Step::Op::Arms:
          open_arms(s.node);
          break;
        case Step::Op::Arm:
          // The pointer is set for each Arm step by open_arms, so it is not tested here.
          open_arm(s.node, *s.scrutinee);
          break;
        case Step::Op::Parameters:
          bind_closure_parameters(ctx_, s.node, s.site);
          break;
      }
    }
  }

 private:
  void push(Step::Op op, TSNode node) {
    Step s;
    s.op = op;
    s.node = node;
    steps_.push_back(std::move(s));
  }
  void push_restore(ScopeMark mark) {
    Step s;
    s.op = Step::Op::Restore;
    s.mark = mark;
    steps_.push_back(std::move(s));
  }
  // Children are pushed last first, so they are taken in source order.
  void push_children(const std::vector<TSNode>& kids, TSNode except = {}) {
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
      if (!ts_node_is_null(except) && ts_node_eq(*it, except)) continue;
      push(Step::Op::Visit, *it);
    }
  }

  void visit(TSNode node, TSNode call = {}, const std::optional<ClosureSite>& site = {},
             std::size_t record = Step::kNoRecord) {
    const char* kind = ts_node_type(node);
    auto is = [kind](const char* k) { return std::strcmp(kind, k) == 0; };
    if (ts_node_child_count(node) == 0) return;
    const std::vector<TSNode> kids = node_children(node);
    // Done on reaching the argument list, where its children are at hand. `f()` still arrives here
    // through its parentheses and gets 0.
    if (record != Step::kNoRecord) ctx_.call_records[record].arity = count_named_non_comments(kids);
    if (is("block")) {
      // Pushed before the children, so it runs after the last of them.
      push_restore(mark_scope(ctx_));
      push_children(kids);
    } else if (is("if_expression") || is("while_expression")) {
      const ScopeMark mark = mark_scope(ctx_);
      const TSNode alternative = child_field(node, "alternative");
      push_restore(mark);
      for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
        push(Step::Op::Visit, *it);
        // This second restore runs just before the alternative. Names bound by `if let` are thus
        // visible in the condition and the first block but not in the `else`.
        if (!ts_node_is_null(alternative) && ts_node_eq(*it, alternative)) push_restore(mark);
      }
    } else if (is("let_declaration") || is("let_condition")) {
      // Declared after the other children are visited, so in `let x = f(x)` the argument still
      // means the outer `x`. The names of a `let` condition last until the restore of the
      // enclosing `if` or `while`.
      push(Step::Op::Let, node);
      push_children(kids, child_field(node, "pattern"));
    } else if (is("for_expression")) {
      // The iterated value is visited before the pattern's names exist; bind_for pushes the body
      // only once they are declared.
      push(Step::Op::For, node);
      const TSNode value = child_field(node, "value");
      if (!ts_node_is_null(value)) push(Step::Op::Visit, value);
    } else if (is("match_expression")) {
      // The matched value is visited first, outside the scope of the arms.
      push(Step::Op::Arms, node);
      const TSNode value = child_field(node, "value");
      if (!ts_node_is_null(value)) push(Step::Op::Visit, value);
    } else if (is("closure_expression")) {
      push_restore(mark_scope(ctx_));
      for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
        const bool parameters = node_is(*it, "closure_parameters");
        // Parameters are bound at their place in source order, before the closure body is visited.
        push(parameters ? Step::Op::Parameters : Step::Op::Visit, *it);
        if (parameters) steps_.back().site = site;
      }
    } else if (is("macro_invocation")) {
      // The nested invocation gets a re-parse or token scan of its own, which can enter this class
      // again; kMaxMacroNesting limits that depth.
      scan_macro_arguments(ctx_, node, slot_);
    } else if (is("call_expression")) {
      const TSNode args = child_field(node, "arguments");
      // Recorded before the parts are visited, so in `a(b())` the record of `a` comes before that
      // of `b`.
      const std::size_t record = record_call(node, args);
      for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
        push(Step::Op::Visit, *it);
        if (!ts_node_is_null(args) && ts_node_eq(*it, args)) {
          steps_.back().call = node;
          steps_.back().record = record;
        }
      }
    } else if (is("arguments") && !ts_node_is_null(call)) {
      // A closure argument is handed to the call at its position among the arguments.
      std::vector<std::optional<ClosureSite>> sites(kids.size());
      std::size_t position = 0;
      for (std::size_t i = 0; i < kids.size(); ++i) {
        // The position is taken before counting the closure itself and so starts at 0. In `f(1,
        // |x| x)` the closure is at 1; the comma is unnamed and not counted.
        if (node_is(kids[i], "closure_expression")) sites[i] = ClosureSite{kids[i], call, position};
        if (ts_node_is_named(kids[i]) && !is_comment_node(kids[i])) ++position;
      }
      for (std::size_t i = kids.size(); i-- > 0;) {
        push(Step::Op::Visit, kids[i]);
        steps_.back().site = std::move(sites[i]);
      }
    } else {
      push_children(kids);
    }
  }

  // Appends the call's record and gives its index; its arity is counted when the
  // arguments are visited (none: 0).
  std::size_t record_call(TSNode call, TSNode args) {
    const TSNode function = child_field(call, "function");
    if (ts_node_is_null(function)) return Step::kNoRecord;
    CalleeInfo info = analyze_callee(ctx_, function);
    // Building a value is not a call, so there is no record, but the arguments are still visited.
    if (info.is_construct) return Step::kNoRecord;
    RustCallRecord r;
    r.arity = 0;
    // Worked out before `info.name` is moved. A call through a local closure keeps its record and
    // display text but has no name, so it cannot be taken for a function of that name. Methods and
    // paths are not hidden by a local.
    const bool shadowed =
        !info.is_method && info.path_segments.empty() && named_in_scope(ctx_, info.name);
    if (!shadowed) r.name = std::move(info.name);
    r.path_segments = std::move(info.path_segments);
    r.bounds = std::move(info.bounds);
    r.display = bounded_call_display(ctx_.text(function));
    r.qualifier = std::move(info.qualifier);
    r.enclosing_macro = std::string(name_);
    r.receiver = std::move(info.receiver);
    r.caller_slot = slot_;
    r.line = file_line(ctx_, call);
    r.kind = info.is_method ? kRecordMethod : kRecordCall;
    r.in_macro = true;
    r.generic_qualifier = info.generic_qualifier;
    ctx_.call_records.push_back(std::move(r));
    // An index and not a pointer, because records appended for nested calls may reallocate the
    // vector.
    return ts_node_is_null(args) ? Step::kNoRecord : ctx_.call_records.size() - 1;
  }

  // The names of a pattern, typed by `type`; they stay until the enclosing scope ends.
  void declare(TSNode pattern, const std::optional<LocalType>& type) {
    const PatternBindings bound = pattern_bindings(ctx_, pattern);
    declare_pattern_locals(ctx_, pattern, bound.names, type);
  }

  void declare_let(TSNode node) {
    const TSNode pattern = child_field(node, "pattern");
    if (ts_node_is_null(pattern)) return;
    std::optional<LocalType> type;
    const TSNode written = child_field(node, "type");
    // A written type wins; the initialiser is asked only when the annotation gives no type. Both
    // are worked out before the names are declared, so the initialiser is typed in the scope
    // outside them.
    if (!ts_node_is_null(written)) type = declared_local_type(ctx_, written);
    const TSNode value = child_field(node, "value");
    if (!type && !ts_node_is_null(value)) type = known_expr_type(ctx_, value);
    declare(pattern, type);
  }

  void bind_for(TSNode node) {
    const ScopeMark mark = mark_scope(ctx_);
    const TSNode pattern = child_field(node, "pattern");
    if (!ts_node_is_null(pattern)) {
      std::optional<LocalType> element;
      const TSNode value = child_field(node, "value");
      if (!ts_node_is_null(value)) {
        // The pattern matches one item of the iterated value, not the value itself.
        if (auto t = known_expr_type(ctx_, value)) element = LocalType::item(std::move(*t));
      }
      declare(pattern, element);
    }
    // Pushed after declaring but with the earlier mark, and below the body, so the names go once
    // the body is done.
    push_restore(mark);
    const TSNode body = child_field(node, "body");
    if (!ts_node_is_null(body)) push(Step::Op::Visit, body);
  }

  void open_arms(TSNode node) {
    std::optional<LocalType> scrutinee;
    const TSNode value = child_field(node, "value");
    // Typed once, before any arm has added names that could shadow those in the value.
    if (!ts_node_is_null(value)) scrutinee = known_expr_type(ctx_, value);
    const TSNode body = child_field(node, "body");
    if (ts_node_is_null(body)) return;
    auto shared = std::make_shared<const std::optional<LocalType>>(std::move(scrutinee));
    const std::vector<TSNode> arms = node_children(body);
    for (auto it = arms.rbegin(); it != arms.rend(); ++it) {
      push(Step::Op::Arm, *it);
      steps_.back().scrutinee = shared;
    }
  }

  void open_arm(TSNode arm, const std::optional<LocalType>& scrutinee) {
    push_restore(mark_scope(ctx_));
    // The body's braces and comments arrive here as well; they bind nothing and fall through with
    // no effect.
    if (node_is(arm, "match_arm")) bind_match_arm(ctx_, arm, scrutinee);
    push_children(node_children(arm));
  }

  RustWalkCtx& ctx_;
  std::uint64_t slot_;
  std::string_view name_;
  std::vector<Step> steps_;
};

// The invocation's first token tree and that tree's children, when the caller has them.
struct KnownTokens {
  // Lets walk_macro_invocation hand over what it has already read, so the tree is not listed
  // twice.
  TSNode tree{};
  std::vector<TSNode> children;
};

// Re-parses the arguments of a standard macro and walks them. False when the token scan
// must take over.
bool reparse_arguments(RustWalkCtx& ctx, TSNode node, std::uint64_t slot,
                       const KnownTokens* known) {
  const TSNode m = child_field(node, "macro");
  if (ts_node_is_null(m)) return false;
  // Only the last piece counts, so `std::println` is treated as `println`.
  const std::string name(last_path_piece(ctx.text(m)));
  if (!is_standard_macro(name)) return false;
  TSNode tt{};
  if (known != nullptr) {
    tt = known->tree;
  } else {
    for (TSNode c : node_children(node)) {
      if (node_is(c, "token_tree")) {
        tt = c;
        break;
      }
    }
  }
  if (ts_node_is_null(tt)) return false;
  MacroState& st = state_of(ctx);
  const std::string_view file = ctx.ctx.source();
  // Inside another re-parse, node offsets refer to that text; adding `delta` turns them into file
  // offsets.
  const std::uint64_t start = ts_node_start_byte(tt) + st.delta;
  const std::uint64_t end = ts_node_end_byte(tt) + st.delta;
  const bool matches = name == "matches";
  // The wrapper's length: the token tree sits at this offset of the re-parsed text.
  const std::uint64_t wrapper = matches ? 13 : 8;
  // There must be room before the tree for the wrapper, or `start - wrapper` would wrap below
  // zero, and the tree must hold at least its two delimiters.
  if (start < wrapper || end < start + 2 || end > file.size()) return false;
  if (st.nesting >= kMaxMacroNesting) return false;

  // The rewriting below replaces characters one for one, so offsets in the text still map to the
  // file. `println!("{}", x)` becomes `fn g(){f("{}", x);}`.
  std::string text(matches ? "fn g(){ match" : "fn g(){f");
  text.append(file.substr(start, end - start));
  std::vector<TSNode> own_tokens;
  if (known == nullptr) own_tokens = node_children(tt);
  const std::vector<TSNode>& tokens = known != nullptr ? known->children : own_tokens;
  auto index_of = [&](TSNode n) { return wrapper + (ts_node_start_byte(n) - ts_node_start_byte(tt)); };
  if (matches) {
    // The first comma parts the value from the pattern: `matches!(v, Some(1))` becomes `fn g(){
    // match v{ Some(1) =>0};}`. Without a comma there is nothing to match on.
    const auto comma = find_top_level_token(tokens, ",");
    if (!comma) return false;
    text[wrapper] = ' ';
    text[index_of(*comma)] = '{';
    text.back() = ' ';
  } else {
    // Any delimiter becomes a parenthesis, so `vec![a; n]` is read as the call `f(a, n)`.
    text[wrapper] = '(';
    text.back() = ')';
    if (name == "vec") {
      if (const auto semi = find_top_level_token(tokens, ";")) text[index_of(*semi)] = ',';
    }
  }
  // Field sigils (`?x`, `%x`) after "(", "," or "=" are blanked; a try operator stays.
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  std::size_t last_other = wrapper;
  while (last_other > 0 && blank(text[last_other])) --last_other;
  for (std::size_t i = wrapper + 1; i + 1 < text.size(); ++i) {
    const char c = text[i];
    // Decided by the last character that is not blank. In `id = ?x` that is `=`, so the sigil
    // goes; in `x?` or `a % b` it is part of an operand, so the operator stays.
    if ((c == '?' || c == '%') &&
        (text[last_other] == '(' || text[last_other] == ',' || text[last_other] == '=')) {
      text[i] = ' ';
    }
    if (!blank(text[i])) last_other = i;
  }
  const std::string_view suffix = matches ? "=>0};}" : ";}";
  text += suffix;
  // The bounds of a parse of the file up to the token tree's end.
  if (end + suffix.size() > languages::ParseOptions{}.max_bytes) return false;
  if (!log::is_valid_utf8(text)) return false;

  const bool full = full_length_reparse;
  // The tree starts at `wrapper` in the text and at `start` in the file. With 8 and 100, `delta`
  // is 92, and a node at 10 in the text lies at 102 in the file.
  std::uint64_t delta = start - wrapper;
  std::uint64_t row_offset = std::uint64_t{ts_node_start_point(tt).row} + st.row_offset;
  if (full) {
    // The file up to the token tree, blanked but for its line feeds, under the wrapper.
    std::string padded(file.substr(0, start - (wrapper - 7)));
    for (char& c : padded) {
      if (c != '\n') c = ' ';
    }
    // Line feeds in the first 7 bytes are about to be overwritten by the wrapper, so their rows
    // must be added back.
    row_offset = static_cast<std::uint64_t>(
        std::count(padded.begin(), padded.begin() + 7, '\n'));
    padded.replace(0, 7, "fn g(){");
    padded.append(text, 7);
    text = std::move(padded);
    delta = 0;
  } else {
    // Nested macros are parsed again at each level, so the total is limited in proportion to the
    // file. Failed parses count too; past the limit the token scan takes over.
    const std::uint64_t bound = kReparseBytesPerFileByte * file.size() + kReparseBytesSlack;
    if (st.reparsed_bytes + text.size() > bound) return false;
    st.reparsed_bytes += text.size();
  }
  auto parsed = st.parser.parse(text, kReparseChecksSlack + kReparseChecksPerByte * text.size(),
                                !full);
  using Outcome = languages::Reparser::Outcome;
  if (parsed.outcome == Outcome::Errors) {
    TOLV_TRACE(kTarget, "macro arguments are not plain expressions", {"path", ctx.path},
               {"macro_name", name});
    return false;
  }
  if (parsed.outcome != Outcome::Clean) return false;

  const TSNode root = ts_tree_root_node(parsed.tree.get());
  // Where the token tree starts in the parsed text: `wrapper`, or `start` for the full-length
  // text.
  const std::uint64_t at = start - delta;
  std::optional<TSNode> arguments;
  if (matches) {
    arguments = find_node_at(root, "match_expression", static_cast<std::uint32_t>(at - 5));
  } else if (auto call = find_node_at(root, "call_expression", static_cast<std::uint32_t>(at - 1))) {
    const TSNode args = child_field(*call, "arguments");
    // Only the argument list is walked, so the made-up call to `f` leaves no record.
    if (!ts_node_is_null(args)) arguments = args;
  }
  if (!arguments) return false;

  const std::uint64_t saved_delta = st.delta;
  const std::uint64_t saved_rows = st.row_offset;
  const std::string_view saved_source = ctx.text_source;
  st.delta = delta;
  st.row_offset = row_offset;
  // Node text is read from the file and not from the rewritten copy. The view starts at `delta`,
  // so offsets of the new tree fit it unchanged.
  ctx.text_source = file.substr(delta);
  ++st.nesting;
  // The inferences memoised for this tree's nodes must not outlive it: a later tree may
  // reuse their addresses, so the walk runs in a scope state of its own.
  const ScopeMark mark = mark_scope(ctx);
  ctx.touch_scope();
  // The tree is owned by `parsed`, so the walk has to finish before this function returns.
  MacroCodeWalk(ctx, slot, name).run(*arguments);
  restore_scope(ctx, mark);
  --st.nesting;
  ctx.text_source = saved_source;
  st.delta = saved_delta;
  st.row_offset = saved_rows;
  TOLV_TRACE(kTarget, "std macro arguments scanned as expressions", {"path", ctx.path},
             {"macro_name", name});
  return true;
}

}  // namespace

bool is_standard_macro(std::string_view name) {
  return std::find(kStandardMacros.begin(), kStandardMacros.end(), name) != kStandardMacros.end();
}

// Stays in force on the calling thread until it is set again.
void set_full_length_macro_reparse(bool on) { full_length_reparse = on; }

std::optional<TSNode> find_top_level_token(const std::vector<TSNode>& children,
                                           std::string_view text) {
  for (TSNode c : children) {
    // Looks at direct children only. A comma within inner brackets belongs to a nested token tree
    // and is not found.
    if (ts_node_type(c) == text && ts_node_child_count(c) == 0) return c;
  }
  return std::nullopt;
}

std::optional<TSNode> find_node_at(TSNode root, const char* kind, std::uint32_t start) {
  const bool call = std::strcmp(kind, "call_expression") == 0;
  std::vector<TSNode> stack{root};
  while (!stack.empty()) {
    const TSNode n = stack.back();
    stack.pop_back();
    if (node_is(n, kind)) {
      // A call is identified by where its function starts; other kinds by their own start.
      const TSNode at = call ? child_field(n, "function") : n;
      if (!ts_node_is_null(at) && ts_node_start_byte(at) == start) return n;
    }
    // A node found lies within every node above it, so only nodes holding byte `start`
    // (or empty at it) can lead to one.
    for (TSNode c : node_children(n)) {
      if (ts_node_start_byte(c) <= start && start <= ts_node_end_byte(c)) stack.push_back(c);
    }
  }
  return std::nullopt;
}

void scan_macro_arguments(RustWalkCtx& ctx, TSNode node, std::uint64_t slot) {
  // reparse_arguments returns false only before its walk begins, so no call is recorded by both
  // ways.
  if (!reparse_arguments(ctx, node, slot, nullptr)) token_scan(ctx, node, slot);
}

Added walk_macro_invocation(RustWalkCtx& ctx, TSNode node) {
  // The tokens in source order, comments left out; an error or a missing token is a
  // hole in their place.
  std::vector<ir::NodeId> tokens;
  // The first token tree's children, kept for the re-parse.
  KnownTokens known;
  bool root = true;
  {
    // The nodes still to visit lie on the scratch stack above `base`, the next on top.
    std::vector<TSNode>& stack = ctx.scratch;
    // The scratch stack is shared, so entries below `base` belong to callers. The guard cuts it
    // back on the early error returns as well.
    const std::size_t base = stack.size();
    struct Restore {
      std::vector<TSNode>& stack;
      std::size_t base;
      ~Restore() { stack.resize(base); }
    } restore{stack, base};
    stack.push_back(node);
    while (stack.size() > base) {
      const TSNode n = stack.back();
      stack.pop_back();
      if (is_comment_node(n)) continue;
      // The content of an error node is not descended into; one hole stands for all of it.
      if (ts_node_is_error(n) || ts_node_is_missing(n)) {
        auto hole = hole_term(ctx, n);
        if (!hole) return hole;
        tokens.push_back(*hole);
        continue;
      }
      if (ts_node_child_count(n) == 0) {
        auto lit = push_lit_term(ctx.ctx, ts_node_type(n), ctx.text(n), n);
        if (!lit) return lit;
        tokens.push_back(*lit);
        continue;
      }
      const std::size_t first = stack.size();
      ctx.reader.append(n, stack);
      // Taken after the append, which may reallocate, and used only until the next push.
      const auto kids_begin = stack.begin() + static_cast<std::ptrdiff_t>(first);
      // The first node expanded is the invocation itself, and its first token tree is the one that
      // holds the arguments.
      if (root) {
        root = false;
        for (auto it = kids_begin; it != stack.end(); ++it) {
          if (node_is(*it, "token_tree")) {
            known.tree = *it;
            break;
          }
        }
      } else if (!ts_node_is_null(known.tree) && ts_node_eq(n, known.tree)) {
        // Copied before the reversal below, because the re-parse looks for the first comma or
        // semicolon in source order.
        known.children.assign(kids_begin, stack.end());
      }
      // The first child has to end on top, so that it is taken next.
      std::reverse(kids_begin, stack.end());
    }
  }
  auto group = push_term(ctx.ctx, ir::NodeKind::group(ir::GroupOrder()), node, std::move(tokens));
  if (!group) return group;
  // Calls are credited to the innermost body owner. An invocation outside a body still yields its
  // term, but its arguments are not searched for calls.
  if (!ctx.body_owner_slots.empty()) {
    const std::uint64_t slot = ctx.body_owner_slots.back();
    if (!reparse_arguments(ctx, node, slot, &known)) token_scan(ctx, node, slot);
  }
  return push_term(ctx.ctx, ir::NodeKind::phase("macro"), node, {*group});
}

}  // namespace tolv::symbols::rust
