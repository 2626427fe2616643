// tolv-base: an immutable text whose copies share one allocation.
//
// Records kept by the hundred thousand name the same texts again and again: a unit's
// identity stands in its file's answers, in the live symbols, in ownership and in each
// binding row of it; a clause's entity and anchor stand in every row the clause makes.
// A `SharedText` is one pointer to the bytes and a reference count, so a text made once
// is held once however many records copy it. It reads as a `std::string_view`, and
// compares, orders and hashes by its bytes. The empty text allocates nothing.
#pragma once

#include <atomic>
#include <compare>
#include <cstddef>
#include <cstring>
#include <functional>
#include <new>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace tolv::base {

class SharedText {
 public:
  SharedText() noexcept = default;
  SharedText(std::string_view text) : block_(make(text)) {}                    // NOLINT: reads as a text
  SharedText(const std::string& text) : SharedText(std::string_view(text)) {}  // NOLINT
  SharedText(const char* text) : SharedText(std::string_view(text)) {}         // NOLINT
  SharedText(const SharedText& other) noexcept : block_(other.block_) {
    if (block_ != nullptr) block_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  SharedText(SharedText&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
  SharedText& operator=(const SharedText& other) noexcept {
    SharedText(other).swap(*this);
    return *this;
  }
  SharedText& operator=(SharedText&& other) noexcept {
    SharedText(std::move(other)).swap(*this);
    return *this;
  }
  ~SharedText() { release(); }

  void swap(SharedText& other) noexcept { std::swap(block_, other.block_); }

  std::string_view view() const noexcept {
    return block_ == nullptr ? std::string_view() : std::string_view(bytes(block_), block_->size);
  }
  operator std::string_view() const noexcept { return view(); }  // NOLINT: reads as a text
  std::string str() const { return std::string(view()); }
  const char* data() const noexcept { return view().data(); }
  std::size_t size() const noexcept { return block_ == nullptr ? 0 : block_->size; }
  bool empty() const noexcept { return block_ == nullptr; }
  // Whether `other` holds the very same allocation (both empty counts too).
  bool shares(const SharedText& other) const noexcept { return block_ == other.block_; }

  friend bool operator==(const SharedText& a, const SharedText& b) noexcept {
    return a.block_ == b.block_ || a.view() == b.view();
  }
  friend bool operator==(const SharedText& a, std::string_view b) noexcept { return a.view() == b; }
  friend bool operator==(const SharedText& a, const std::string& b) noexcept { return a.view() == b; }
  friend bool operator==(const SharedText& a, const char* b) noexcept { return a.view() == b; }
  friend std::strong_ordering operator<=>(const SharedText& a, const SharedText& b) noexcept {
    return a.view() <=> b.view();
  }
  friend std::strong_ordering operator<=>(const SharedText& a, std::string_view b) noexcept {
    return a.view() <=> b;
  }
  friend std::strong_ordering operator<=>(const SharedText& a, const std::string& b) noexcept {
    return a.view() <=> std::string_view(b);
  }
  friend std::strong_ordering operator<=>(const SharedText& a, const char* b) noexcept {
    return a.view() <=> std::string_view(b);
  }
  friend std::ostream& operator<<(std::ostream& out, const SharedText& text) { return out << text.view(); }

 private:
  struct Block {
    std::atomic<std::size_t> refs;
    std::size_t size;
  };
  static const char* bytes(const Block* block) noexcept { return reinterpret_cast<const char*>(block + 1); }
  static char* bytes(Block* block) noexcept { return reinterpret_cast<char*>(block + 1); }

  static Block* make(std::string_view text) {
    if (text.empty()) return nullptr;
    void* memory = ::operator new(sizeof(Block) + text.size());
    Block* block = ::new (memory) Block{{1}, text.size()};
    std::memcpy(bytes(block), text.data(), text.size());
    return block;
  }

  void release() noexcept {
    if (block_ != nullptr && block_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      block_->~Block();
      ::operator delete(block_);
    }
    block_ = nullptr;
  }

  Block* block_ = nullptr;
};

}  // namespace tolv::base

template <>
struct std::hash<tolv::base::SharedText> {
  std::size_t operator()(const tolv::base::SharedText& text) const noexcept {
    return std::hash<std::string_view>()(text.view());
  }
};
