#include "tolv/ir/print.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "tolv/log/event.hpp"
#include "tolv/walk/utf8.hpp"

namespace tolv::ir {

// What the body print records for `facet_digest`: spans, contract edits and left-out
// documentation, written into a `BodyTexts`.
class BodyTextsRecorder {
 public:
  BodyTextsRecorder(BodyTexts& texts, std::uint32_t node_count) : t_(texts) {
    t_.span_of_.assign(node_count, BodyTexts::kNoSpan);
  }
  void open(NodeId node) {
    t_.span_of_[node.index] = static_cast<std::uint32_t>(t_.spans_.size());
    const std::size_t at = t_.text_.size();
    t_.spans_.push_back({{at, at}, docs_dropped_});
  }
  void close(NodeId node) {
    BodyTexts::Span& s = t_.spans_[t_.span_of_[node.index]];
    s.range.second = t_.text_.size();
    s.docs_dropped = docs_dropped_ - s.docs_dropped;
  }
  void edit(std::size_t begin, std::size_t end, bool free_name) {
    t_.edits_.push_back({begin, end, free_name});
  }
  void doc_dropped() { ++docs_dropped_; }

 private:
  BodyTexts& t_;
  std::uint32_t docs_dropped_ = 0;
};

namespace {

constexpr const char* kTarget = "tolv_ir::print";
constexpr int kScheme = 2;
// While digesting, printed text is handed to the hasher in chunks of about this size.
constexpr std::size_t kDigestChunk = std::size_t{1} << 16;

struct Switches {
  bool keep_comments;
  bool anonymise_free_names;
  bool drop_doc_attrs;
};

Switches switches_for(Facet facet) {
  switch (facet) {
    case Facet::Sig:
    case Facet::Body: return {false, false, true};
    case Facet::Doc:
    case Facet::Attr: return {false, false, false};
    case Facet::Contract: return {false, true, true};
  }
  return {false, false, false};
}

constexpr char kHex[] = "0123456789abcdef";

void put_code_point(std::string& out, std::uint32_t cp) {
  out += "\\u{";
  char digits[8];
  int n = 0;
  do {
    digits[n++] = kHex[cp & 0xF];
    cp >>= 4;
  } while (cp != 0);
  while (n > 0) out += digits[--n];
  out += '}';
}

// Bytes that print as themselves inside a quoted text: printable ASCII but quote and
// backslash.
constexpr auto kPlainBytes = [] {
  std::array<bool, 256> t{};
  for (int c = 32; c <= 126; ++c) t[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
  return t;
}();

bool is_plain(unsigned char c) { return kPlainBytes[c]; }

// A double-quoted text: line feed, quote and backslash escaped by a backslash; every
// other character outside printable ASCII as \u{hex}.
void put_quoted(std::string& out, std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && is_plain(static_cast<unsigned char>(s[i]))) ++i;
  out += '"';
  if (i == s.size()) {
    // The common case, nothing to escape.
    out.append(s.data(), s.size());
    out += '"';
    return;
  }
  out.append(s.data(), i);
  while (i < s.size()) {
    std::size_t run = i;
    while (run < s.size() && is_plain(static_cast<unsigned char>(s[run]))) ++run;
    out.append(s.data() + i, run - i);
    i = run;
    if (i == s.size()) break;
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '\n') {
      out += "\\n";
      ++i;
    } else if (c == '"') {
      out += "\\\"";
      ++i;
    } else if (c == '\\') {
      out += "\\\\";
      ++i;
    } else if (c < 0x80) {
      put_code_point(out, c);
      ++i;
    } else {
      // An ill-formed byte prints as U+FFFD.
      const auto d = walk::utf8::decode(s, i);
      put_code_point(out, d.valid ? static_cast<std::uint32_t>(d.cp) : 0xFFFDu);
      i += d.len;
    }
  }
  out += '"';
}

// b"...": quote and backslash escaped, other bytes outside printable ASCII as \xhh.
void put_byte_string(std::string& out, std::string_view bytes) {
  out += "b\"";
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"') {
      out += "\\\"";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c < 32 || c > 126) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += ch;
    }
  }
  out += '"';
}

// Writes an attribute value without recursion: Bool, Int, quoted Str, [a b], {k=v k=v}.
void put_attr_value(std::string& out, const AttrValue& value) {
  // Most values are scalars, which need no work stack.
  switch (value.kind()) {
    case AttrValue::Kind::Bool:
      out += value.as_bool() ? "true" : "false";
      return;
    case AttrValue::Kind::Int:
      out += std::to_string(value.as_int());
      return;
    case AttrValue::Kind::Str:
      put_quoted(out, value.as_str());
      return;
    case AttrValue::Kind::List:
    case AttrValue::Kind::Map:
      break;
  }
  struct Tok {
    const AttrValue* value;
    const std::string* key;
    bool blank;
    char close;
  };
  std::vector<Tok> stack;
  stack.push_back({&value, nullptr, false, 0});
  while (!stack.empty()) {
    const Tok t = stack.back();
    stack.pop_back();
    if (t.close != 0) {
      out += t.close;
      continue;
    }
    if (t.blank) out += ' ';
    if (t.key != nullptr) {
      out += *t.key;
      out += '=';
    }
    const AttrValue& v = *t.value;
    switch (v.kind()) {
      case AttrValue::Kind::Bool: out += v.as_bool() ? "true" : "false"; break;
      case AttrValue::Kind::Int: out += std::to_string(v.as_int()); break;
      case AttrValue::Kind::Str: put_quoted(out, v.as_str()); break;
      case AttrValue::Kind::List: {
        out += '[';
        stack.push_back({nullptr, nullptr, false, ']'});
        const auto& items = v.as_list();
        for (std::size_t i = items.size(); i-- > 0;) {
          stack.push_back({&items[i], nullptr, i > 0, 0});
        }
        break;
      }
      case AttrValue::Kind::Map: {
        out += '{';
        stack.push_back({nullptr, nullptr, false, '}'});
        const auto& entries = v.as_map();
        std::size_t i = entries.size();
        for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
          --i;
          stack.push_back({&it->second, &it->first, i > 0, 0});
        }
        break;
      }
    }
  }
}

// " {k=v k=v}" over the ordinary (non-"ir.") attributes; nothing when there are none.
void put_attr_list(std::string& out, const Attributes& attrs) {
  bool first = true;
  for (const auto& [key, value] : attrs) {
    if (is_ir_key(key)) continue;
    out += first ? " {" : " ";
    first = false;
    out += key;
    out += '=';
    put_attr_value(out, value);
  }
  if (!first) out += '}';
}

bool same_text(const SharedText& a, const SharedText& b) { return a == b || *a == *b; }

bool is_sig_child(const TermNode& n) { return attr_string(n.attributes(), "ir.facet") == "sig"; }
bool is_doc_attr(const TermNode& n) { return n.kind().is_op(Op::Attr) && n.kind().first() == "doc"; }
bool is_unit_like(const TermNode& n) { return n.kind().is_op(Op::Unit) || n.kind().is_op(Op::Anon); }

std::vector<NodeId> binder_scope(const Term& term, NodeId unit);

// The header of a node: kind, payload, language (elided when the context node has the
// same language and dialect), declared name and qualifier, binder count. A recorder
// learns where the declared name and qualifier went.
void put_header(std::string& out, const Term& term, NodeId id, const TermNode* context,
                bool anonymise, BodyTextsRecorder* recorder) {
  const TermNode& n = term.node(id);
  out += '(';
  if (n.kind().is_syntax()) {
    out += n.kind().syntax_language();
    out += '.';
    out += n.kind().syntax_kind();
  } else {
    out += op_name(n.kind().op());
    switch (n.kind().op()) {
      case Op::Unit:
      case Op::Bind:
      case Op::Lit:
        out += ' ';
        put_quoted(out, n.kind().first());
        out += ' ';
        put_quoted(out, n.kind().second());
        break;
      case Op::Opaque:
        out += ' ';
        put_quoted(out, n.kind().first());
        out += ' ';
        put_byte_string(out, n.kind().second());
        break;
      case Op::Group:
        out += ' ';
        put_quoted(out, n.kind().group_word());
        break;
      case Op::Ref: break;
      default:
        out += ' ';
        put_quoted(out, n.kind().first());
        break;
    }
  }
  const bool elide = context != nullptr && same_text(context->language(), n.language()) &&
                     (&context->dialect() == &n.dialect() || context->dialect() == n.dialect());
  if (!elide) {
    out += " @";
    out += *n.language();
    if (n.dialect()) {
      out += '~';
      put_quoted(out, *n.dialect());
    }
  }
  if (!n.has_extras()) return;
  if (!anonymise) {
    const std::size_t begin = out.size();
    if (n.declared_name()) {
      out += " name=";
      put_quoted(out, *n.declared_name());
    }
    if (auto q = attr_string(n.attributes(), "ir.qualifier")) {
      out += " q=";
      put_quoted(out, *q);
    }
    if (recorder != nullptr && out.size() != begin) recorder->edit(begin, out.size(), false);
  }
  if (!n.binders().empty()) {
    out += " \\";
    out += std::to_string(n.binders().size());
  }
}

struct Frame {
  // `CloseSpan` closes a node whose span is recorded; it never merges with other closes.
  enum Kind : std::uint8_t { Print, PrintBlank, Close, CloseSpan, Enter, Leave } kind;
  NodeId node;
  std::uint32_t context;
  std::uint32_t count;
};

// Storage a thread reuses from one print to the next, so that printing the many small
// facets of a file does not allocate its work stack and text buffer each time. A print
// that finds the storage taken (none nests today) uses storage of its own.
template <class T>
struct Slot {
  bool busy = false;
  T value;
};

template <class T>
Slot<T>& thread_slot() {
  thread_local Slot<T> slot;
  return slot;
}

// The thread's slot of `T` for one print, or nothing when it is taken.
template <class T>
class Lease {
 public:
  Lease() : slot_(&thread_slot<T>()) {
    if (slot_->busy) {
      slot_ = nullptr;
    } else {
      slot_->busy = true;
    }
  }
  ~Lease() {
    if (slot_ != nullptr) slot_->busy = false;
  }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  T* get() const { return slot_ != nullptr ? &slot_->value : nullptr; }

 private:
  Slot<T>* slot_;
};

// A kept buffer larger than this is released after use.
constexpr std::size_t kKeptBuffer = std::size_t{1} << 20;

class Printer {
 public:
  Printer(const Term& term, Switches switches, std::string& out, base::Blake3* hasher,
          BodyTextsRecorder* recorder = nullptr)
      : term_(term), sw_(switches), out_(out), hasher_(hasher), recorder_(recorder) {
    if (std::vector<Frame>* kept = lease_.get()) frames_.swap(*kept);
  }
  ~Printer() {
    if (std::vector<Frame>* kept = lease_.get()) {
      frames_.clear();
      if (frames_.capacity() * sizeof(Frame) > kKeptBuffer) std::vector<Frame>().swap(frames_);
      frames_.swap(*kept);
    }
  }
  Printer(const Printer&) = delete;
  Printer& operator=(const Printer&) = delete;

  // Enters the binders in scope at `unit` when they are first needed: only a name's
  // level is printed, and levels count in entry order, so entering them before the
  // first nested binder or name gives the same text. Facets without names (most
  // signatures, docs and attributes) then skip the scope's many module-level names.
  void defer_scope(NodeId unit) { pending_scope_ = unit; }

  void enter_binders(NodeId id) {
    for (const auto& name : term_.node(id).binders()) {
      levels_[name].push_back(static_cast<std::uint32_t>(names_.size()));
      names_.push_back(name);
    }
  }

  void leave_binders(std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      if (names_.empty()) throw std::logic_error("balanced binders");
      auto it = levels_.find(names_.back());
      it->second.pop_back();
      if (it->second.empty()) levels_.erase(it);
      names_.pop_back();
    }
  }

  void header(NodeId id, std::optional<NodeId> context) {
    put_header(out_, term_, id, context ? &term_.node(*context) : nullptr,
               sw_.anonymise_free_names, recorder_);
  }

  // Queues `id` to be printed after a blank, with `context` as its context node.
  void queue(NodeId id, std::optional<NodeId> context) {
    frames_.push_back({Frame::PrintBlank, id, context ? context->index : kNone, 0});
  }

  // Prints `id` (without a leading blank) and runs the queue until it is empty.
  void print(NodeId id, std::optional<NodeId> context) {
    frames_.push_back({Frame::Print, id, context ? context->index : kNone, 0});
    run();
  }

  void run() {
    while (!frames_.empty()) {
      const Frame f = frames_.back();
      frames_.pop_back();
      switch (f.kind) {
        case Frame::Print:
        case Frame::PrintBlank: print_node(f); break;
        case Frame::Close: out_.append(f.count, ')'); break;
        case Frame::CloseSpan:
          out_ += ')';
          recorder_->close(f.node);
          break;
        case Frame::Enter:
          enter_pending_scope();
          enter_binders(f.node);
          break;
        case Frame::Leave: leave_binders(f.count); break;
      }
      if (hasher_ != nullptr && out_.size() >= kDigestChunk) flush();
    }
  }

  void flush() {
    if (hasher_ != nullptr) {
      hasher_->update(out_);
      out_.clear();
    }
  }

 private:
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

  void enter_pending_scope() {
    if (!pending_scope_) return;
    const NodeId unit = *pending_scope_;
    pending_scope_.reset();
    for (NodeId n : binder_scope(term_, unit)) enter_binders(n);
  }


  void print_node(const Frame& f) {
    if (f.kind == Frame::PrintBlank) out_ += ' ';
    const NodeId id = f.node;
    const TermNode& n = term_.node(id);
    // The children of units and anonymous units get their spans recorded.
    const bool spanned = recorder_ != nullptr && f.context != kNone &&
                         is_unit_like(term_.node(NodeId{f.context}));
    if (spanned) recorder_->open(id);
    header(id, f.context == kNone ? std::nullopt : std::optional<NodeId>(NodeId{f.context}));
    if (n.kind().is_op(Op::Ref)) {
      enter_pending_scope();
      auto it = levels_.empty() ? levels_.end() : levels_.find(n.kind().first());
      if (it != levels_.end()) {
        out_ += " #";
        out_ += std::to_string(it->second.back());
      } else if (sw_.anonymise_free_names) {
        out_ += " _";
      } else {
        const std::size_t begin = out_.size();
        out_ += ' ';
        put_quoted(out_, n.kind().first());
        if (recorder_ != nullptr) recorder_->edit(begin, out_.size(), true);
      }
    }
    // Consecutive closes merge into one frame, so a chain of nested nodes keeps the
    // work stack short.
    if (spanned) {
      frames_.push_back({Frame::CloseSpan, id, kNone, 1});
    } else if (!frames_.empty() && frames_.back().kind == Frame::Close) {
      ++frames_.back().count;
    } else {
      frames_.push_back({Frame::Close, id, kNone, 1});
    }
    const bool is_bind = n.kind().is_op(Op::Bind);
    const auto binder_count = static_cast<std::uint32_t>(n.binders().size());
    for (std::size_t i = n.children().size(); i-- > 0;) {
      const NodeId child = n.children()[i];
      const TermNode& c = term_.node(child);
      if (!sw_.keep_comments && c.kind().is_op(Op::Comment)) continue;
      if (sw_.drop_doc_attrs && is_doc_attr(c)) {
        if (recorder_ != nullptr) recorder_->doc_dropped();
        continue;
      }
      const bool scoped = binder_count > 0 && (!is_bind || i == 0);
      if (scoped) frames_.push_back({Frame::Leave, id, kNone, binder_count});
      frames_.push_back({Frame::PrintBlank, child, id.index, 0});
      if (scoped) frames_.push_back({Frame::Enter, id, kNone, 0});
    }
  }

  const Term& term_;
  Switches sw_;
  std::string& out_;
  base::Blake3* hasher_;
  BodyTextsRecorder* recorder_;
  std::optional<NodeId> pending_scope_;
  Lease<std::vector<Frame>> lease_;
  std::vector<Frame> frames_;
  std::vector<std::string_view> names_;
  std::unordered_map<std::string_view, std::vector<std::uint32_t>> levels_;
};

enum class Refusal : std::uint8_t { None, Absent, HasHole };

bool selected_for(Facet facet, const TermNode& c) {
  const bool comment = c.kind().is_op(Op::Comment);
  const bool attr = c.kind().is_op(Op::Attr);
  const bool sig = is_sig_child(c);
  switch (facet) {
    case Facet::Sig:
    case Facet::Contract: return !comment && sig;
    case Facet::Body: return !comment && !attr && !sig;
    case Facet::Doc: return attr && c.kind().first() == "doc" && !sig;
    case Facet::Attr: return attr && c.kind().first() != "doc" && !sig;
  }
  return false;
}

bool subtrees_hold_hole(const Term& term, const std::vector<NodeId>& tops, bool opaque_too) {
  for (NodeId top : tops) {
    if (term.holds_hole(top) || (opaque_too && term.holds_opaque(top))) return true;
  }
  return false;
}

// The binders in scope at unit `unit`: those of its ancestors, outermost first (a `bind`
// reached from any child but its first is passed over), then the unit's own.
std::vector<NodeId> binder_scope(const Term& term, NodeId unit) {
  std::vector<NodeId> chain{unit};
  NodeId from = unit;
  for (auto p = term.node(unit).parent(); p; p = term.node(*p).parent()) {
    const TermNode& pn = term.node(*p);
    const bool passed_over =
        pn.kind().is_op(Op::Bind) && (pn.children().empty() || pn.children().front() != from);
    if (!passed_over) chain.push_back(*p);
    from = *p;
  }
  return {chain.rbegin(), chain.rend()};
}

// The children of `unit` that print in the facet, or why the facet does not print.
Refusal select_facet(const Term& term, NodeId unit, Facet facet, std::vector<NodeId>& selected) {
  assert(term.contains(unit));
  const TermNode& u = term.node(unit);
  if (!is_unit_like(u)) return Refusal::Absent;

  for (NodeId c : u.children()) {
    if (selected_for(facet, term.node(c))) selected.push_back(c);
  }
  bool ordinary_attrs = false;
  if (facet == Facet::Attr) {
    for (const auto& entry : u.attributes()) {
      if (!is_ir_key(entry.first)) {
        ordinary_attrs = true;
        break;
      }
    }
  }
  if ((facet == Facet::Body || facet == Facet::Doc || facet == Facet::Attr) &&
      selected.empty() && !ordinary_attrs) {
    return Refusal::Absent;
  }
  if (subtrees_hold_hole(term, selected, facet == Facet::Contract)) return Refusal::HasHole;
  return Refusal::None;
}

// Writes the facet's text into `out` (streamed into `hasher` when one is given).
Refusal print_facet(const Term& term, NodeId unit, Facet facet, std::string& out,
                    base::Blake3* hasher) {
  std::vector<NodeId> selected;
  if (Refusal r = select_facet(term, unit, facet, selected); r != Refusal::None) return r;
  const TermNode& u = term.node(unit);

  Printer printer(term, switches_for(facet), out, hasher);
  printer.defer_scope(unit);
  if (facet == Facet::Sig || facet == Facet::Contract) {
    printer.header(unit, std::nullopt);
  } else {
    out += '(';
    out += facet_word(facet);
    if (facet == Facet::Attr) put_attr_list(out, u.attributes());
  }
  for (std::size_t i = selected.size(); i-- > 0;) printer.queue(selected[i], unit);
  printer.run();
  out += ')';
  printer.flush();
  return Refusal::None;
}

FacetDigest refusal_digest(Refusal r) {
  return r == Refusal::Absent ? FacetDigest::absent() : FacetDigest::has_hole();
}

}  // namespace

std::string_view facet_word(Facet facet) {
  switch (facet) {
    case Facet::Sig: return "sig";
    case Facet::Body: return "body";
    case Facet::Doc: return "doc";
    case Facet::Attr: return "attr";
    case Facet::Contract: return "contract";
  }
  return "";
}

std::string facet_tag(Facet facet) {
  return "tolv-ir/" + std::to_string(kScheme) + "/" + std::string(facet_word(facet));
}

std::string print_subtree(const Term& term, NodeId node) {
  assert(term.contains(node));
  std::string out;
  Printer printer(term, Switches{true, false, false}, out, nullptr);
  printer.print(node, std::nullopt);
  TOLV_TRACE(kTarget, "term printed", {"node", node.text()}, {"bytes", out.size()});
  return out;
}

base::Result<std::string, FacetDigest> print_term(const Term& term, NodeId node, Facet facet) {
  std::string out;
  if (Refusal r = print_facet(term, node, facet, out, nullptr); r != Refusal::None) {
    return base::fail(refusal_digest(r));
  }
  return out;
}

namespace {

const std::string& cached_facet_tag(Facet facet) {
  static const std::string kTags[] = {facet_tag(Facet::Sig), facet_tag(Facet::Body),
                                      facet_tag(Facet::Doc), facet_tag(Facet::Attr),
                                      facet_tag(Facet::Contract)};
  return kTags[static_cast<std::size_t>(facet)];
}

}  // namespace

FacetDigest facet_digest(const Term& term, NodeId node, Facet facet) {
  base::Blake3 hasher;
  hasher.update_framed(cached_facet_tag(facet));
  // The text goes to the hasher in chunks through a buffer the thread keeps.
  Lease<std::string> lease;
  std::string own;
  std::string& buffer = lease.get() != nullptr ? *lease.get() : own;
  buffer.clear();
  const Refusal r = print_facet(term, node, facet, buffer, &hasher);
  buffer.clear();
  if (buffer.capacity() > kKeptBuffer) std::string().swap(buffer);
  if (r != Refusal::None) return refusal_digest(r);
  return FacetDigest::exact(hasher.finalize());
}

const std::pair<std::size_t, std::size_t>* BodyTexts::span(NodeId node) const {
  if (node.index >= span_of_.size() || span_of_[node.index] == kNoSpan) return nullptr;
  return &spans_[span_of_[node.index]].range;
}

BodyTexts print_body_texts(const Term& term, NodeId node) {
  assert(term.contains(node));
  BodyTexts texts;
  BodyTextsRecorder recorder(texts, term.node_count());
  Printer printer(term, switches_for(Facet::Body), texts.text_, nullptr, &recorder);
  printer.print(node, std::nullopt);
  return texts;
}

namespace {

// Facet text written to a hasher: short pieces gather in a buffer, long ones go straight
// to the hasher, so the bytes hashed are the concatenation of the pieces.
class DigestWriter {
 public:
  explicit DigestWriter(base::Blake3& hasher)
      : hasher_(hasher), buffer_(lease_.get() != nullptr ? *lease_.get() : own_) {
    buffer_.clear();
  }
  ~DigestWriter() {
    buffer_.clear();
    if (buffer_.capacity() > kKeptBuffer) std::string().swap(buffer_);
  }
  DigestWriter(const DigestWriter&) = delete;
  DigestWriter& operator=(const DigestWriter&) = delete;

  std::string& buffer() { return buffer_; }
  void put(std::string_view piece) {
    if (piece.size() >= kDirect) {
      flush();
      hasher_.update(piece);
      return;
    }
    buffer_.append(piece);
    if (buffer_.size() >= kDigestChunk) flush();
  }
  void flush() {
    if (buffer_.empty()) return;
    hasher_.update(buffer_);
    buffer_.clear();
  }

 private:
  static constexpr std::size_t kDirect = 4096;
  base::Blake3& hasher_;
  Lease<std::string> lease_;
  std::string own_;
  std::string& buffer_;
};

}  // namespace

// `facet_digest(term, node, facet, texts)` of a unit whose facet selects `selected`.
FacetDigest digest_selected(const Term& term, NodeId node, Facet facet, const BodyTexts& texts,
                            const std::vector<NodeId>& selected) {
  // The print left documentation out, which the doc and attr facets keep.
  const bool keeps_docs = facet == Facet::Doc || facet == Facet::Attr;
  for (NodeId c : selected) {
    const std::uint32_t at =
        c.index < texts.span_of_.size() ? texts.span_of_[c.index] : BodyTexts::kNoSpan;
    if (at == BodyTexts::kNoSpan || (keeps_docs && texts.spans_[at].docs_dropped != 0)) {
      return facet_digest(term, node, facet);
    }
  }
  // The same bytes `print_facet` writes: the unit's header or the facet's opening, a
  // blank and the text of each child, then ")".
  base::Blake3 hasher;
  hasher.update_framed(cached_facet_tag(facet));
  DigestWriter writer(hasher);
  std::string& head = writer.buffer();
  if (facet == Facet::Sig || facet == Facet::Contract) {
    put_header(head, term, node, nullptr, facet == Facet::Contract, nullptr);
  } else {
    head += '(';
    head += facet_word(facet);
    if (facet == Facet::Attr) put_attr_list(head, term.node(node).attributes());
  }
  const std::string_view text = texts.text_;
  const auto& edits = texts.edits_;
  for (NodeId c : selected) {
    const auto [begin, end] = texts.spans_[texts.span_of_[c.index]].range;
    writer.put(" ");
    if (facet != Facet::Contract) {
      writer.put(text.substr(begin, end - begin));
      continue;
    }
    // The contract text: the slice with its free names blanked and its declared names
    // and qualifiers left out.
    auto e = std::lower_bound(edits.begin(), edits.end(), begin,
                              [](const BodyTexts::Edit& x, std::size_t v) { return x.begin < v; });
    std::size_t at = begin;
    for (; e != edits.end() && e->begin < end; ++e) {
      writer.put(text.substr(at, e->begin - at));
      if (e->free_name) writer.put(" _");
      at = e->end;
    }
    writer.put(text.substr(at, end - at));
  }
  writer.put(")");
  writer.flush();
  return FacetDigest::exact(hasher.finalize());
}

FacetDigest facet_digest(const Term& term, NodeId node, Facet facet, const BodyTexts& texts) {
  thread_local std::vector<NodeId> selected;
  selected.clear();
  if (Refusal r = select_facet(term, node, facet, selected); r != Refusal::None) {
    return refusal_digest(r);
  }
  return digest_selected(term, node, facet, texts, selected);
}

std::array<FacetDigest, 5> unit_facet_digests(const Term& term, NodeId node,
                                              const BodyTexts* texts) {
  std::array<FacetDigest, 5> out{FacetDigest::absent(), FacetDigest::absent(),
                                 FacetDigest::absent(), FacetDigest::absent(),
                                 FacetDigest::absent()};
  if (texts == nullptr) {
    for (std::size_t f = 0; f < 5; ++f) out[f] = facet_digest(term, node, kAllFacets[f]);
    return out;
  }
  assert(term.contains(node));
  const TermNode& u = term.node(node);
  if (!is_unit_like(u)) return out;

  // The children sorted into the facets in one pass, as `selected_for` sorts them: the
  // sig and contract facets select the same children.
  thread_local std::vector<NodeId> sig;
  thread_local std::vector<NodeId> body;
  thread_local std::vector<NodeId> doc;
  thread_local std::vector<NodeId> attr;
  sig.clear();
  body.clear();
  doc.clear();
  attr.clear();
  for (NodeId c : u.children()) {
    const TermNode& n = term.node(c);
    if (n.kind().is_op(Op::Comment)) continue;
    if (n.has_extras() && is_sig_child(n)) {
      sig.push_back(c);
    } else if (!n.kind().is_op(Op::Attr)) {
      body.push_back(c);
    } else if (n.kind().first() == "doc") {
      doc.push_back(c);
    } else {
      attr.push_back(c);
    }
  }
  bool ordinary_attrs = false;
  for (const auto& entry : u.attributes()) {
    if (!is_ir_key(entry.first)) {
      ordinary_attrs = true;
      break;
    }
  }
  // The refusals of `select_facet`, then the digest.
  auto digest = [&](Facet facet, const std::vector<NodeId>& selected) {
    const bool may_be_absent = facet == Facet::Body || facet == Facet::Doc || facet == Facet::Attr;
    if (may_be_absent && selected.empty() && !(facet == Facet::Attr && ordinary_attrs)) {
      return FacetDigest::absent();
    }
    if (subtrees_hold_hole(term, selected, facet == Facet::Contract)) return FacetDigest::has_hole();
    return digest_selected(term, node, facet, *texts, selected);
  };
  out[0] = digest(Facet::Sig, sig);
  out[1] = digest(Facet::Body, body);
  out[2] = digest(Facet::Doc, doc);
  out[3] = digest(Facet::Attr, attr);
  out[4] = digest(Facet::Contract, sig);
  return out;
}

}  // namespace tolv::ir
