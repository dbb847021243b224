#pragma once
// A watched value (a stop signal, for instance): the sender replaces the value at any time,
// also when nobody listens; every receiver's changed() wakes on each new value and when the
// last sender is gone.

#include "base/result.hpp"
#include "runtime/errors.hpp"
#include "runtime/notifier.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace kivo_core::runtime {

namespace detail {

template <class T>
struct WatchShared {
  WatchShared(const asio::any_io_executor& ex, T initial) : executor(ex), value(std::move(initial)) {}
  asio::any_io_executor executor;
  std::mutex mutex;
  T value;
  std::uint64_t version = 0;
  std::size_t senders = 1;
  std::vector<std::weak_ptr<Notifier>> waiters;

  void wake_all() {
    std::vector<std::shared_ptr<Notifier>> live;
    {
      std::lock_guard lock(mutex);
      live.reserve(waiters.size());
      for (const auto& w : waiters)
        if (auto n = w.lock()) live.push_back(std::move(n));
    }
    for (const auto& n : live) n->notify();
  }
};

}  // namespace detail

template <class T>
class WatchSender;
template <class T>
class WatchReceiver;
template <class T>
std::pair<WatchSender<T>, WatchReceiver<T>> watch(const asio::any_io_executor& executor, T initial);

template <class T>
class WatchSender {
 public:
  WatchSender(const WatchSender& other) : shared_(other.shared_) {
    if (shared_) {
      std::lock_guard lock(shared_->mutex);
      ++shared_->senders;
    }
  }
  WatchSender(WatchSender&& other) noexcept : shared_(std::move(other.shared_)) {}
  WatchSender& operator=(WatchSender other) noexcept {
    std::swap(shared_, other.shared_);
    return *this;
  }
  ~WatchSender() { release(); }

  // Stores the value, replacing the current one even when no receiver is left, and wakes
  // every receiver.
  void send(T value) {
    if (!shared_) return;
    {
      std::lock_guard lock(shared_->mutex);
      shared_->value = std::move(value);
      ++shared_->version;
    }
    shared_->wake_all();
  }

  [[nodiscard]] T get() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->value;
  }

 private:
  friend std::pair<WatchSender<T>, WatchReceiver<T>> watch<T>(const asio::any_io_executor&, T);
  explicit WatchSender(std::shared_ptr<detail::WatchShared<T>> shared) : shared_(std::move(shared)) {}

  void release() noexcept {
    if (!shared_) return;
    bool last = false;
    {
      std::lock_guard lock(shared_->mutex);
      last = --shared_->senders == 0;
    }
    if (last) shared_->wake_all();
    shared_.reset();
  }

  std::shared_ptr<detail::WatchShared<T>> shared_;
};

template <class T>
class WatchReceiver {
 public:
  // A copy starts with the same notion of what has been seen.
  WatchReceiver(const WatchReceiver& other) : WatchReceiver(other.shared_, other.seen_) {}
  WatchReceiver(WatchReceiver&&) noexcept = default;
  WatchReceiver& operator=(WatchReceiver&&) noexcept = default;
  WatchReceiver& operator=(const WatchReceiver& other) {
    if (this != &other) *this = WatchReceiver(other);
    return *this;
  }

  // The current value (seen or not).
  [[nodiscard]] T get() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->value;
  }

  // The current value, marking it seen.
  [[nodiscard]] T get_and_mark_seen() {
    std::lock_guard lock(shared_->mutex);
    seen_ = shared_->version;
    return shared_->value;
  }

  // True when a value arrived that this receiver has not seen.
  [[nodiscard]] bool has_changed() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->version != seen_;
  }

  // True when every sender is gone.
  [[nodiscard]] bool sender_gone() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->senders == 0;
  }

  // Completes with success when a value this receiver has not seen is stored (marking it seen),
  // with ChannelClosed when every sender is gone, with operation_aborted when cancelled.
  asio::awaitable<boost::system::error_code> changed() {
    for (;;) {
      {
        std::lock_guard lock(shared_->mutex);
        if (shared_->version != seen_) {
          seen_ = shared_->version;
          co_return boost::system::error_code{};
        }
        if (shared_->senders == 0) co_return RuntimeError::ChannelClosed;
      }
      if (const auto ec = co_await waiter_->wait()) co_return ec;
    }
  }

 private:
  friend std::pair<WatchSender<T>, WatchReceiver<T>> watch<T>(const asio::any_io_executor&, T);
  WatchReceiver(std::shared_ptr<detail::WatchShared<T>> shared, std::uint64_t seen)
      : shared_(std::move(shared)), waiter_(std::make_shared<Notifier>(shared_->executor)), seen_(seen) {
    std::lock_guard lock(shared_->mutex);
    std::erase_if(shared_->waiters, [](const std::weak_ptr<Notifier>& w) { return w.expired(); });
    shared_->waiters.push_back(waiter_);
  }

  std::shared_ptr<detail::WatchShared<T>> shared_;
  std::shared_ptr<Notifier> waiter_;
  std::uint64_t seen_ = 0;
};

template <class T>
[[nodiscard]] std::pair<WatchSender<T>, WatchReceiver<T>> watch(const asio::any_io_executor& executor,
                                                                 T initial) {
  auto shared = std::make_shared<detail::WatchShared<T>>(executor, std::move(initial));
  WatchReceiver<T> receiver(shared, 0);
  return {WatchSender<T>(std::move(shared)), std::move(receiver)};
}

}  // namespace kivo_core::runtime
