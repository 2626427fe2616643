// tolv-symbols: reading a syntax node's children through one reused cursor, onto a shared
// scratch stack.
#pragma once

#include <tree_sitter/api.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tolv::symbols {

// Nodes with at most this many children are read by index. Each index lookup walks from
// the first child, but for so few children that costs less than the cursor's steps,
// and a bounded count keeps the work linear in a node's width.
inline constexpr std::uint32_t kIndexedChildren = 16;

// Reads the children of a node by index when it has few, else with one cursor kept for
// the whole file; a new cursor costs an allocation, and indexing every child of a wide
// node is quadratic in its width.
class ChildReader {
 public:
  ChildReader() = default;
  ChildReader(const ChildReader&) = delete;
  ChildReader& operator=(const ChildReader&) = delete;
  ~ChildReader() {
    if (live_) ts_tree_cursor_delete(&cursor_);
  }
  // Appends the children of `node` (none for a null node) to `out` in source order.
  void append(TSNode node, std::vector<TSNode>& out) {
    if (ts_node_is_null(node)) return;
    const std::uint32_t count = ts_node_child_count(node);
    if (count == 0) return;
    if (count <= kIndexedChildren) {
      for (std::uint32_t i = 0; i < count; ++i) out.push_back(ts_node_child(node, i));
      return;
    }
    if (live_) {
      ts_tree_cursor_reset(&cursor_, node);
    } else {
      cursor_ = ts_tree_cursor_new(node);
      live_ = true;
    }
    if (!ts_tree_cursor_goto_first_child(&cursor_)) return;
    do {
      out.push_back(ts_tree_cursor_current_node(&cursor_));
    } while (ts_tree_cursor_goto_next_sibling(&cursor_));
  }

 private:
  TSTreeCursor cursor_{};
  bool live_ = false;
};

// The children of a node on the context's scratch stack, from `begin()` to `end()`;
// popped again when the frame goes. Index the stack while walking: a nested frame may
// grow it and move its storage.
class ScratchFrame {
 public:
  // `ctx` holds the walk's `scratch` stack and its `reader`.
  template <class Ctx>
  ScratchFrame(Ctx& ctx, TSNode node) : stack_(ctx.scratch), base_(stack_.size()) {
    ctx.reader.append(node, stack_);
    end_ = stack_.size();
  }
  ScratchFrame(const ScratchFrame&) = delete;
  ScratchFrame& operator=(const ScratchFrame&) = delete;
  ~ScratchFrame() { stack_.resize(base_); }
  std::size_t begin() const { return base_; }
  std::size_t end() const { return end_; }
  std::size_t size() const { return end_ - base_; }
  TSNode operator[](std::size_t i) const { return stack_[i]; }

 private:
  std::vector<TSNode>& stack_;
  std::size_t base_;
  std::size_t end_;
};

}  // namespace tolv::symbols
