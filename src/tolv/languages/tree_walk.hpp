// Iterative walks over tree-sitter trees (deep trees must not exhaust the call stack)
// and a node-kind test that compares symbols rather than kind texts.
#pragma once

#include <tree_sitter/api.h>

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace tolv::languages {

// Visits the subtree at `root` in pre-order with a tree cursor (iterative, and linear
// in the node count even for very wide nodes). `visit(node)` returns true to have the
// node's children visited.
template <class Visit>
void walk_nodes(TSNode root, Visit&& visit) {
  struct Cursor {
    TSTreeCursor c;
    ~Cursor() { ts_tree_cursor_delete(&c); }
  } cursor{ts_tree_cursor_new(root)};
  for (;;) {
    if (visit(ts_tree_cursor_current_node(&cursor.c)) &&
        ts_tree_cursor_goto_first_child(&cursor.c)) {
      continue;
    }
    while (!ts_tree_cursor_goto_next_sibling(&cursor.c)) {
      if (!ts_tree_cursor_goto_parent(&cursor.c)) return;
    }
  }
}

// The symbols of a grammar whose kind text is one of a few names. A kind text can
// belong to several symbols (aliases), so every symbol is looked at once up front.
class KindSet {
 public:
  KindSet(const TSLanguage* language, std::initializer_list<std::string_view> kinds) {
    const std::uint32_t count = ts_language_symbol_count(language);
    member_.assign(count, false);
    for (std::uint32_t s = 0; s < count; ++s) {
      const char* name = ts_language_symbol_name(language, static_cast<TSSymbol>(s));
      if (name == nullptr) continue;
      for (std::string_view kind : kinds) {
        if (kind == name) member_[s] = true;
      }
    }
  }

  bool contains(TSNode node) const {
    const TSSymbol s = ts_node_symbol(node);
    return s < member_.size() && member_[s];
  }

 private:
  std::vector<bool> member_;
};

}  // namespace tolv::languages
