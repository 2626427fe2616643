// tolv-symbols: reading a syntax node's children through one reused cursor, onto a shared
// scratch stack.
#pragma once

#include <tree_sitter/api.h>

#include <cstddef>
#include <vector>

namespace tolv::symbols {

// Reads the children of a node with one cursor kept for the whole file; a new cursor
// costs an allocation, and indexing children one by one is quadratic in a node's width.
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
    if (ts_node_is_null(node) || ts_node_child_count(node) == 0) return;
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
