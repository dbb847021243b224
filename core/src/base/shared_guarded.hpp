#pragma once
// A value behind a reader-writer lock that remembers a panic, like Guarded: a write guard
// destroyed while an exception unwinds marks it poisoned, and every later read or write answers
// an error instead of the value. Readers cannot leave the value half-changed, so a failure while
// reading does not poison.

#include "base/fatal.hpp"
#include "base/guarded.hpp"
#include "base/result.hpp"

#include <atomic>
#include <exception>
#include <mutex>
#include <shared_mutex>
#include <string_view>
#include <utility>

namespace kivo_core {

template <class T>
class SharedGuarded {
 public:
  class ReadGuard {
   public:
    ReadGuard(ReadGuard&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    ReadGuard& operator=(ReadGuard&&) = delete;
    ReadGuard(const ReadGuard&) = delete;
    ~ReadGuard() {
      if (owner_ != nullptr) owner_->mutex_.unlock_shared();
    }
    const T& operator*() const { return owner_->value_; }
    const T* operator->() const { return &owner_->value_; }

   private:
    friend class SharedGuarded;
    explicit ReadGuard(const SharedGuarded* owner) : owner_(owner) {}
    const SharedGuarded* owner_;
  };

  class WriteGuard {
   public:
    WriteGuard(WriteGuard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), exceptions_(other.exceptions_) {}
    WriteGuard& operator=(WriteGuard&&) = delete;
    WriteGuard(const WriteGuard&) = delete;
    ~WriteGuard() {
      if (owner_ == nullptr) return;
      if (std::uncaught_exceptions() > exceptions_) owner_->poisoned_.store(true);
      owner_->mutex_.unlock();
    }
    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    friend class SharedGuarded;
    explicit WriteGuard(SharedGuarded* owner) : owner_(owner), exceptions_(std::uncaught_exceptions()) {}
    SharedGuarded* owner_;
    int exceptions_;
  };

  SharedGuarded() = default;
  template <class... Args>
  explicit SharedGuarded(std::in_place_t, Args&&... args) : value_(std::forward<Args>(args)...) {}

  [[nodiscard]] Result<ReadGuard, Poisoned> read() const {
    mutex_.lock_shared();
    if (poisoned_.load()) {
      mutex_.unlock_shared();
      return Poisoned{};
    }
    return ReadGuard(this);
  }

  [[nodiscard]] Result<WriteGuard, Poisoned> write() {
    mutex_.lock();
    if (poisoned_.load()) {
      mutex_.unlock();
      return Poisoned{};
    }
    return WriteGuard(this);
  }

  // For core locks, where a poisoned lock ends the process with `text`.
  [[nodiscard]] ReadGuard read_or_fatal(std::string_view text) const {
    auto guard = read();
    if (!guard) fatal(text);
    return std::move(*guard);
  }
  [[nodiscard]] WriteGuard write_or_fatal(std::string_view text) {
    auto guard = write();
    if (!guard) fatal(text);
    return std::move(*guard);
  }

  [[nodiscard]] bool poisoned() const { return poisoned_.load(); }
  // Test hook: behave as if a writer had failed half-way.
  void poison_for_test() { poisoned_.store(true); }

 private:
  mutable std::shared_mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_{};
};

}  // namespace kivo_core
