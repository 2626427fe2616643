// Process-wide catalogues filled before main() runs.
//
// Each catalogue is a lock-free singly linked list of static nodes, one list per entry
// type. A component declares an entry next to the code that owns it:
//
//   namespace { const tolv::base::Registration<RuleDef> kNode{kMyRule}; }
//
// Nothing is added after start-up and the list never shrinks. A walk from the head
// yields the newest entry first, so readers take a snapshot and sort it by their own key.
// Executables link every component whole, so such a registration is never dropped by
// the linker even when nothing else references its object file.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <vector>

namespace tolv::base {

template <class T>
struct RegistryNode {
  const T* entry;
  RegistryNode* next;
};

template <class T>
class StartupRegistry {
 public:
  static void push(RegistryNode<T>* node) {
    RegistryNode<T>* head = head_.load(std::memory_order_relaxed);
    do {
      node->next = head;
    } while (!head_.compare_exchange_weak(head, node, std::memory_order_release,
                                          std::memory_order_relaxed));
  }

  // Entries newest first, as stored.
  static std::vector<const T*> entries() {
    std::vector<const T*> out;
    for (auto* n = head_.load(std::memory_order_acquire); n != nullptr; n = n->next) {
      out.push_back(n->entry);
    }
    return out;
  }

  // Entries ordered by `less` over the entries themselves.
  template <class Less>
  static std::vector<const T*> sorted(Less less) {
    auto out = entries();
    std::stable_sort(out.begin(), out.end(),
                     [&](const T* a, const T* b) { return less(*a, *b); });
    return out;
  }

  static std::size_t size() {
    std::size_t n = 0;
    for (auto* p = head_.load(std::memory_order_acquire); p != nullptr; p = p->next) ++n;
    return n;
  }

 private:
  // Constant-initialised, so it is valid before any dynamic initialiser runs.
  static inline std::atomic<RegistryNode<T>*> head_{nullptr};
};

// A static registration of one entry. The entry must outlive the program (a static).
template <class T>
class Registration {
 public:
  explicit Registration(const T& entry) : node_{&entry, nullptr} {
    StartupRegistry<T>::push(&node_);
  }
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;

 private:
  RegistryNode<T> node_;
};

}  // namespace tolv::base
