#pragma once
// One-shot reply: one value from one sender to one receiver. A sender dropped without sending,
// or a receiver dropped before the value arrived, is seen by the other side.

#include "base/result.hpp"
#include "runtime/errors.hpp"
#include "runtime/notifier.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace kivo_core::runtime {

namespace detail {

template <class T>
struct OneshotShared {
  explicit OneshotShared(const asio::any_io_executor& executor) : ready(executor) {}
  OneshotShared() = default;  // the notifier without a home
  std::mutex mutex;
  std::optional<T> value;
  bool sender_alive = true;
  bool receiver_alive = true;
  Notifier ready;
};

}  // namespace detail

template <class T>
class OneshotSender;
template <class T>
class OneshotReceiver;
template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot(const asio::any_io_executor& executor);
template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> detached_oneshot();

template <class T>
class OneshotSender {
 public:
  OneshotSender(OneshotSender&& other) noexcept : shared_(std::move(other.shared_)) {}
  OneshotSender& operator=(OneshotSender&& other) noexcept {
    if (this != &other) {
      release();
      shared_ = std::move(other.shared_);
    }
    return *this;
  }
  OneshotSender(const OneshotSender&) = delete;
  OneshotSender& operator=(const OneshotSender&) = delete;
  ~OneshotSender() { release(); }

  // Delivers the value; false when the receiver is already gone (or a value was sent before).
  // The sender is spent afterwards.
  bool send(T value) {
    if (!shared_) return false;
    bool delivered = false;
    {
      std::lock_guard lock(shared_->mutex);
      if (shared_->receiver_alive) {
        shared_->value.emplace(std::move(value));
        delivered = true;
      }
      shared_->sender_alive = false;
    }
    shared_->ready.notify();
    shared_.reset();
    return delivered;
  }

  // True when the receiver is gone or the value was sent.
  [[nodiscard]] bool is_closed() const {
    if (!shared_) return true;
    std::lock_guard lock(shared_->mutex);
    return !shared_->receiver_alive;
  }

 private:
  friend std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot<T>(const asio::any_io_executor&);
  friend std::pair<OneshotSender<T>, OneshotReceiver<T>> detached_oneshot<T>();
  explicit OneshotSender(std::shared_ptr<detail::OneshotShared<T>> shared) : shared_(std::move(shared)) {}

  void release() noexcept {
    if (!shared_) return;
    {
      std::lock_guard lock(shared_->mutex);
      shared_->sender_alive = false;
    }
    shared_->ready.notify();
    shared_.reset();
  }

  std::shared_ptr<detail::OneshotShared<T>> shared_;
};

template <class T>
class OneshotReceiver {
 public:
  OneshotReceiver(OneshotReceiver&& other) noexcept : shared_(std::move(other.shared_)) {}
  OneshotReceiver& operator=(OneshotReceiver&& other) noexcept {
    if (this != &other) {
      release();
      shared_ = std::move(other.shared_);
    }
    return *this;
  }
  OneshotReceiver(const OneshotReceiver&) = delete;
  OneshotReceiver& operator=(const OneshotReceiver&) = delete;
  ~OneshotReceiver() { release(); }

  // The value; ChannelClosed when the sender went away without sending; operation_aborted when
  // the wait was cancelled (a value that arrives later can still be received).
  asio::awaitable<Result<T, boost::system::error_code>> receive() {
    if (!shared_) co_return Result<T, boost::system::error_code>(boost::system::in_place_error, RuntimeError::ChannelClosed);
    for (;;) {
      {
        std::lock_guard lock(shared_->mutex);
        if (shared_->value) {
          T value = std::move(*shared_->value);
          shared_->value.reset();
          shared_->receiver_alive = false;
          co_return Result<T, boost::system::error_code>(boost::system::in_place_value, std::move(value));
        }
        if (!shared_->sender_alive) co_return Result<T, boost::system::error_code>(boost::system::in_place_error, RuntimeError::ChannelClosed);
      }
      if (const auto ec = co_await shared_->ready.wait())
        co_return Result<T, boost::system::error_code>(boost::system::in_place_error, ec);
    }
  }

 private:
  friend std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot<T>(const asio::any_io_executor&);
  friend std::pair<OneshotSender<T>, OneshotReceiver<T>> detached_oneshot<T>();
  explicit OneshotReceiver(std::shared_ptr<detail::OneshotShared<T>> shared) : shared_(std::move(shared)) {}

  void release() noexcept {
    if (!shared_) return;
    std::optional<T> dropped;
    {
      std::lock_guard lock(shared_->mutex);
      shared_->receiver_alive = false;
      dropped.swap(shared_->value);
    }
    shared_.reset();
  }

  std::shared_ptr<detail::OneshotShared<T>> shared_;
};

template <class T>
[[nodiscard]] std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot(const asio::any_io_executor& executor) {
  auto shared = std::make_shared<detail::OneshotShared<T>>(executor);
  return {OneshotSender<T>(shared), OneshotReceiver<T>(shared)};
}

// The same without a home executor: the receiver resumes on its own executor, and the sender
// may be used and dropped after every runtime that waited is gone (work running on a thread or
// pool of its own, whose waiter may have given up).
template <class T>
[[nodiscard]] std::pair<OneshotSender<T>, OneshotReceiver<T>> detached_oneshot() {
  auto shared = std::make_shared<detail::OneshotShared<T>>();
  return {OneshotSender<T>(shared), OneshotReceiver<T>(shared)};
}

}  // namespace kivo_core::runtime
