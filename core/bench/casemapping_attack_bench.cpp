// A hostile server that declares one case mapping after another, as fast as the session reads,
// over a channel of 100000 members; a second session to a quiet server shares the runtime's one
// thread. Every 10 ms each session queues a line; the time to its acknowledgement shows how late
// each session loop answers. At the end the attacked session is stopped and its stop timed.

#include "irc/session/session.hpp"
#include "loopback_server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace kivo_core;
using namespace kivo_core::irc;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using kivo_bench::discard_until_closed;
using kivo_bench::LoopbackServer;

#ifdef KIVO_BENCH_SMOKE_RUN
// Has to stay a multiple of 20: the opening writes 20 names to a 353 line and does not check the
// total inside a line. 2000 members make 100 lines, 100000 make 5000.
constexpr int kMembers = 2000;
constexpr auto kWindow = std::chrono::milliseconds(300);
#else
constexpr int kMembers = 100000;
constexpr auto kWindow = std::chrono::seconds(5);
#endif

// The channel's names, then case mappings, alternating, until `done`.
void attack(tcp::socket& socket, const std::atomic<bool>& done) {
  std::string opening = ":kivo!kivo@host JOIN #big\r\n";
  for (int first = 0; first < kMembers; first += 20) {
    opening += ":irc.test 353 kivo = #big :";
    for (int i = first; i < first + 20; ++i)
      opening += "Nick[" + std::to_string(i) + "]!user" + std::to_string(i) + "@host-" + std::to_string(i % 977) +
                 ".example.org ";
    opening += "\r\n";
  }
  opening += ":irc.test 366 kivo #big :End of /NAMES list.\r\n";
  // Even lines declare rfc1459 and odd ones ascii. The block of 50 ends on ascii and starts on
  // rfc1459, so sending it again and again still changes the mapping with every line, also where
  // two blocks meet.
  std::string declarations;
  for (int i = 0; i < 50; ++i)
    declarations += std::string(":irc.test 005 kivo CASEMAPPING=") + (i % 2 ? "ascii" : "rfc1459") + " :are supported\r\n";
  boost::system::error_code ec;
  // The names go out once, ahead of the flood, so that every later change of mapping meets a full
  // channel. An error here skips the loop below, which otherwise looks at `done` only between two
  // whole blocks.
  asio::write(socket, asio::buffer(opening), ec);
  while (!ec && !done) asio::write(socket, asio::buffer(declarations), ec);
  discard_until_closed(socket);
}

// One session and what its events have shown so far. follow() writes the fields and the waiting
// coroutines read them; all of them run on the one thread inside io.run(), so the flags need no
// lock or atomic.
struct Client {
  std::optional<Started> started;
  std::size_t casemappings = 0;
  bool members = false;
  bool connected = false;
  bool ended = false;

  Client(asio::io_context& io, asio::thread_pool& pool, std::uint16_t port)
      : started(kivo_bench::start_session(io, pool, port)) {}
  // Valid only while `started` holds a value; the benchmark checks that once, before it spawns
  // anything that calls this.
  Session& session() { return started->first; }

  // Takes every event until the queue ends.
  asio::awaitable<void> follow() {
    for (;;) {
      auto e = co_await started->second.receive();
      if (!e) break;
      const auto type = type_tag(*e);
      if (type == "connected") connected = true;
      if (type == "members") members = true;
      if (type == "casemapping") ++casemappings;
    }
    // Set only after the queue has run out, so it also tells a waiter that no further event will
    // be counted.
    ended = true;
  }
};

// Queues a line every 10 ms until `until`; the acknowledgement times in milliseconds.
asio::awaitable<std::vector<double>> probe(Client& client, Clock::time_point until) {
  std::vector<double> took;
  const auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor);
  while (Clock::now() < until) {
    const auto start = Clock::now();
    // A refused line ends the probe early, and the samples taken so far are still returned.
    if (!co_await client.session().message("bob", "still there?")) break;
    took.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    // The pause begins after the acknowledgement, so a slow loop is asked less often: with an
    // answer after 40 ms the next line follows 50 ms after the last one.
    timer.expires_after(std::chrono::milliseconds(10));
    co_await timer.async_wait(asio::use_awaitable);
  }
  co_return took;
}

// Takes a copy because it sorts. Without samples it gives -1, which no real time can be. The index
// is rounded down: of 200 values, p = 50 picks index 100 and p = 99 index 198. p must stay below
// 100, or the index would be past the end.
double percentile(std::vector<double> values, int p) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  return values[values.size() * p / 100];
}

asio::awaitable<void> wait_until(std::function<bool()> done) {
  const auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor);
  // The condition is tested before the first wait, so one that already holds costs no delay.
  // Otherwise it is polled about every millisecond, which is also how finely the stop time can be
  // read.
  while (!done()) {
    timer.expires_after(std::chrono::milliseconds(1));
    co_await timer.async_wait(asio::use_awaitable);
  }
}

void BM_CasemappingFlood_100kMembers(benchmark::State& state) {
  std::vector<double> attacked, other;
  double stop_ms = 0;
  std::size_t made = 0;
  for (auto _ : state) {
    // Declared before the server because the server's handler keeps a reference to it; locals are
    // destroyed in reverse order, so the flag outlives the handler's owner.
    std::atomic<bool> done{false};
    std::string failure;
    LoopbackServer hostile([&](tcp::socket& socket) { attack(socket, done); });
    LoopbackServer quiet(discard_until_closed);
    asio::io_context io;
    asio::thread_pool pool(1);
    Client a(io, pool, hostile.port());
    Client b(io, pool, quiet.port());
    if (!a.started || !b.started) {
      state.SkipWithError("a session did not start");
      // Ends the handler's send loop before the servers are destroyed on the way out.
      done = true;
      return;
    }
    asio::co_spawn(io, a.follow(), asio::detached);
    asio::co_spawn(io, b.follow(), asio::detached);
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
      // Probing waits until the names have arrived, so that joining the large channel is not
      // measured as part of the flood. A session that ends early also wakes this wait, which would
      // otherwise never finish.
      co_await wait_until([&] { return (a.members && b.connected) || a.ended || b.ended; });
      if (a.ended || b.ended) {
        failure = "a session ended before the attack";
        // Both sessions are stopped, also the one still running: io.run() returns only when both
        // followers have seen their queues end.
        a.session().disconnect();
        b.session().disconnect();
        done = true;
        co_return;
      }
      // Both probes share one deadline and run side by side, so the quiet session's times show
      // what the flood costs a neighbour over the same window.
      const auto until = Clock::now() + kWindow;
      const auto executor = co_await asio::this_coro::executor;
      asio::co_spawn(executor, [&]() -> asio::awaitable<void> {
        auto took = co_await probe(b, until);
        other.insert(other.end(), took.begin(), took.end());
        b.session().disconnect();
      }, asio::detached);
      auto took = co_await probe(a, until);
      attacked.insert(attacked.end(), took.begin(), took.end());
      // Measured from the request to stop until the follower has drained the queue. `done` is set
      // only afterwards, so the server may still be flooding while the session stops.
      const auto stop = Clock::now();
      a.session().disconnect();
      co_await wait_until([&] { return a.ended; });
      stop_ms += std::chrono::duration<double, std::milli>(Clock::now() - stop).count();
      done = true;
    }, asio::detached);
    // Blocks until the followers, both probes and the coroutine above have finished; from here on
    // the clients' fields no longer change.
    io.run();
    if (!failure.empty()) {
      state.SkipWithError(failure.c_str());
      return;
    }
    made += a.casemappings;
    a.started.reset();
    b.started.reset();
  }
  const auto rounds = static_cast<double>(state.iterations());
  // Percentiles are taken over the samples of all rounds together, while the stop time and the
  // number of mappings are averages per round.
  state.counters["probe_p50_ms"] = percentile(attacked, 50);
  state.counters["probe_p99_ms"] = percentile(attacked, 99);
  state.counters["other_p99_ms"] = percentile(other, 99);
  state.counters["stop_ms"] = stop_ms / rounds;
  state.counters["casemappings"] = static_cast<double>(made) / rounds;
}
// One round is enough: its length is set by the probe window, and the results to read are the
// counters, not the time per iteration.
BENCHMARK(BM_CasemappingFlood_100kMembers)->UseRealTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
