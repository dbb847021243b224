#pragma once
// The state core: one live value of type S, changed only by publishing events of type E through
// `Reducer`, and read by subscribers that each get a snapshot and then every later event, in
// order, through a bounded queue of their own. A subscriber that falls more than its queue's
// capacity behind is told to start again ("resync") instead of slowing the writer.
//
// Lock order: the core lock before a queue lock, never the reverse. Wake-ups are issued after the
// queue lock is released.

#include "base/fatal.hpp"
#include "base/guarded.hpp"
#include "lib/awaitable_fwd.hpp"
#include "lib/notifier.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace kivo_core::lib {

// The state at a revision: the number of events applied to it (0 before the first).
template <class S>
struct Snapshot {
  std::uint64_t revision = 0;
  S state;
  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

// One published event with the revision it produced; the first event of a core has revision 1.
template <class E>
struct Sequenced {
  std::uint64_t revision = 0;
  E event;
  friend bool operator==(const Sequenced&, const Sequenced&) = default;
};

// What one read of a subscription reports.
template <class E>
struct Batch {
  enum class Kind { events, resync, closed };

  Kind kind = Kind::closed;
  std::vector<Sequenced<E>> events;  // non-empty, in revision order, when kind is events

  [[nodiscard]] static Batch of(std::vector<Sequenced<E>> events) {
    return Batch{Kind::events, std::move(events)};
  }
  [[nodiscard]] static Batch resync() { return Batch{Kind::resync, {}}; }
  [[nodiscard]] static Batch closed() { return Batch{Kind::closed, {}}; }

  [[nodiscard]] bool is_events() const { return kind == Kind::events; }
  [[nodiscard]] bool is_resync() const { return kind == Kind::resync; }
  [[nodiscard]] bool is_closed() const { return kind == Kind::closed; }
  friend bool operator==(const Batch&, const Batch&) = default;
};

inline constexpr std::string_view subscription_lock_poisoned = "subscription lock poisoned";
inline constexpr std::string_view core_lock_poisoned = "core lock poisoned";

namespace detail {

template <class E>
struct Queue {
  std::vector<Sequenced<E>> pending;  // oldest first, never longer than capacity
  std::size_t capacity = 1;
  bool overflowed = false;  // once set, stays set; the queue is then empty
  bool closed = false;      // once set, stays set

  void drop_all() { std::vector<Sequenced<E>>().swap(pending); }
};

// What the core and one subscriber share.
template <class E>
struct Shared {
  Shared(std::size_t capacity, bool closed)
      : queue(std::in_place, Queue<E>{{}, capacity, false, closed}) {}

  OnePermitNotifier notifier;
  Guarded<Queue<E>> queue;

  // The next report when there is one, without waiting.
  [[nodiscard]] std::optional<Batch<E>> take(std::size_t max) {
    std::vector<Sequenced<E>> events;
    bool left_some = false;
    {
      auto q = queue.lock_or_fatal(subscription_lock_poisoned);
      if (q->overflowed) return Batch<E>::resync();
      if (q->pending.empty()) {
        if (q->closed) return Batch<E>::closed();
        return std::nullopt;
      }
      const std::size_t n = std::min(q->pending.size(), max == 0 ? std::size_t{1} : max);
      // The queue keeps its buffer for the events to come.
      const auto end = q->pending.begin() + static_cast<std::ptrdiff_t>(n);
      events.assign(std::make_move_iterator(q->pending.begin()), std::make_move_iterator(end));
      q->pending.erase(q->pending.begin(), end);
      left_some = !q->pending.empty();
    }
    // Deliveries wake a reader only when they fill an empty queue, so events left behind pass
    // the wake-up on, in case another read is waiting.
    if (left_some) notifier.notify();
    return Batch<E>::of(std::move(events));
  }

  enum class Delivery { keep, drop };

  // Queues the events in order under one hold of the queue lock, with at most one wake-up. The
  // event that finds the queue full is not queued, nor any after it: the queue overflows. With
  // `take` the events are moved in rather than copied.
  Delivery deliver(std::span<Sequenced<E>> events, bool take) {
    bool wake = true;
    Delivery answer = Delivery::keep;
    {
      auto q = queue.lock_or_fatal(subscription_lock_poisoned);
      if (q->overflowed || q->closed) return Delivery::drop;  // no wake-up
      // A reader waits only after finding the queue empty, so the events that fill an empty
      // queue wake it; later ones find it awake, or its permit already left.
      wake = q->pending.empty();
      for (Sequenced<E>& event : events) {
        if (q->pending.size() >= q->capacity) {
          q->drop_all();
          q->overflowed = true;
          answer = Delivery::drop;
          break;
        }
        if (take)
          q->pending.push_back(std::move(event));
        else
          q->pending.push_back(event);
      }
    }
    if (wake) notifier.notify();
    return answer;
  }

  void close() {
    queue.lock_or_fatal(subscription_lock_poisoned)->closed = true;
    notifier.notify();
  }

  void cancel() {
    {
      auto q = queue.lock_or_fatal(subscription_lock_poisoned);
      q->drop_all();
      q->closed = true;
    }
    notifier.notify();
  }
};

}  // namespace detail

// A subscriber's handle. Copies share one queue; when the last copy is gone the core forgets the
// queue at its next publish. One reader at a time.
template <class E>
class Subscription {
 public:
  // Ends the subscription and drops what it holds; reads answer closed from now on (resync when
  // the queue had overflowed).
  void cancel() { shared_->cancel(); }

  // Waits, without blocking a thread, until there is something to report: up to `max` events
  // (one when max is 0), resync, or closed. A wait cancelled through the coroutine's
  // cancellation slot answers closed and takes nothing from the queue.
  // Defined in lib/next_batch.hpp.
  [[nodiscard]] Awaitable<Batch<E>> next_batch(std::size_t max);

  // The same report, blocking the calling thread while there is nothing to report.
  [[nodiscard]] Batch<E> wait_batch(std::size_t max) {
    for (;;) {
      if (auto batch = shared_->take(max)) return std::move(*batch);
      shared_->notifier.wait();
    }
  }

  // The report if there is one now; nothing when a read would wait.
  [[nodiscard]] std::optional<Batch<E>> try_batch(std::size_t max) { return shared_->take(max); }

 private:
  template <class, class, class>
  friend class Core;
  explicit Subscription(std::shared_ptr<detail::Shared<E>> shared) : shared_(std::move(shared)) {}

  std::shared_ptr<detail::Shared<E>> shared_;
};

template <class S, class E>
struct Subscribed {
  Snapshot<S> snapshot;
  Subscription<E> subscription;
};

// `Reducer` is default-constructible and callable as reducer(S&, const E&).
template <class S, class E, class Reducer>
class Core {
 public:
  using State = S;
  using Event = E;

  explicit Core(S initial) : state_(std::in_place, std::move(initial)) {}
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  // A core is shared between its writer and its readers.
  [[nodiscard]] static std::shared_ptr<Core> create(S initial) {
    return std::make_shared<Core>(std::move(initial));
  }

  // A snapshot and the queue that continues from it, both taken in one hold of the core lock.
  // On a closed core the queue is closed from the start and never registered.
  [[nodiscard]] Subscribed<S, E> subscribe(std::size_t capacity) {
    if (capacity == 0) fatal("queue capacity must be positive");
    auto core = lock();
    auto shared = std::make_shared<detail::Shared<E>>(capacity, core->closed);
    if (!core->closed) core->subscribers.push_back(shared);
    return Subscribed<S, E>{Snapshot<S>{core->revision, core->state},
                            Subscription<E>(std::move(shared))};
  }

  // Applies the event, counts it and hands a copy to every registered queue. Only the writer
  // calls it.
  void publish(E event) {
    auto core = lock();
    Sequenced<E> sequenced = apply(*core, std::move(event));
    deliver(*core, std::span<Sequenced<E>>(&sequenced, 1));
  }

  // Publishes the events in order, as many publish() calls would, under one hold of the core
  // lock and of each queue's lock, waking each reader at most once.
  void publish_all(std::vector<E> events) {
    if (events.empty()) return;
    std::vector<Sequenced<E>> sequenced;
    sequenced.reserve(events.size());
    auto core = lock();
    for (E& event : events) sequenced.push_back(apply(*core, std::move(event)));
    deliver(*core, std::span<Sequenced<E>>(sequenced));
  }

  // Runs `f` on the current state under the core lock and returns its result.
  template <class F>
  auto read(F&& f) -> std::invoke_result_t<F, const S&> {
    auto core = lock();
    return std::forward<F>(f)(static_cast<const S&>(core->state));
  }

  [[nodiscard]] S state() { return lock()->state; }
  [[nodiscard]] bool is_closed() { return lock()->closed; }

  // Ends the core and every queue; queued events stay readable.
  void close() {
    auto core = lock();
    core->closed = true;
    auto subscribers = std::move(core->subscribers);
    core->subscribers.clear();
    for (auto& weak : subscribers) {
      if (auto shared = weak.lock()) shared->close();
    }
  }

  // Queues still registered (including ones whose handle is gone, until the next publish).
  [[nodiscard]] std::size_t registered() { return lock()->subscribers.size(); }

  // Test hook: pretend that many events were published.
  void set_revision_for_test(std::uint64_t revision) { lock()->revision = revision; }

 private:
  struct Inner {
    S state;
    std::uint64_t revision = 0;
    std::vector<std::weak_ptr<detail::Shared<E>>> subscribers;
    bool closed = false;

    template <class... Args>
    explicit Inner(Args&&... args) : state(std::forward<Args>(args)...) {}
  };

  typename Guarded<Inner>::Guard lock() { return state_.lock_or_fatal(core_lock_poisoned); }

  Sequenced<E> apply(Inner& core, E event) {
    if (core.revision == std::numeric_limits<std::uint64_t>::max()) fatal("revision exhausted");
    core.revision += 1;
    reducer_(core.state, static_cast<const E&>(event));
    return Sequenced<E>{core.revision, std::move(event)};
  }

  // Hands the events to every registered queue, forgetting the queues that are gone or
  // overflowed. The last live queue takes the events themselves, the others copies: with one
  // reader, as with the page, nothing is copied.
  static void deliver(Inner& core, std::span<Sequenced<E>> events) {
    auto& subscribers = core.subscribers;
    std::size_t kept = 0;
    std::shared_ptr<detail::Shared<E>> next;
    std::size_t next_at = 0;
    // Each queue is handed the events once the next live one is known, so the last one is
    // known to be last.
    const auto hand = [&](bool last) {
      if (next->deliver(events, last) == detail::Shared<E>::Delivery::drop) return;
      if (kept != next_at) subscribers[kept] = std::move(subscribers[next_at]);
      ++kept;
    };
    for (std::size_t i = 0; i < subscribers.size(); ++i) {
      auto shared = subscribers[i].lock();
      if (!shared) continue;
      if (next) hand(false);
      next = std::move(shared);
      next_at = i;
    }
    if (next) hand(true);
    subscribers.resize(kept);
  }

  Guarded<Inner> state_;
  [[no_unique_address]] Reducer reducer_;
};

}  // namespace kivo_core::lib
