// A whole registered session over loopback: the latency of one queued line up to its
// acknowledgement, and how many server lines per second the session loop takes in.

#include "irc/session/session.hpp"
#include "loopback_server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace kivo_core;
using namespace kivo_core::irc;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using kivo_bench::discard_until_closed;
using kivo_bench::flood;
using kivo_bench::kFloodLines;
using kivo_bench::LoopbackServer;

// Holds what one client needs, in dependency order: started is built from io and pool, so they
// must be declared before it, and destruction in reverse order removes it first. When the start
// failed, started is empty and session() and events() must not be called.
struct Client {
  asio::io_context io;
  asio::thread_pool pool{1};
  std::optional<Started> started;

  explicit Client(std::uint16_t port) : started(kivo_bench::start_session(io, pool, port)) {}
  Session& session() { return started->first; }
  runtime::Receiver<Event>& events() { return started->second; }

  // Waits for "connected"; false when the session ended first.
  asio::awaitable<bool> connected() {
    // Events read here are consumed, so a later drain() counts only what came after "connected".
    for (;;) {
      auto e = co_await events().receive();
      if (!e) co_return false;
      if (type_tag(*e) == "connected") co_return true;
    }
  }
  // Reads every event to the end of the queue; answers how many there were.
  asio::awaitable<std::size_t> drain() {
    std::size_t n = 0;
    for (;;) {
      auto e = co_await events().receive();
      if (!e) co_return n;
      ++n;
    }
  }
};

void BM_SessionAckRoundTrip(benchmark::State& state) {
  // Declared before the client so that it is destroyed after it: its destructor joins a thread
  // that reads until the client's side closes.
  LoopbackServer server(discard_until_closed);
  Client client(server.port());
  if (!client.started) {
    state.SkipWithError("the session did not start");
    return;
  }
  std::vector<double> latencies;
  latencies.reserve(1 << 20);
  std::string failure;
  // The coroutine refers to locals of this function, which outlive its run because io.run() below
  // blocks until the work is done.
  asio::co_spawn(client.io, [&]() -> asio::awaitable<void> {
    if (!co_await client.connected()) {
      failure = "the session ended before registering";
      co_return;
    }
    for (auto _ : state) {
      const auto start = Clock::now();
      auto sent = co_await client.session().message("bob", "hello there");
      latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
      if (!sent) {
        failure = sent.error().text;
        break;
      }
    }
    // Without ending the session and reading its queue to the end, io.run() could stay busy with
    // it and not return.
    client.session().disconnect();
    (void)co_await client.drain();
  }, asio::detached);
  client.io.run();
  client.started.reset();
  if (!failure.empty()) {
    state.SkipWithError(failure.c_str());
    return;
  }
  if (latencies.empty()) return;
  std::sort(latencies.begin(), latencies.end());
  state.counters["median_us"] = latencies[latencies.size() / 2];
  // Whole-number division keeps the index below the size: 1000 samples give 990, a single one
  // gives 0.
  state.counters["p99_us"] = latencies[latencies.size() * 99 / 100];
}
BENCHMARK(BM_SessionAckRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Each round has its own server and client, and only the span from "connected" to the end of the
// event queue is reported, so connecting and teardown stay out of the result.
void BM_SessionIngestFlood(benchmark::State& state) {
  std::size_t events = 0;
  for (auto _ : state) {
    LoopbackServer server(flood);
    Client client(server.port());
    if (!client.started) {
      state.SkipWithError("the session did not start");
      return;
    }
    std::string failure;
    double seconds = 0;
    asio::co_spawn(client.io, [&]() -> asio::awaitable<void> {
      if (!co_await client.connected()) {
        failure = "the session ended before registering";
        co_return;
      }
      const auto start = Clock::now();
      events += co_await client.drain();  // ends after the ERROR at the end of the flood
      seconds = std::chrono::duration<double>(Clock::now() - start).count();
    }, asio::detached);
    client.io.run();
    client.started.reset();
    if (!failure.empty()) {
      state.SkipWithError(failure.c_str());
      return;
    }
    // Manual timing takes this as the round's time; three rounds of 1'000'000 lines then count as
    // 3'000'000 items.
    state.SetIterationTime(seconds);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kFloodLines));
  // Divided by the rounds because events adds up across them, which makes the counter comparable
  // with the size of one flood.
  state.counters["events"] = static_cast<double>(events) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SessionIngestFlood)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
