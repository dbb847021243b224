/*
 * Stores up to N elements in an inline array and all of them in a heap vector once there are more.
 * The size alone tells which store is live: at most N means inline, above N means heap, and data()
 * makes that choice for indexing, iteration and the span conversion. Elements are never split
 * between the two.
 */
#pragma once
// A vector of trivially copyable values that keeps its first N elements inline and moves to the
// heap only beyond them: no allocation for the common case.

#include <cstddef>
#include <cstring>
#include <memory>
#include <span>
#include <type_traits>
#include <vector>

namespace kivo_core {

template <class T, std::size_t N>
class SmallVector {
  // Lets copies and moves use memcpy on the inline array, and lets clear() drop elements without
  // running destructors.
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

 public:
  SmallVector() noexcept {}
  SmallVector(const SmallVector& other) : size_(other.size_), heap_(other.heap_) {
    // Above N the heap copy already holds everything; the inline bytes are then stale and are
    // skipped.
    if (size_ <= N) std::memcpy(static_cast<void*>(storage_.items), other.storage_.items, size_ * sizeof(T));
  }
  SmallVector(SmallVector&& other) noexcept : size_(other.size_), heap_(std::move(other.heap_)) {
    if (size_ <= N) std::memcpy(static_cast<void*>(storage_.items), other.storage_.items, size_ * sizeof(T));
    // The moved-from vector must read as empty: a size above N with an emptied heap would make
    // data() point at nothing.
    other.size_ = 0;
    other.heap_.clear();
  }
  SmallVector& operator=(const SmallVector& other) {
    if (this != &other) {
      size_ = other.size_;
      heap_ = other.heap_;
      if (size_ <= N) std::memcpy(static_cast<void*>(storage_.items), other.storage_.items, size_ * sizeof(T));
    }
    return *this;
  }
  SmallVector& operator=(SmallVector&& other) noexcept {
    if (this != &other) {
      size_ = other.size_;
      heap_ = std::move(other.heap_);
      if (size_ <= N) std::memcpy(static_cast<void*>(storage_.items), other.storage_.items, size_ * sizeof(T));
      other.size_ = 0;
      other.heap_.clear();
    }
    return *this;
  }

  void push_back(const T& value) {
    if (size_ < N) {
      std::construct_at(storage_.items + size_, value);
    } else {
      // Crossing the limit copies the inline elements over first. With N = 4, the fifth push fills
      // the heap with four and then adds the new one, so pointers from data() taken earlier no
      // longer refer to the live elements.
      if (size_ == N) heap_.assign(storage_.items, storage_.items + N);
      heap_.push_back(value);
    }
    ++size_;
  }
  void clear() noexcept {
    size_ = 0;
    heap_.clear();
  }

  [[nodiscard]] std::size_t size() const noexcept { return size_; }
  [[nodiscard]] bool empty() const noexcept { return size_ == 0; }
  T* data() noexcept { return size_ <= N ? storage_.items : heap_.data(); }
  const T* data() const noexcept { return size_ <= N ? storage_.items : heap_.data(); }
  T& operator[](std::size_t i) noexcept { return data()[i]; }
  const T& operator[](std::size_t i) const noexcept { return data()[i]; }
  T* begin() noexcept { return data(); }
  T* end() noexcept { return data() + size_; }
  const T* begin() const noexcept { return data(); }
  const T* end() const noexcept { return data() + size_; }
  operator std::span<const T>() const noexcept { return {data(), size_}; }

 private:
  union Storage {
    // Leaves the array uninitialized, so an empty vector costs no element construction.
    Storage() noexcept {}
    T items[N];
  };
  Storage storage_;
  std::size_t size_ = 0;
  std::vector<T> heap_;
};

}  // namespace kivo_core
