#include "runtime/notifier.hpp"

#include <boost/asio/any_completion_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/prefer.hpp>

#include <cstdint>
#include <deque>
#include <mutex>
#include <utility>

namespace kivo_core::runtime {

namespace {

using Handler = asio::any_completion_handler<void(boost::system::error_code)>;

struct Waiter {
  std::uint64_t id;
  Handler handler;
  asio::cancellation_slot slot;
  asio::any_completion_executor work;  // keeps the waiter's executor from running out of work
};

// The completion, run on the waiter's own executor. The cancellation slot is cleared there:
// slots are only touched from the executor that owns them.
struct Completion {
  Waiter waiter;
  boost::system::error_code ec;

  using executor_type = asio::any_completion_executor;
  executor_type get_executor() const noexcept { return waiter.work; }

  void operator()() {
    if (waiter.slot.is_connected()) waiter.slot.clear();
    Handler handler = std::move(waiter.handler);
    waiter.work = asio::any_completion_executor();
    std::move(handler)(ec);
  }
};

// Never inline: the waiter resumes later on its own executor, not inside notify(). The
// completion goes straight there, never-blocking and marked as a continuation of the notifying
// work: when notify() runs on a thread of the waiter's own pool, the pool keeps the waiter for
// that thread to run next instead of waking a sleeping thread for every hand-over (which made a
// flood of lines cost a futex wake and a thread switch per line). From any other thread it is an
// ordinary post.
void complete(Waiter waiter, boost::system::error_code ec) {
  const asio::any_completion_executor via = waiter.work;
  via.execute(Completion{std::move(waiter), ec});
}

}  // namespace

struct Notifier::State {
  std::mutex mutex;
  bool permit = false;
  std::uint64_t next_id = 0;
  std::deque<Waiter> waiters;

  void cancel(std::uint64_t id) {
    std::unique_lock lock(mutex);
    for (auto it = waiters.begin(); it != waiters.end(); ++it) {
      if (it->id != id) continue;
      Waiter w = std::move(*it);
      waiters.erase(it);
      lock.unlock();
      complete(std::move(w), asio::error::operation_aborted);
      return;
    }
  }
};

Notifier::Notifier(const asio::any_io_executor& executor)
    : fallback_(executor), state_(std::make_shared<State>()) {}

Notifier::Notifier()
    : fallback_(asio::system_executor()), state_(std::make_shared<State>()) {}

Notifier::~Notifier() {
  std::deque<Waiter> pending;
  {
    std::lock_guard lock(state_->mutex);
    pending.swap(state_->waiters);
  }
  for (auto& w : pending) complete(std::move(w), asio::error::operation_aborted);
}

void Notifier::notify() noexcept {
  std::unique_lock lock(state_->mutex);
  if (state_->waiters.empty()) {
    state_->permit = true;
    return;
  }
  Waiter w = std::move(state_->waiters.front());
  state_->waiters.pop_front();
  lock.unlock();
  complete(std::move(w), {});
}

bool Notifier::try_take() noexcept {
  std::lock_guard lock(state_->mutex);
  const bool had = state_->permit;
  state_->permit = false;
  return had;
}

void Notifier::start(Handler handler, asio::any_completion_executor executor) {
  auto work = asio::prefer(std::move(executor), asio::execution::outstanding_work.tracked);
  std::unique_lock lock(state_->mutex);
  if (state_->permit) {
    state_->permit = false;
    lock.unlock();
    complete(Waiter{0, std::move(handler), {}, std::move(work)}, {});
    return;
  }
  const std::uint64_t id = ++state_->next_id;
  auto slot = asio::get_associated_cancellation_slot(handler);
  if (slot.is_connected()) {
    slot.assign([weak = std::weak_ptr<State>(state_), id](asio::cancellation_type) {
      if (auto state = weak.lock()) state->cancel(id);
    });
  }
  state_->waiters.push_back(Waiter{id, std::move(handler), slot, std::move(work)});
}

}  // namespace kivo_core::runtime
