#pragma once
// A value behind a mutex that remembers a panic: a guard destroyed while an exception unwinds
// marks it poisoned, and every later lock() answers an error instead of the value.

#include "base/fatal.hpp"
#include "base/result.hpp"

#include <atomic>
#include <exception>
#include <mutex>
#include <string_view>
#include <utility>

namespace kivo_core {

struct Poisoned {
  friend bool operator==(Poisoned, Poisoned) = default;
};

[[noreturn]] void throw_exception_from_error(const Poisoned&, const boost::source_location&);

template <class T>
class Guarded {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), exceptions_(other.exceptions_) {}
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    ~Guard() {
      if (owner_ == nullptr) return;
      if (std::uncaught_exceptions() > exceptions_) owner_->poisoned_.store(true);
      owner_->mutex_.unlock();
    }
    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    friend class Guarded;
    explicit Guard(Guarded* owner) : owner_(owner), exceptions_(std::uncaught_exceptions()) {}
    Guarded* owner_;
    int exceptions_;
  };

  Guarded() = default;
  template <class... Args>
  explicit Guarded(std::in_place_t, Args&&... args) : value_(std::forward<Args>(args)...) {}

  [[nodiscard]] Result<Guard, Poisoned> lock() {
    mutex_.lock();
    if (poisoned_.load()) {
      mutex_.unlock();
      return Poisoned{};
    }
    return Guard(this);
  }

  // For core locks, where a poisoned lock ends the process with `text`.
  [[nodiscard]] Guard lock_or_fatal(std::string_view text) {
    auto guard = lock();
    if (!guard) fatal(text);
    return std::move(*guard);
  }

  [[nodiscard]] bool poisoned() const { return poisoned_.load(); }
  // Test hook: behave as if a holder had failed half-way.
  void poison_for_test() { poisoned_.store(true); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_{};
};

}  // namespace kivo_core
