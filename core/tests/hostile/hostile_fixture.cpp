#include "hostile_fixture.hpp"
#include "testing/sanitizer_heap.hpp"

#include <cstddef>
#include <cstdio>
#include <fstream>
#include <unistd.h>

namespace hostile {

using namespace kivo_core;
using namespace kivo_core::irc;

std::size_t held_now() {
#ifdef KIVO_HEAP_FROM_SANITIZER
  return __sanitizer_get_current_allocated_bytes();
#else
  std::ifstream statm("/proc/self/statm");
  std::size_t total = 0, resident = 0;
  statm >> total >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
#endif
}

Watched Watch::operator()(kivo_testing::FakeIrcServer& server) const {
  asio::io_context io;
  auto outbound_queue = runtime::channel<Outbound>(io.get_executor(), 64);
  runtime::Notifier probe(io.get_executor());
  Watched seen;
  const std::size_t heap_at_start = held_now();

  kivo_testing::run_async(io, [&](asio::any_io_executor ex) -> asio::awaitable<void> {
    // The event queue ends with this task, and with it the task that takes the events.
    auto event_queue = runtime::channel<Event>(ex, 256);
    auto link = co_await session_test::open_link(ex, server.port());
    SessionState state(*link.writer, event_queue.first, SharedGeneral(), limits);
    state.nickname = "kivo";
    state.registered = true;
    start_clocks(state, Clock::now());
    setup(state);

    // Events are taken as fast as they come.
    asio::co_spawn(ex, [this, events = std::move(event_queue.second)]() mutable -> asio::awaitable<void> {
      for (;;) {
        auto event = co_await events.receive();
        if (!event) co_return;
        on_event(*event);
      }
    }, asio::detached);

    bool stopping = false;
    Clock::time_point stop_asked;
    auto loop = [&]() -> asio::awaitable<void> {
      auto ended = co_await drive(state, *link.lines, outbound_queue.second, probe);
      if (stopping) co_return;
      seen.loop_ended = true;
      seen.ending = ended ? "normal" : ended.error().display();
    };

    // Every task here shares the loop's thread, so each learns what happened only when the loop
    // next lets go of it. A line the session wrote is therefore timed by the earlier of two
    // upper bounds: when the server read it, and when this side first saw it done.
    const auto written_at = [&](const std::string& line) -> std::optional<Clock::time_point> {
      const auto lines = server.received(0);
      const auto at = server.received_at(0);
      for (std::size_t i = 0; i < std::min(lines.size(), at.size()); ++i)
        if (lines[i] == line) return at[i];
      return std::nullopt;
    };

    // Requests are queued from a task of their own, so that a request the loop leaves waiting
    // does not hold up the sampling.
    std::optional<Clock::time_point> request_asked;
    std::string request_line;
    auto requester = [&]() -> asio::awaitable<void> {
      asio::steady_timer timer(ex);
      for (std::size_t n = 0;; ++n) {
        request_line = "PING :alive-" + std::to_string(n);
        auto request = send_request(request_line, std::nullopt);
        auto [reply, answer] = runtime::oneshot<Ack>(ex);
        request->ack.emplace(std::move(reply));
        request_asked = Clock::now();
        (void)co_await outbound_queue.first.send(std::move(*request));
        (void)co_await answer.receive();
        auto done = Clock::now();
        if (const auto arrived = written_at(request_line)) done = std::min(done, *arrived);
        seen.slowest_request = std::max(seen.slowest_request, done - *request_asked);
        request_asked.reset();
        ++seen.requests;
        timer.expires_after(50ms);
        co_await timer.async_wait(asio::use_awaitable);
      }
    };

    auto watch = [&]() -> asio::awaitable<void> {
      asio::steady_timer timer(ex);
      const auto start = Clock::now();
      std::optional<Clock::time_point> probed;  // the outstanding probe
      std::optional<Clock::time_point> pinged;  // when its PING was first seen sent
      std::string ping;
      while (Clock::now() - start < at_most) {
        seen.peak_bytes = std::max(seen.peak_bytes, state.server_bytes());
        const std::size_t held = held_now();
        seen.heap_growth = std::max(seen.heap_growth, held - std::min(held, heap_at_start));
        if (written_at("PONG :end-of-flood")) {
          seen.flood_handled = true;
          break;
        }
        if (probed && !pinged && state.liveness.pending) {
          pinged = Clock::now();
          ping = "PING :" + *state.liveness.pending;
        }
        if (pinged) {
          if (const auto arrived = written_at(ping)) {
            seen.slowest_probe = std::max(seen.slowest_probe, std::min(*arrived, *pinged) - *probed);
            ++seen.probes;
            probed.reset();
            pinged.reset();
          }
        }
        if (!probed && probing) {
          // The server's answer to the last PING is taken as read; the next probe asks again.
          state.liveness.pending.reset();
          probed = Clock::now();
          probe.notify();
        }
        timer.expires_after(5ms);
        co_await timer.async_wait(asio::use_awaitable);
      }
      const auto end = Clock::now();
      stopping = true;
      stop_asked = end;
      if (probed) seen.slowest_probe = std::max(seen.slowest_probe, pinged.value_or(end) - *probed);
      if (request_asked) {
        const auto arrived = written_at(request_line);
        seen.slowest_request = std::max(seen.slowest_request, arrived.value_or(end) - *request_asked);
      }
    };

    // The stop: when the watch ends, the loop is dropped as a session's stop drops it.
    co_await ((loop() || requester()) || watch());
    if (stopping) seen.stop_took = Clock::now() - stop_asked;
    seen.peak_bytes = std::max(seen.peak_bytes, state.server_bytes());
    check(state);
  });
  seen.written = server.received(0);
  return seen;
}

void expect_held(const Watched& w, const std::string& name, std::size_t budget, bool ends_by_itself) {
  SCOPED_TRACE(name);
  using std::chrono::duration_cast;
  using ms = std::chrono::milliseconds;
  std::printf("[ hostile  ] %s: state %zu bytes, heap +%zu, slowest request %lld ms, probe %lld ms, stop %lld ms%s\n",
              name.c_str(), w.peak_bytes, w.heap_growth,
              static_cast<long long>(duration_cast<ms>(w.slowest_request).count()),
              static_cast<long long>(duration_cast<ms>(w.slowest_probe).count()),
              static_cast<long long>(duration_cast<ms>(w.stop_took).count()), w.flood_handled ? ", handled" : "");
  EXPECT_LE(w.peak_bytes, budget);
  EXPECT_LE(w.heap_growth, budget + kHeapSlack);
  EXPECT_GT(w.requests, 0u);
  EXPECT_LE(w.slowest_request, kAnswerWithin);
  if (!ends_by_itself) {
    // A flood handled before the first probe came back still had that probe timed, at its end.
    EXPECT_TRUE(w.probes > 0 || w.flood_handled);
    EXPECT_LE(w.slowest_probe, kAnswerWithin);
    EXPECT_FALSE(w.loop_ended) << w.ending;
  }
  EXPECT_LE(w.stop_took, kAnswerWithin);
  for (const auto& line : w.written) EXPECT_LE(line.size(), 510u) << line.substr(0, 60);
}

std::function<std::string(std::size_t)> lines(std::size_t count, std::function<std::string(std::size_t)> line) {
  constexpr std::size_t per_piece = 256;
  return [count, line = std::move(line)](std::size_t piece) -> std::string {
    const std::size_t first = piece * per_piece;
    if (piece > 0 && first >= count) return {};
    std::string out;
    for (std::size_t i = first; i < std::min(count, first + per_piece); ++i) out += line(i) + "\r\n";
    if (first + per_piece >= count) out += kEndMark + "\r\n";
    return out;
  };
}

std::function<std::string(std::size_t)> endless(std::function<std::string(std::size_t)> line, std::size_t per_piece) {
  return [line = std::move(line), per_piece](std::size_t piece) {
    std::string out;
    for (std::size_t i = piece * per_piece; i < (piece + 1) * per_piece; ++i) out += line(i) + "\r\n";
    return out;
  };
}

}  // namespace hostile
