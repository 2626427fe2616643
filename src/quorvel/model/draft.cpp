#include "quorvel/model/draft.hpp"

#include <algorithm>
#include <limits>
#include <numeric>
#include <span>
#include <string_view>

namespace quorvel::model {
namespace {

using tolv::ir::NodeId;
using tolv::ir::NodeKind;
using tolv::ir::Op;

void append_quoted(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  // Bytes that need no escape are appended a run at a time.
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 && byte != 0x7F && byte != '"' && byte != '\\') continue;
    out.append(text.data() + run, i - run);
    run = i + 1;
    switch (byte) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      default:
        out += "\\u{";
        if (byte >= 0x10) out += kHex[byte >> 4];
        out += kHex[byte & 0xF];
        out += '}';
    }
  }
  out.append(text.data() + run, text.size() - run);
  out += '"';
}

std::string_view group_order_name(const NodeKind& kind) {
  using Kind = tolv::ir::GroupOrder::Kind;
  switch (kind.group_order().kind()) {
    case Kind::Sequence: return "Sequence";
    case Kind::Unordered: return "Unordered";
    case Kind::Topological: return "Topological";
    case Kind::Concurrent: return "Concurrent";
    case Kind::Backtracking: return "Backtracking";
    case Kind::Clocked: return "Clocked";
    case Kind::UserHistory: return "UserHistory";
    case Kind::Unknown: return "Unknown";
    case Kind::Custom: break;
  }
  return {};
}

// "Name { a: "x", b: "y" }" for the operator records of the key.
void append_record(std::string& out, std::string_view name,
                   std::initializer_list<std::pair<std::string_view, std::string_view>> fields) {
  out += name;
  out += " { ";
  bool first = true;
  for (const auto& [field, value] : fields) {
    if (!first) out += ", ";
    first = false;
    out += field;
    out += ": ";
    append_quoted(out, value);
  }
  out += " }";
}

void append_kind(std::string& out, const NodeKind& kind) {
  if (kind.is_syntax()) {
    out += "Adapter(AdapterOp { lang: ";
    append_quoted(out, kind.syntax_language());
    out += ", name: ";
    append_quoted(out, kind.syntax_kind());
    out += ", sort: Any })";
    return;
  }
  out += "Universal(";
  const std::string& a = kind.first();
  const std::string& b = kind.second();
  switch (kind.op()) {
    case Op::Unit: append_record(out, "Unit", {{"kind", a}, {"role", b}}); break;
    case Op::Anon: append_record(out, "Anon", {{"kind", a}}); break;
    case Op::Ref: append_record(out, "Ref", {{"name", a}}); break;
    case Op::Apply: append_record(out, "Apply", {{"kind", a}}); break;
    case Op::Bind: append_record(out, "Bind", {{"kind", a}, {"mode", b}}); break;
    case Op::Group: {
      out += "Group { order: ";
      if (kind.group_order().kind() == tolv::ir::GroupOrder::Kind::Custom) {
        out += "Other(";
        append_quoted(out, kind.group_word());
        out += ')';
      } else {
        out += group_order_name(kind);
      }
      out += " }";
      break;
    }
    case Op::Lit: append_record(out, "Lit", {{"kind", a}, {"lexeme", b}}); break;
    case Op::Attr: append_record(out, "Attr", {{"name", a}}); break;
    case Op::Comment: append_record(out, "Comment", {{"text", a}}); break;
    case Op::Region: append_record(out, "Region", {{"kind", a}}); break;
    case Op::Phase: append_record(out, "Phase", {{"kind", a}}); break;
    case Op::Hole: append_record(out, "Hole", {{"kind", a}}); break;
    case Op::Opaque: {
      out += "Opaque { reason: ";
      append_quoted(out, a);
      out += ", payload: [";
      for (std::size_t i = 0; i < b.size(); ++i) {
        if (i > 0) out += ", ";
        out += std::to_string(static_cast<unsigned char>(b[i]));
      }
      out += "] }";
      break;
    }
  }
  out += ')';
}

// The part of a node's key before its children's keys: KIND|NAMEPART|BINDERS|[
void append_head(std::string& out, const DraftNode& draft) {
  append_kind(out, draft.kind);
  out += '|';
  if (const std::optional<std::string>& name = draft.declared_name()) {
    out += "Some(";
    append_quoted(out, *name);
    out += ')';
  } else {
    out += "None";
  }
  out += "|[";
  const std::vector<std::string>& binders = draft.binders();
  for (std::size_t i = 0; i < binders.size(); ++i) {
    if (i > 0) out += ", ";
    append_quoted(out, binders[i]);
  }
  out += "]|[";
}

// The record name `append_kind` writes for an operator rendered by `append_record`, with
// how many of the kind's two texts it prints; none for the operators rendered otherwise.
// No name starts another, so two different names differ within the shorter one.
std::optional<std::pair<std::string_view, int>> record_of(Op op) {
  switch (op) {
    case Op::Unit: return std::pair<std::string_view, int>{"Unit", 2};
    case Op::Anon: return std::pair<std::string_view, int>{"Anon", 1};
    case Op::Ref: return std::pair<std::string_view, int>{"Ref", 1};
    case Op::Apply: return std::pair<std::string_view, int>{"Apply", 1};
    case Op::Bind: return std::pair<std::string_view, int>{"Bind", 2};
    case Op::Lit: return std::pair<std::string_view, int>{"Lit", 2};
    case Op::Attr: return std::pair<std::string_view, int>{"Attr", 1};
    case Op::Comment: return std::pair<std::string_view, int>{"Comment", 1};
    case Op::Region: return std::pair<std::string_view, int>{"Region", 1};
    case Op::Phase: return std::pair<std::string_view, int>{"Phase", 1};
    case Op::Hole: return std::pair<std::string_view, int>{"Hole", 1};
    case Op::Group:
    case Op::Opaque: break;
  }
  return std::nullopt;
}

// The first byte `append_quoted` writes for `byte`.
unsigned char quoted_first(unsigned char byte) {
  return byte >= 0x20 && byte != 0x7F && byte != '"' && byte != '\\' ? byte : '\\';
}

// Compares `append_quoted(a)` and `append_quoted(b)` followed by the same text: 0 when a
// and b are equal, the sign of the first differing byte when one byte decides, none when
// it takes more (both differing bytes escape).
std::optional<int> compare_quoted(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  std::size_t i = 0;
  while (i < n && a[i] == b[i]) ++i;
  if (i == a.size() && i == b.size()) return 0;
  // Past its end a text's next byte is its closing quote.
  const unsigned char x = i < a.size() ? quoted_first(static_cast<unsigned char>(a[i])) : '"';
  const unsigned char y = i < b.size() ? quoted_first(static_cast<unsigned char>(b[i])) : '"';
  if (x == y) return std::nullopt;
  return x < y ? -1 : 1;
}

// Compares the heads `append_head` writes for two drafts without writing them: the sign
// of their first differing byte, 0 when the heads are equal, none when the heads must be
// written to tell (adapter kinds, groups, opaques, escapes at the first difference,
// differing binders).
std::optional<int> compare_heads(const DraftNode& a, const DraftNode& b) {
  const NodeKind& p = a.kind;
  const NodeKind& q = b.kind;
  // "Adapter(" sorts before "Universal(".
  if (p.is_syntax() != q.is_syntax()) return p.is_syntax() ? -1 : 1;
  if (p.is_syntax()) return std::nullopt;
  const auto r = record_of(p.op());
  const auto t = record_of(q.op());
  if (!r || !t) return std::nullopt;
  if (r->first != t->first) return r->first < t->first ? -1 : 1;
  for (int field = 0; field < r->second; ++field) {
    const std::string& x = field == 0 ? p.first() : p.second();
    const std::string& y = field == 0 ? q.first() : q.second();
    const std::optional<int> c = compare_quoted(x, y);
    if (!c || *c != 0) return c;
  }
  // "None" sorts before "Some(".
  const std::optional<std::string>& m = a.declared_name();
  const std::optional<std::string>& n = b.declared_name();
  if (m.has_value() != n.has_value()) return m ? 1 : -1;
  if (m) {
    const std::optional<int> c = compare_quoted(*m, *n);
    if (!c || *c != 0) return c;
  }
  if (a.binders() != b.binders()) return std::nullopt;
  return 0;
}

// The bytes of a draft's key, produced piece by piece without rendering whole subtrees.
class KeyStream {
 public:
  KeyStream() = default;
  explicit KeyStream(const DraftNode& root) { reset(root); }

  // Starts over at the key of `root`, keeping the buffers.
  void reset(const DraftNode& root) {
    stack_.clear();
    piece_.clear();
    pos_ = 0;
    stack_.push_back(Frame{&root, 0, false});
  }

  // The next byte, or -1 past the end.
  int next() {
    while (pos_ == piece_.size()) {
      if (!refill()) return -1;
    }
    return static_cast<unsigned char>(piece_[pos_++]);
  }

  // The unread bytes of the current piece; empty only past the end.
  std::string_view chunk() {
    while (pos_ == piece_.size()) {
      if (!refill()) return {};
    }
    return std::string_view(piece_).substr(pos_);
  }
  void advance(std::size_t n) { pos_ += n; }

 private:
  struct Frame {
    const DraftNode* node;
    std::size_t next_child;
    bool entered;
  };

  bool refill() {
    pos_ = 0;
    piece_.clear();
    while (!stack_.empty()) {
      Frame& frame = stack_.back();
      if (!frame.entered) {
        frame.entered = true;
        append_head(piece_, *frame.node);
        return true;
      }
      if (frame.next_child < frame.node->children.size()) {
        const DraftNode* child = &frame.node->children[frame.next_child];
        const bool comma = frame.next_child++ > 0;
        stack_.push_back(Frame{child, 0, false});
        if (comma) {
          piece_ = ",";
          return true;
        }
        continue;
      }
      stack_.pop_back();
      piece_ = "]";
      return true;
    }
    return false;
  }

  std::vector<Frame> stack_;
  std::string piece_;
  std::size_t pos_ = 0;
};

// Bytewise comparison of two keys; a key that is a prefix of the other sorts first. The
// two streams are scratch space, reused across comparisons.
int compare_keys(const DraftNode& a, const DraftNode& b, KeyStream& left, KeyStream& right) {
  left.reset(a);
  right.reset(b);
  while (true) {
    const std::string_view x = left.chunk();
    const std::string_view y = right.chunk();
    if (x.empty() || y.empty()) return x.empty() == y.empty() ? 0 : (x.empty() ? -1 : 1);
    const std::size_t n = std::min(x.size(), y.size());
    if (const int d = std::char_traits<char>::compare(x.data(), y.data(), n); d != 0) {
      return d < 0 ? -1 : 1;
    }
    left.advance(n);
    right.advance(n);
  }
}

// How many leading bytes of each key a large group keeps for its comparisons.
constexpr std::size_t kKeyPrefix = 128;

// Sets `out` to the first `kKeyPrefix` bytes of a key; shorter only when the key itself is.
void key_prefix(const DraftNode& draft, KeyStream& stream, std::string& out) {
  out.clear();
  stream.reset(draft);
  while (out.size() < kKeyPrefix) {
    const std::string_view piece = stream.chunk();
    if (piece.empty()) break;
    const std::size_t n = std::min(piece.size(), kKeyPrefix - out.size());
    out.append(piece.substr(0, n));
    stream.advance(n);
  }
}

// Compares two keys by their prefixes: nothing when both prefixes are full and equal, so
// that only the rest of the keys can decide.
std::optional<int> compare_prefixes(const std::string& a, const std::string& b) {
  const int d = std::char_traits<char>::compare(a.data(), b.data(), std::min(a.size(), b.size()));
  if (d != 0) return d < 0 ? -1 : 1;
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;  // the shorter key ended
  if (a.size() < kKeyPrefix) return 0;
  return std::nullopt;
}

bool is_unordered_group(const DraftNode& draft) {
  return draft.kind.is_op(Op::Group) &&
         draft.kind.group_order().kind() == tolv::ir::GroupOrder::Kind::Unordered;
}

// Scratch space of the ordering pass, reused by every group.
struct OrderScratch {
  KeyStream left;
  KeyStream right;
  std::vector<std::size_t> order;
  std::vector<std::string> prefixes;
  std::vector<bool> rendered;
};

void order_children(DraftNode& group, OrderScratch& scratch) {
  std::vector<DraftNode>& children = group.children;
  const std::size_t n = children.size();
  std::vector<std::size_t>& order = scratch.order;
  order.resize(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::vector<std::string>& prefixes = scratch.prefixes;
  if (prefixes.size() < n) prefixes.resize(n);
  if (n <= 20) {
    // Every key starts with its node's head, so two heads that differ within the shorter
    // one decide; only heads that are equal, or one the start of the other, need the
    // whole keys. Most pairs of heads compare from the drafts; the rest are rendered,
    // each once, when first needed.
    std::vector<bool>& rendered = scratch.rendered;
    rendered.assign(n, false);
    const auto head = [&](std::size_t i) -> const std::string& {
      if (!rendered[i]) {
        prefixes[i].clear();
        append_head(prefixes[i], children[i]);
        rendered[i] = true;
      }
      return prefixes[i];
    };
    const auto before = [&](std::size_t x, std::size_t y) {
      std::optional<int> known = compare_heads(children[x], children[y]);
      int c = 0;
      if (known) {
        c = *known;
      } else {
        const std::string& a = head(x);
        const std::string& b = head(y);
        c = std::char_traits<char>::compare(a.data(), b.data(), std::min(a.size(), b.size()));
      }
      if (c == 0) c = compare_keys(children[x], children[y], scratch.left, scratch.right);
      return c != 0 ? c < 0 : x < y;
    };
    for (std::size_t i = 1; i < n; ++i) {
      for (std::size_t j = i; j > 0 && before(order[j], order[j - 1]); --j) {
        std::swap(order[j], order[j - 1]);
      }
    }
  } else {
    // Most keys of a large group differ early: render each key's start once and stream
    // the whole keys only where those starts tie.
    for (std::size_t i = 0; i < n; ++i) key_prefix(children[i], scratch.left, prefixes[i]);
    const auto before = [&](std::size_t x, std::size_t y) {
      std::optional<int> c = compare_prefixes(prefixes[x], prefixes[y]);
      if (!c) c = compare_keys(children[x], children[y], scratch.left, scratch.right);
      return *c != 0 ? *c < 0 : x < y;
    };
    std::sort(order.begin(), order.end(), before);
  }
  // Position i takes the child at order[i]: follow each cycle of the permutation, so
  // every child moves once and nothing is allocated. A visited position is marked by
  // pointing it at itself.
  for (std::size_t i = 0; i < n; ++i) {
    if (order[i] == i) continue;
    DraftNode held = std::move(children[i]);
    std::size_t at = i;
    while (order[at] != i) {
      const std::size_t from = order[at];
      children[at] = std::move(children[from]);
      order[at] = at;
      at = from;
    }
    children[at] = std::move(held);
    order[at] = at;
  }
}

// Orders every unordered group not yet ordered, innermost first, so that each key
// compares children that are themselves canonical.
void order_groups(DraftNode& root, OrderScratch& scratch) {
  if (root.ordered) return;
  struct Frame {
    DraftNode* node;
    std::size_t next_child;
  };
  std::vector<Frame> stack{{&root, 0}};
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next_child < frame.node->children.size()) {
      DraftNode* child = &frame.node->children[frame.next_child++];
      if (!child->ordered) stack.push_back(Frame{child, 0});
      continue;
    }
    if (frame.node->children.size() >= 2 && is_unordered_group(*frame.node)) {
      order_children(*frame.node, scratch);
    }
    frame.node->ordered = true;
    stack.pop_back();
  }
}

tolv::text::TextSize clamp_offset(std::uint64_t offset) {
  constexpr std::uint64_t kMax = std::numeric_limits<tolv::text::TextSize>::max();
  return static_cast<tolv::text::TextSize>(std::min(offset, kMax));
}

}  // namespace

struct DraftOrderer::Scratch : OrderScratch {};

DraftOrderer::DraftOrderer() : scratch_(std::make_unique<Scratch>()) {}
DraftOrderer::~DraftOrderer() = default;

void DraftOrderer::order(DraftNode& root) { order_groups(root, *scratch_); }

std::string draft_sort_key(const DraftNode& draft) {
  std::string out;
  KeyStream stream(draft);
  for (int byte = stream.next(); byte >= 0; byte = stream.next()) out += static_cast<char>(byte);
  return out;
}

tolv::base::Result<NodeId, tolv::ir::TermError> lower_draft(DraftNode&& draft,
                                                            tolv::ir::TermBuilder& builder,
                                                            tolv::text::FileId file,
                                                            const std::string& node_text,
                                                            AnchorMap& anchors) {
  DraftOrderer().order(draft);
  // Every open node's children ids sit on one shared stack, from its frame's `base` up.
  struct Frame {
    DraftNode* node;
    std::size_t next_child;
    std::size_t base;
  };
  std::vector<Frame> stack;
  std::vector<NodeId> ids;
  stack.push_back(Frame{&draft, 0, 0});
  NodeId root{};
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next_child < frame.node->children.size()) {
      DraftNode* child = &frame.node->children[frame.next_child++];
      // The drafts were built long before: fetch the next sibling's children while this
      // child's subtree is lowered.
      if (frame.next_child < frame.node->children.size()) {
        __builtin_prefetch(frame.node->children[frame.next_child].children.data());
      }
      stack.push_back(Frame{child, 0, ids.size()});
      continue;
    }
    DraftNode& node = *frame.node;
    const tolv::text::TextSize start = clamp_offset(node.start);
    const tolv::text::TextSize end = clamp_offset(std::max(node.start, node.end));
    const tolv::ir::Origin origin = tolv::ir::Origin::span(file, start, end);
    const std::size_t base = frame.base;
    const std::span<const NodeId> kids = std::span<const NodeId>(ids).subspan(base);
    tolv::base::Result<NodeId, tolv::ir::TermError> added = NodeId{};
    if (DraftNode::Extras* extras = node.extras.get()) {
      tolv::ir::NodeSpec spec(std::move(node.kind), origin);
      spec.dialect.emplace(node_text);  // as `with_dialect`, without a temporary copy
      spec.declared_name = std::move(extras->declared_name);
      spec.binders = std::move(extras->binders);
      spec.attributes = std::move(extras->attributes);
      added = builder.add_node(std::move(spec), kids);
    } else {
      // Most drafts have nothing but a kind: no `NodeSpec` to build and take apart.
      added = builder.add_node(node.kind, origin, kids, node_text);
    }
    if (!added) return tolv::base::fail(std::move(added).error());
    ids.resize(base);
    if (node.anchor) anchors.insert_or_assign(*node.anchor, *added);
    // The children are in the builder now: free their drafts while they are still warm.
    std::vector<DraftNode>().swap(node.children);
    stack.pop_back();
    if (stack.empty()) {
      root = *added;
    } else {
      ids.push_back(*added);
    }
  }
  return root;
}

}  // namespace quorvel::model
