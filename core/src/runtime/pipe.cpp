/*
 * Carries bytes between two stream ends through a pair of ring buffers, one per direction, under
 * one shared mutex. Each operation first makes a non-waiting attempt; if that settles it, the
 * result is posted to the handler, otherwise a coroutine is spawned that sleeps on the direction's
 * notifier and repeats the attempt after each wake. An attempt that must wait leaves a flag, and
 * the opposite side's next transfer clears it and notifies. Shutdown and close set state first and
 * then notify, so sleepers wake, look again and find their final result.
 */
#include "runtime/pipe.hpp"

#include "runtime/notifier.hpp"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/blocking.hpp>
#include <boost/asio/require.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <cstring>
#include <exception>
#include <mutex>
#include <utility>
#include <vector>

namespace kivo_core::runtime {

namespace {

using boost::system::error_code;

// One direction: bytes written by one end, read by the other.
struct Direction {
  Direction(const asio::any_io_executor& executor, std::size_t capacity)
      : buffer(capacity), readable(executor), writable(executor) {}

  std::vector<char> buffer;  // ring
  // Index of the oldest unread byte; the next write goes to (head + size) % capacity.
  std::size_t head = 0;
  std::size_t size = 0;
  bool sending_done = false;    // the writing end shut down or closed
  bool receiver_closed = false;  // the reading end closed
  // A read found nothing (a write found no room) and may be waiting: the other side wakes it.
  // Without one, nobody is woken, so no wake is left behind for a later wait to find stale.
  bool reader_waiting = false;
  bool writer_waiting = false;
  Notifier readable;
  Notifier writable;
};

struct Shared {
  // Both elements are built in place, since a Direction holds notifiers and can be neither copied
  // nor moved.
  Shared(const asio::any_io_executor& executor, std::size_t capacity)
      : directions{Direction(executor, capacity), Direction(executor, capacity)} {}
  std::mutex mutex;
  Direction directions[2];  // directions[i] carries what end i writes
  bool closed[2] = {false, false};
};

// With ready false the caller has to wait and the other fields mean nothing; with ready true, ec
// and n are the final result.
struct Attempt {
  bool ready = false;
  error_code ec;
  std::size_t n = 0;
};

struct Outcome {
  error_code ec;
  std::size_t n = 0;
};

// The order of the checks matters: this end's own close wins over everything, and end of stream is
// reported only once the ring is empty, so bytes sent before a shutdown are still read.
Attempt try_read(Shared& shared, int end, asio::mutable_buffer out) {
  Direction& d = shared.directions[1 - end];
  std::size_t n = 0;
  bool wake = false;
  {
    std::lock_guard lock(shared.mutex);
    if (shared.closed[end]) return {true, asio::error::operation_aborted, 0};
    if (out.size() == 0) return {true, {}, 0};
    if (d.size == 0) {
      if (d.sending_done) return {true, asio::error::eof, 0};
      // Set under the same lock that saw the ring empty. A write landing before the wait begins
      // therefore sees the flag, and its notify is kept as a permit, so the wake is not lost.
      d.reader_waiting = true;
      return {};
    }
    n = std::min(out.size(), d.size);
    const std::size_t cap = d.buffer.size();
    // The copy may wrap. With capacity 8, head 6, size 5 and room for 4 bytes, n is 4 and first is
    // 2: slots 6 and 7 are copied, then 0 and 1, leaving head 2 and size 1.
    const std::size_t first = std::min(n, cap - d.head);
    auto* dst = static_cast<char*>(out.data());
    std::memcpy(dst, d.buffer.data() + d.head, first);
    std::memcpy(dst + first, d.buffer.data(), n - first);
    d.head = (d.head + n) % cap;
    d.size -= n;
    if (d.size == 0) d.head = 0;
    wake = std::exchange(d.writer_waiting, false);
  }
  if (wake) d.writable.notify();
  return {true, {}, n};
}

Attempt try_write(Shared& shared, int end, asio::const_buffer in) {
  Direction& d = shared.directions[end];
  std::size_t n = 0;
  bool wake = false;
  {
    std::lock_guard lock(shared.mutex);
    if (shared.closed[end]) return {true, asio::error::operation_aborted, 0};
    if (d.sending_done || d.receiver_closed) return {true, asio::error::broken_pipe, 0};
    if (in.size() == 0) return {true, {}, 0};
    const std::size_t cap = d.buffer.size();
    if (d.size == cap) {
      d.writer_waiting = true;
      return {};
    }
    // Takes only what fits. With capacity 8, head 6, size 1 and 10 bytes offered, n is 7 and tail
    // is 7: one byte goes to slot 7, six to slots 0 to 5, and the ring is full.
    n = std::min(in.size(), cap - d.size);
    const std::size_t tail = (d.head + d.size) % cap;
    const std::size_t first = std::min(n, cap - tail);
    const auto* src = static_cast<const char*>(in.data());
    std::memcpy(d.buffer.data() + tail, src, first);
    std::memcpy(d.buffer.data(), src + first, n - first);
    d.size += n;
    wake = std::exchange(d.reader_waiting, false);
  }
  if (wake) d.readable.notify();
  return {true, {}, n};
}

// Holds its own reference to the shared state, so the wait outlives the end that started it. The
// caller's buffer must stay valid until completion.
asio::awaitable<Outcome> wait_read(std::shared_ptr<Shared> shared, int end, asio::mutable_buffer out) {
  // A spawned coroutine reacts only to terminal cancellation by default. Total cancellation can be
  // accepted too, because a cancelled wait has moved no bytes.
  co_await asio::this_coro::reset_cancellation_state(asio::enable_total_cancellation());
  for (;;) {
    const Attempt a = try_read(*shared, end, out);
    if (a.ready) co_return Outcome{a.ec, a.n};
    // A wake is only a hint to try again: a permit left by a shutdown or an abandoned wait costs
    // one extra pass.
    if (const auto ec = co_await shared->directions[1 - end].readable.wait()) co_return Outcome{ec, 0};
  }
}

asio::awaitable<Outcome> wait_write(std::shared_ptr<Shared> shared, int end, asio::const_buffer in) {
  co_await asio::this_coro::reset_cancellation_state(asio::enable_total_cancellation());
  for (;;) {
    const Attempt a = try_write(*shared, end, in);
    if (a.ready) co_return Outcome{a.ec, a.n};
    if (const auto ec = co_await shared->directions[end].writable.wait()) co_return Outcome{ec, 0};
  }
}

// Completes on the handler's own executor (`via` when it has none), never inside the initiating
// call. The handler is type-erased, and so is its executor, which cannot be asked not to block:
// it would run the completion inline, and a reader or writer that starts its next operation from
// there while the pipe stays ready would recurse until the stack runs out. So the completion is
// deferred on `via` first, then dispatched to the handler's executor.
template <class Handler, class... Args>
void complete(const asio::any_io_executor& via, Handler handler, Args... args) {
  asio::require(via, asio::execution::blocking.never)
      .execute([via, h = std::move(handler), args...]() mutable {
        const auto executor = asio::get_associated_executor(h, via);
        asio::dispatch(executor, [h = std::move(h), args...]() mutable { std::move(h)(args...); });
      });
}

class PipeEnd final : public StreamImpl {
 public:
  PipeEnd(asio::any_io_executor executor, std::shared_ptr<Shared> shared, int end)
      : executor_(std::move(executor)), shared_(std::move(shared)), end_(end) {}
  ~PipeEnd() override { close(); }

  asio::any_io_executor executor() override { return executor_; }

  void async_read_some(asio::mutable_buffer buffer, IoHandler handler) override {
    const Attempt a = try_read(*shared_, end_, buffer);
    if (a.ready) return complete(executor_, std::move(handler), a.ec, a.n);
    start(wait_read(shared_, end_, buffer), std::move(handler));
  }

  void async_write_some(asio::const_buffer buffer, IoHandler handler) override {
    const Attempt a = try_write(*shared_, end_, buffer);
    if (a.ready) return complete(executor_, std::move(handler), a.ec, a.n);
    start(wait_write(shared_, end_, buffer), std::move(handler));
  }

  // On a full ring the attempt returns zero bytes and no error, as the interface asks. It also
  // sets writer_waiting, so the next read that takes bytes notifies writable.
  std::size_t write_now(asio::const_buffer buffer, error_code& ec) override {
    const Attempt a = try_write(*shared_, end_, buffer);
    ec = a.ec;
    return a.n;
  }

  void async_shutdown(DoneHandler handler) override {
    error_code ec;
    {
      std::lock_guard lock(shared_->mutex);
      if (shared_->closed[end_])
        ec = asio::error::operation_aborted;
      else
        shared_->directions[end_].sending_done = true;
    }
    // Notifies whether or not a reader is flagged; without a sleeper the permit is stored and a
    // later wait merely rechecks.
    shared_->directions[end_].readable.notify();
    complete(executor_, std::move(handler), ec);
  }

  // Only the first call acts, so the destructor may follow an explicit close. Bytes this end
  // already wrote stay readable by the other.
  void close() noexcept override {
    {
      std::lock_guard lock(shared_->mutex);
      if (shared_->closed[end_]) return;
      shared_->closed[end_] = true;
      shared_->directions[end_].sending_done = true;
      shared_->directions[1 - end_].receiver_closed = true;
    }
    // Each of the four notifiers may have a sleeper: this end's operations wake to
    // operation_aborted, the peer's read to remaining data or eof, its write to broken_pipe.
    for (Direction& d : shared_->directions) {
      d.readable.notify();
      d.writable.notify();
    }
  }

 private:
  void start(asio::awaitable<Outcome> wait, IoHandler handler) {
    // Fetched before the handler is moved into the lambda, then bound to the spawned coroutine so
    // that cancelling the caller's operation reaches the wait.
    auto slot = asio::get_associated_cancellation_slot(handler);
    asio::co_spawn(executor_, std::move(wait),
                   asio::bind_cancellation_slot(
                       slot, [h = std::move(handler), fallback = executor_](std::exception_ptr e, Outcome o) mutable {
                         if (e) o = Outcome{asio::error::operation_aborted, 0};
                         complete(fallback, std::move(h), o.ec, o.n);
                       }));
  }

  asio::any_io_executor executor_;
  std::shared_ptr<Shared> shared_;
  int end_;
};

}  // namespace

std::pair<Stream, Stream> make_pipe(const asio::any_io_executor& executor, std::size_t capacity) {
  // A capacity of 0 would make the ring count as full from the start, leaving every non-empty
  // write waiting, so it becomes 1.
  auto shared = std::make_shared<Shared>(executor, capacity == 0 ? 1 : capacity);
  return {Stream(std::make_unique<PipeEnd>(executor, shared, 0)), Stream(std::make_unique<PipeEnd>(executor, shared, 1))};
}

}  // namespace kivo_core::runtime
