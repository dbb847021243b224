// A whole registered session over loopback: the latency of one queued line up to its
// acknowledgement, and how many server lines per second the session loop takes in.

#include "irc/session.hpp"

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

// A server on 127.0.0.1 for one connection, on its own thread with blocking sockets: it waits for
// the client's USER line, welcomes it at once (no capability negotiation), then runs `body`.
class LoopbackServer {
 public:
  explicit LoopbackServer(std::function<void(tcp::socket&)> body) : acceptor_(io_, {asio::ip::address_v4::loopback(), 0}) {
    thread_ = std::thread([this, body = std::move(body)] {
      boost::system::error_code ec;
      tcp::socket socket(io_);
      acceptor_.accept(socket, ec);
      if (ec) return;
      socket.set_option(tcp::no_delay(true), ec);
      asio::streambuf input;
      for (;;) {
        asio::read_until(socket, input, '\n', ec);
        if (ec) return;
        std::string line;
        std::istream stream(&input);
        std::getline(stream, line);
        if (line.rfind("USER ", 0) == 0) break;
      }
      asio::write(socket, asio::buffer(std::string_view(":irc.test 001 kivo :Welcome\r\n")), ec);
      if (!ec) body(socket);
    });
  }
  ~LoopbackServer() { thread_.join(); }

  [[nodiscard]] std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::thread thread_;
};

// Reads and drops everything until the client closes.
void discard_until_closed(tcp::socket& socket) {
  char buffer[65536];
  boost::system::error_code ec;
  while (!ec) socket.read_some(asio::buffer(buffer), ec);
}

struct Client {
  asio::io_context io;
  asio::thread_pool pool{1};
  std::optional<Started> started;

  explicit Client(std::uint16_t port) {
    ConnectionConfig config;
    config.host = "127.0.0.1";
    config.port = port;
    config.nickname = "kivo";
    config.username = "kivo";
    config.realname = "Kivo";
    auto r = Session::start_with_auth(Session::Runtime{io.get_executor(), &pool, SessionLimits{}}, std::move(config),
                                      std::nullopt, std::nullopt);
    if (r) started.emplace(std::move(*r));
  }
  Session& session() { return started->first; }
  runtime::Receiver<Event>& events() { return started->second; }

  // Waits for "connected"; false when the session ended first.
  asio::awaitable<bool> connected() {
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
  LoopbackServer server(discard_until_closed);
  Client client(server.port());
  if (!client.started) {
    state.SkipWithError("the session did not start");
    return;
  }
  std::vector<double> latencies;
  latencies.reserve(1 << 20);
  std::string failure;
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
  state.counters["p99_us"] = latencies[latencies.size() * 99 / 100];
}
BENCHMARK(BM_SessionAckRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

constexpr std::size_t kFloodLines = 1'000'000;

// Writes the flood in large chunks, then ERROR, then waits for the client to close.
void flood(tcp::socket& socket) {
  static const std::string chunk = [] {
    std::string text;
    for (int i = 0; i < 1000; ++i)
      text += ":alice!alice@example.org PRIVMSG #kivo :this is line " + std::to_string(i) +
              " of a flood of ordinary channel messages\r\n";
    return text;
  }();
  boost::system::error_code ec;
  for (std::size_t sent = 0; sent < kFloodLines && !ec; sent += 1000) asio::write(socket, asio::buffer(chunk), ec);
  asio::write(socket, asio::buffer(std::string_view("ERROR :flood done\r\n")), ec);
  socket.shutdown(tcp::socket::shutdown_send, ec);
  discard_until_closed(socket);
}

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
    state.SetIterationTime(seconds);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kFloodLines));
  state.counters["events"] = static_cast<double>(events) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SessionIngestFlood)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
