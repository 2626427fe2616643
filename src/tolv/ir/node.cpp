/*
 * Represents what a tree node is, in an owning form (NodeKind) and a borrowing form
 * (NodeKindView), together with attribute values. Both forms keep two text slots whose meaning
 * depends on the op, or on the syntax flag, which takes precedence over the op when a node is
 * named. view() borrows the slots of an owned kind and to_kind() copies them back, so the two must
 * carry the same fields. Attribute values hold one alternative at a time, and reading the wrong
 * one gives an empty default instead of an error.
 */
#include "tolv/ir/node.hpp"

#include <array>
#include <stdexcept>

namespace tolv::ir {

std::string_view op_name(Op op) {
  // The enumerator's value is the index and nothing checks its range, so the names must stay in
  // the order of Op; inserting an op in the middle means inserting its name at the same place.
  static constexpr std::array<std::string_view, kOpCount> kNames = {
      "unit", "anon",   "ref",     "apply",  "bind",  "group", "lit",
      "attr", "comment", "region", "phase", "hole", "opaque"};
  return kNames[static_cast<std::size_t>(op)];
}

std::string_view GroupOrder::word() const {
  switch (kind_) {
    case Kind::Sequence: return "sequence";
    case Kind::Unordered: return "unordered";
    case Kind::Topological: return "topological";
    case Kind::Concurrent: return "concurrent";
    case Kind::Backtracking: return "backtracking";
    case Kind::Clocked: return "clocked";
    case Kind::UserHistory: return "user-history";
    case Kind::Unknown: return "unknown";
    // The fixed words are literals and outlive the object, but this one points into the order
    // itself, so it must not be used after that order is gone.
    case Kind::Custom: return custom_;
  }
  return custom_;
}

// Sets only the op and the texts; what each text means is fixed by the named factories below. The
// order, code and syntax flag keep their defaults.
NodeKind NodeKind::make(Op op, std::string first, std::string second) {
  NodeKind k;
  k.op_ = op;
  k.first_ = std::move(first);
  k.second_ = std::move(second);
  return k;
}

NodeKind NodeKind::unit(std::string kind, std::string role) {
  return make(Op::Unit, std::move(kind), std::move(role));
}
NodeKind NodeKind::anon(std::string label) { return make(Op::Anon, std::move(label)); }
NodeKind NodeKind::ref(std::string name) { return make(Op::Ref, std::move(name)); }
NodeKind NodeKind::apply(std::string head) { return make(Op::Apply, std::move(head)); }
NodeKind NodeKind::bind(std::string kind, std::string detail) {
  return make(Op::Bind, std::move(kind), std::move(detail));
}
NodeKind NodeKind::group(GroupOrder order) {
  // A custom word is stored in the first text slot and fixed orders leave that slot empty, so
  // order_ has to be consulted before first_ is read as a word. The word is copied because it is a
  // view into the parameter.
  NodeKind k = make(Op::Group, order.kind() == GroupOrder::Kind::Custom
                                   ? std::string(order.word())
                                   : std::string());
  k.order_ = order.kind();
  return k;
}

GroupOrder NodeKind::group_order() const {
  return order_ == GroupOrder::Kind::Custom ? GroupOrder::custom(first_) : GroupOrder(order_);
}

std::string_view NodeKind::group_word() const {
  // A custom word is viewed in first_ directly, since going through group_order() would return a
  // view into a temporary. For the fixed orders the temporary is harmless because word() returns a
  // literal.
  return order_ == GroupOrder::Kind::Custom ? std::string_view(first_)
                                            : GroupOrder(order_).word();
}
NodeKind NodeKind::lit(std::string kind, std::string text) {
  return make(Op::Lit, std::move(kind), std::move(text));
}
NodeKind NodeKind::attr(std::string key) { return make(Op::Attr, std::move(key)); }
NodeKind NodeKind::comment(std::string text) { return make(Op::Comment, std::move(text)); }
NodeKind NodeKind::region(std::string label) { return make(Op::Region, std::move(label)); }
NodeKind NodeKind::phase(std::string label) { return make(Op::Phase, std::move(label)); }
NodeKind NodeKind::hole(std::string reason) { return make(Op::Hole, std::move(reason)); }
NodeKind NodeKind::opaque(std::string reason, std::string content) {
  return make(Op::Opaque, std::move(reason), std::move(content));
}

// Reuses the two text slots for the language and the grammar's kind. The op is not set here, so
// readers must test the syntax flag before they rely on it.
NodeKind NodeKind::syntax(std::string language, std::string syntax_kind, std::uint32_t code) {
  NodeKind k;
  k.syntax_ = true;
  k.first_ = std::move(language);
  k.second_ = std::move(syntax_kind);
  k.code_ = code;
  return k;
}

// Nothing is copied: the view is valid only while this kind lives unchanged. Moving the kind can
// invalidate it as well, because short strings are stored inside the object. A field added to
// NodeKind must be carried here and in to_kind(), or a round trip loses it.
NodeKindView NodeKind::view() const {
  NodeKindView v;
  v.first_ = first_.data();
  v.first_size_ = static_cast<std::uint32_t>(first_.size());
  v.second_ = second_.data();
  v.second_size_ = static_cast<std::uint32_t>(second_.size());
  v.code_ = code_;
  v.syntax_ = syntax_;
  v.op_ = op_;
  v.order_ = order_;
  return v;
}

namespace {

std::uint32_t text_size(std::string_view text) {
  // Views keep sizes in 32 bits. Without this check a text of 4294967296 bytes would be recorded
  // as having length 0.
  if (text.size() > 0xFFFFFFFFu) throw std::length_error("node text exceeds u32::MAX bytes");
  return static_cast<std::uint32_t>(text.size());
}

}  // namespace

// Makes a view straight from the caller's text without building a NodeKind first; the caller must
// keep both texts alive as long as the view is used.
NodeKindView NodeKindView::op_texts(Op op, std::string_view first, std::string_view second) {
  NodeKindView v;
  v.op_ = op;
  v.first_ = first.data();
  v.first_size_ = text_size(first);
  v.second_ = second.data();
  v.second_size_ = text_size(second);
  return v;
}

NodeKindView NodeKindView::syntax(std::string_view language, std::string_view syntax_kind,
                                  std::uint32_t code) {
  // Op::Unit only fills the field, as the syntax flag set next overrides it in name(). Going
  // through op_texts applies the size check to both texts.
  NodeKindView v = op_texts(Op::Unit, language, syntax_kind);
  v.syntax_ = true;
  v.code_ = code;
  return v;
}

NodeKind NodeKindView::to_kind() const {
  NodeKind k;
  k.syntax_ = syntax_;
  k.op_ = op_;
  k.code_ = code_;
  // Copies the borrowed bytes, so the result may outlive whatever the view pointed at.
  k.first_ = std::string(first());
  k.second_ = std::string(second());
  k.order_ = order_;
  return k;
}

GroupOrder NodeKindView::group_order() const {
  return order_ == GroupOrder::Kind::Custom ? GroupOrder::custom(std::string(first()))
                                            : GroupOrder(order_);
}

std::string_view NodeKindView::group_word() const {
  // The custom word is returned as a view of the same borrowed text, so its lifetime is that of
  // the text and not of this view object.
  return order_ == GroupOrder::Kind::Custom ? first() : GroupOrder(order_).word();
}

std::string NodeKindView::name() const {
  // Built-in ops are named by the op alone; syntax nodes join both slots, so "python" and "call"
  // give "python.call".
  if (!syntax_) return std::string(op_name(op_));
  std::string out;
  // The extra byte is for the dot, so the string is built with at most one allocation.
  out.reserve(first_size_ + 1 + second_size_);
  out += first();
  out += '.';
  out += second();
  return out;
}

std::string NodeKind::name() const {
  if (!syntax_) return std::string(op_name(op_));
  std::string out;
  out.reserve(first_.size() + 1 + second_.size());
  out += first_;
  out += '.';
  out += second_;
  return out;
}

AttrValue AttrValue::boolean(bool b) {
  AttrValue v;
  // The alternative is named explicitly in each of these factories, so the stored kind does not
  // depend on implicit conversions between, say, bool and integer.
  v.value_.emplace<bool>(b);
  return v;
}
AttrValue AttrValue::integer(std::int64_t i) {
  AttrValue v;
  v.value_.emplace<std::int64_t>(i);
  return v;
}
AttrValue AttrValue::string(std::string s) {
  AttrValue v;
  v.value_.emplace<std::string>(std::move(s));
  return v;
}
AttrValue AttrValue::list(List items) {
  AttrValue v;
  v.value_.emplace<List>(std::move(items));
  return v;
}
AttrValue AttrValue::map(Map entries) {
  AttrValue v;
  v.value_.emplace<Map>(std::move(entries));
  return v;
}

// A value of another kind reads as false, just like a stored false. The other accessors likewise
// fall back to 0 or an empty value, so callers that need the difference must check kind() first.
bool AttrValue::as_bool() const {
  const bool* b = std::get_if<bool>(&value_);
  return b != nullptr && *b;
}
std::int64_t AttrValue::as_int() const {
  const std::int64_t* i = std::get_if<std::int64_t>(&value_);
  return i != nullptr ? *i : 0;
}
const std::string& AttrValue::as_str() const {
  // A static empty value gives the fallback reference something to point at that outlives the
  // call.
  static const std::string kEmpty;
  const std::string* s = std::get_if<std::string>(&value_);
  return s != nullptr ? *s : kEmpty;
}
const AttrValue::List& AttrValue::as_list() const {
  static const List kEmpty;
  const List* l = std::get_if<List>(&value_);
  return l != nullptr ? *l : kEmpty;
}
const AttrValue::Map& AttrValue::as_map() const {
  static const Map kEmpty;
  const Map* m = std::get_if<Map>(&value_);
  return m != nullptr ? *m : kEmpty;
}

std::optional<std::string_view> attr_string(const Attributes& attrs, std::string_view key) {
  // A missing key and a value of another kind both give nothing, while a stored empty string gives
  // an empty view. The kind is tested first because as_str() alone would blur that difference.
  auto it = attrs.find(key);
  if (it == attrs.end() || it->second.kind() != AttrValue::Kind::Str) return std::nullopt;
  // The view points into the map's own string, so it lasts only until that entry is changed or
  // removed.
  return std::string_view(it->second.as_str());
}

}  // namespace tolv::ir
