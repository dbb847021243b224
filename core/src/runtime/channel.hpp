#pragma once
// Bounded queue between tasks: any number of senders, one receiver.
//
// - send() waits while the queue holds `capacity` values; try_send() never waits.
// - When the receiver is gone, every send fails with ChannelClosed and the values still queued
//   are destroyed at once (a reply handle inside one is dropped, so its caller hears of it).
// - When every sender is gone, the receiver still gets the queued values, then ChannelClosed:
//   the queue has ended.
// - A cancelled receive() or send() loses nothing: the value stays queued or stays with the
//   caller.

#include "base/fatal.hpp"
#include "base/result.hpp"
#include "runtime/errors.hpp"
#include "runtime/notifier.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace kivo_core::runtime {

namespace detail {

// The queue's storage: a ring that grows by doubling as the queue first fills, so that a value
// going through costs no allocation of its own.
template <class T>
class Ring {
 public:
  [[nodiscard]] bool empty() const noexcept { return count_ == 0; }
  [[nodiscard]] std::size_t size() const noexcept { return count_; }
  T& front() noexcept { return *slots_[head_]; }
  void push_back(T value) {
    if (count_ == slots_.size()) grow();
    slots_[(head_ + count_) & (slots_.size() - 1)].emplace(std::move(value));
    ++count_;
  }
  void pop_front() noexcept {
    slots_[head_].reset();
    head_ = (head_ + 1) & (slots_.size() - 1);
    --count_;
  }
  void swap(Ring& other) noexcept {
    slots_.swap(other.slots_);
    std::swap(head_, other.head_);
    std::swap(count_, other.count_);
  }

 private:
  void grow() {
    std::vector<std::optional<T>> next(slots_.empty() ? 4 : slots_.size() * 2);  // a power of two
    for (std::size_t i = 0; i < count_; ++i) next[i] = std::move(slots_[(head_ + i) & (slots_.size() - 1)]);
    slots_.swap(next);
    head_ = 0;
  }
  std::vector<std::optional<T>> slots_;
  std::size_t head_ = 0;
  std::size_t count_ = 0;
};

template <class T>
struct ChannelShared {
  ChannelShared(const asio::any_io_executor& executor, std::size_t cap)
      : capacity(cap), readable(executor), writable(executor), receiver_lost(executor) {}

  std::mutex mutex;
  Ring<T> items;
  const std::size_t capacity;
  std::size_t senders = 1;
  bool receiver_alive = true;
  // Who may be waiting: only they are woken, so that no wake is left behind for a later wait to
  // find stale (each such wake costs the waiter a turn of its executor for nothing).
  bool receiver_waiting = false;
  std::size_t receiver_wants = 1;  // how many queued values wake the waiting receiver
  std::size_t senders_waiting = 0;
  // Whether a sender that just queued a value wakes the receiver: it waits, and the queue now
  // holds what it waits for. The caller holds the mutex.
  bool take_receiver_wake() noexcept {
    if (!receiver_waiting || items.size() < receiver_wants) return false;
    receiver_waiting = false;
    return true;
  }
  Notifier readable;       // the receiver waits here
  Notifier writable;       // senders blocked on a full queue wait here, one wake passed on
  Notifier receiver_lost;  // closed() waits here, one wake passed on
};

}  // namespace detail

template <class T>
class Sender;
template <class T>
class Receiver;
template <class T>
std::pair<Sender<T>, Receiver<T>> channel(const asio::any_io_executor& executor, std::size_t capacity);

template <class T>
class Sender {
 public:
  Sender(const Sender& other) : shared_(other.shared_) {
    if (shared_) {
      std::lock_guard lock(shared_->mutex);
      ++shared_->senders;
    }
  }
  Sender(Sender&& other) noexcept : shared_(std::move(other.shared_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(shared_, other.shared_);
    return *this;
  }
  ~Sender() { release(); }

  // Waits for room, then queues the value. ChannelClosed when the receiver is gone (the value
  // is dropped); operation_aborted when the wait was cancelled (the value is dropped too).
  asio::awaitable<boost::system::error_code> send(T value) {
    if (!shared_) co_return RuntimeError::ChannelClosed;
    bool waited = false;
    for (;;) {
      {
        std::unique_lock lock(shared_->mutex);
        if (!shared_->receiver_alive) {
          lock.unlock();
          if (waited) shared_->writable.notify();
          co_return RuntimeError::ChannelClosed;
        }
        if (shared_->items.size() < shared_->capacity) {
          shared_->items.push_back(std::move(value));
          // A sender that was woken passes the wake on while there is room and others wait.
          const bool pass_on = waited && shared_->items.size() < shared_->capacity && shared_->senders_waiting != 0;
          const bool wake = shared_->take_receiver_wake();
          lock.unlock();
          if (wake) shared_->readable.notify();
          if (pass_on) shared_->writable.notify();
          co_return boost::system::error_code{};
        }
        ++shared_->senders_waiting;
      }
      const auto ec = co_await shared_->writable.wait();
      waited = true;
      {
        std::lock_guard lock(shared_->mutex);
        --shared_->senders_waiting;
      }
      if (ec) {
        shared_->writable.notify();  // the wake may have been meant for another sender
        co_return ec;
      }
    }
  }

  // Queues the value only when there is room now. ChannelClosed or ChannelFull otherwise; the
  // value is dropped then.
  boost::system::error_code try_send(T value) { return try_send_keeping(value); }

  // Queues the value only when there is room now, as try_send; the value stays with the caller
  // when the answer is an error.
  boost::system::error_code try_send_keeping(T& value) {
    if (!shared_) return RuntimeError::ChannelClosed;
    bool wake = false;
    {
      std::lock_guard lock(shared_->mutex);
      if (!shared_->receiver_alive) return RuntimeError::ChannelClosed;
      if (shared_->items.size() >= shared_->capacity) return RuntimeError::ChannelFull;
      shared_->items.push_back(std::move(value));
      wake = shared_->take_receiver_wake();
    }
    if (wake) shared_->readable.notify();
    return {};
  }

  // Queues the values from the front of `values`, in order, while there is room now, under one
  // hold of the lock and with at most one wake-up; how many it queued (they are left moved
  // from). ChannelClosed when the receiver is gone; nothing is queued then.
  Result<std::size_t, boost::system::error_code> try_send_many(std::span<T> values) {
    using Answer = Result<std::size_t, boost::system::error_code>;
    if (!shared_) return Answer(boost::system::in_place_error, RuntimeError::ChannelClosed);
    std::size_t queued = 0;
    bool wake = false;
    {
      std::lock_guard lock(shared_->mutex);
      if (!shared_->receiver_alive) return Answer(boost::system::in_place_error, RuntimeError::ChannelClosed);
      while (queued < values.size() && shared_->items.size() < shared_->capacity)
        shared_->items.push_back(std::move(values[queued++]));
      wake = queued != 0 && shared_->take_receiver_wake();
    }
    if (wake) shared_->readable.notify();
    return Answer(boost::system::in_place_value, queued);
  }

  // True once the receiver is gone.
  [[nodiscard]] bool is_closed() const {
    if (!shared_) return true;
    std::lock_guard lock(shared_->mutex);
    return !shared_->receiver_alive;
  }

  // Completes when the receiver is gone; operation_aborted when cancelled first.
  asio::awaitable<boost::system::error_code> closed() const {
    if (!shared_) co_return boost::system::error_code{};
    for (;;) {
      if (is_closed()) {
        shared_->receiver_lost.notify();  // wake the next one waiting here
        co_return boost::system::error_code{};
      }
      if (const auto ec = co_await shared_->receiver_lost.wait()) co_return ec;
    }
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> channel(const asio::any_io_executor&, std::size_t);
  explicit Sender(std::shared_ptr<detail::ChannelShared<T>> shared) : shared_(std::move(shared)) {}

  void release() noexcept {
    if (!shared_) return;
    bool last = false;
    {
      std::lock_guard lock(shared_->mutex);
      last = --shared_->senders == 0;
    }
    if (last) shared_->readable.notify();
    shared_.reset();
  }

  std::shared_ptr<detail::ChannelShared<T>> shared_;
};

template <class T>
class Receiver {
 public:
  Receiver(Receiver&& other) noexcept : shared_(std::move(other.shared_)) {}
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      close();
      shared_ = std::move(other.shared_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  // The next value; ChannelClosed when every sender is gone and nothing is queued;
  // operation_aborted when the wait was cancelled.
  asio::awaitable<Result<T, boost::system::error_code>> receive() {
    if (!shared_) co_return Result<T, boost::system::error_code>(boost::system::in_place_error, RuntimeError::ChannelClosed);
    for (;;) {
      if (auto value = take()) co_return Result<T, boost::system::error_code>(boost::system::in_place_value, std::move(*value));
      {
        std::lock_guard lock(shared_->mutex);
        if (!shared_->items.empty()) continue;  // sent since take() looked
        if (shared_->senders == 0)
          co_return Result<T, boost::system::error_code>(boost::system::in_place_error, RuntimeError::ChannelClosed);
        shared_->receiver_waiting = true;
        shared_->receiver_wants = 1;
      }
      if (const auto ec = co_await shared_->readable.wait())
        co_return Result<T, boost::system::error_code>(boost::system::in_place_error, ec);
    }
  }

  // Completes once a value is queued or the queue has ended, taking nothing; operation_aborted
  // when the wait was cancelled. For racing the queue against other sources: a receive() that
  // has already taken its value when another source wins the race would lose that value, while
  // a ready() that loses the race leaves the value queued for try_receive().
  // With `at_least`, it completes once that many values are queued (or the queue is full, or it
  // has ended): a receiver that takes values in batches is woken once per batch, not per value.
  asio::awaitable<boost::system::error_code> ready(std::size_t at_least = 1) {
    if (!shared_) co_return boost::system::error_code{};
    const std::size_t wanted = std::clamp<std::size_t>(at_least, 1, shared_->capacity);
    for (;;) {
      {
        std::lock_guard lock(shared_->mutex);
        if (shared_->items.size() >= wanted || shared_->senders == 0) co_return boost::system::error_code{};
        shared_->receiver_waiting = true;  // senders wake only a receiver that says it waits
        shared_->receiver_wants = wanted;
      }
      if (const auto ec = co_await shared_->readable.wait()) co_return ec;
    }
  }

  // A queued value, if there is one now.
  std::optional<T> try_receive() {
    if (!shared_) return std::nullopt;
    return take();
  }

  // Moves the queued values, oldest first, to the end of `out`: at most `max`, and none after
  // the first one for which `last(value)` holds. Under one hold of the lock, with at most one
  // wake-up for the senders. How many it moved.
  template <class Last>
  std::size_t try_receive_many(std::vector<T>& out, std::size_t max, Last last) {
    if (!shared_) return 0;
    std::size_t moved = 0;
    bool wake = false;
    {
      std::lock_guard lock(shared_->mutex);
      while (moved < max && !shared_->items.empty()) {
        out.push_back(std::move(shared_->items.front()));
        shared_->items.pop_front();
        ++moved;
        if (last(out.back())) break;
      }
      // One wake is enough: a woken sender passes it on while there is room.
      wake = moved != 0 && shared_->senders_waiting != 0;
    }
    if (wake) shared_->writable.notify();
    return moved;
  }
  std::size_t try_receive_many(std::vector<T>& out, std::size_t max) {
    return try_receive_many(out, max, [](const T&) { return false; });
  }

  // True when every sender is gone and nothing is left to receive.
  [[nodiscard]] bool ended() const {
    if (!shared_) return true;
    std::lock_guard lock(shared_->mutex);
    return shared_->items.empty() && shared_->senders == 0;
  }

  // Gives up the queue: senders fail from now on and the queued values are destroyed.
  void close() noexcept {
    if (!shared_) return;
    detail::Ring<T> dropped;
    {
      std::lock_guard lock(shared_->mutex);
      shared_->receiver_alive = false;
      dropped.swap(shared_->items);
    }
    shared_->writable.notify();
    shared_->receiver_lost.notify();
    shared_.reset();
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> channel(const asio::any_io_executor&, std::size_t);
  explicit Receiver(std::shared_ptr<detail::ChannelShared<T>> shared) : shared_(std::move(shared)) {}

  std::optional<T> take() {
    std::optional<T> value;
    bool wake = false;
    {
      std::lock_guard lock(shared_->mutex);
      if (shared_->items.empty()) return std::nullopt;
      value.emplace(std::move(shared_->items.front()));
      shared_->items.pop_front();
      wake = shared_->senders_waiting != 0;
    }
    if (wake) shared_->writable.notify();
    return value;
  }

  std::shared_ptr<detail::ChannelShared<T>> shared_;
};

// A queue holding at most `capacity` values (capacity 0 is a programming error and fatal).
template <class T>
[[nodiscard]] std::pair<Sender<T>, Receiver<T>> channel(const asio::any_io_executor& executor,
                                                        std::size_t capacity) {
  if (capacity == 0) fatal("queue capacity must be positive");
  auto shared = std::make_shared<detail::ChannelShared<T>>(executor, capacity);
  return {Sender<T>(shared), Receiver<T>(shared)};
}

}  // namespace kivo_core::runtime
