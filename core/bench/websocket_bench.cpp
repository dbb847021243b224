// Lines through a WebSocket link on loopback, both ways at once: the session writes lines into
// its pipe end while a Beast server reads them as messages and sends messages of its own that
// the session reads back as lines.

#include "runtime/stream.hpp"
#include "websocket/upgrade.hpp"

#include <benchmark/benchmark.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using ServerSocket = beast::websocket::stream<tcp::socket>;

// Runs the context until a task calls stop(); false when `limit` passed first. The link's pump
// waits on its pipe end and its socket for as long as the link lives, so the context never runs
// out of work on its own and a bare run() would not return.
bool run_until_stopped(asio::io_context& context, std::chrono::seconds limit = std::chrono::seconds(30)) {
  auto expired = std::make_shared<bool>(false);
  asio::steady_timer timer(context, limit);
  timer.async_wait([expired, &context](boost::system::error_code ec) {
    if (ec) return;
    *expired = true;
    context.stop();
  });
  context.restart();
  context.run();
  timer.cancel();  // its handler runs with the next run and finds nothing to do
  return !*expired;
}

void BM_WebSocketPump(benchmark::State& state) {
  asio::io_context context;
  tcp::acceptor acceptor(context, {asio::ip::address_v4::loopback(), 0});
  const auto port = acceptor.local_endpoint().port();
  std::optional<ServerSocket> server;
  std::optional<kivo_core::runtime::Stream> link;

  asio::co_spawn(context, [&]() -> asio::awaitable<void> {
    ServerSocket ws(co_await acceptor.async_accept(asio::use_awaitable));
    ws.set_option(beast::websocket::stream_base::decorator([](beast::websocket::response_type& r) {
      r.set(beast::http::field::sec_websocket_protocol, "binary.ircv3.net");
    }));
    co_await ws.async_accept(asio::use_awaitable);
    ws.binary(true);
    server.emplace(std::move(ws));
  }, asio::detached);
  asio::co_spawn(context, [&]() -> asio::awaitable<void> {
    tcp::socket socket(context);
    co_await socket.async_connect({asio::ip::address_v4::loopback(), port}, asio::use_awaitable);
    auto upgraded = co_await kivo_core::websocket::upgrade(std::move(socket), "127.0.0.1", port, "/");
    if (upgraded) link.emplace(std::move(*upgraded));
    context.stop();
  }, asio::detached);
  if (!run_until_stopped(context) || !server || !link) {
    state.SkipWithError("no WebSocket link");
    return;
  }
  // Named halves, not a structured binding: clang 14 cannot capture bindings in lambdas.
  auto halves = std::move(*link).split();
  auto& session_in = halves.first;
  auto& session_out = halves.second;

  constexpr int lines = 20000;
  const std::string message = "PRIVMSG #bench :a line of ordinary length for a busy channel";
  const std::string line = message + "\r\n";
  // The server's side of the traffic framed by hand, as a busy server sends it: a thousand
  // unmasked binary frames per socket write, so that the peer's own costs weigh little.
  constexpr int frames_per_write = 1000;
  static_assert(lines % frames_per_write == 0);
  std::string frames;
  for (int i = 0; i < frames_per_write; ++i) {
    frames += '\x82';  // final fragment, binary
    frames += static_cast<char>(message.size());  // below 126: the length fits the header byte
    frames += message;
  }
  for (auto _ : state) {
    int finished = 0;  // of the four tasks below
    // Session to server.
    asio::co_spawn(context, [&]() -> asio::awaitable<void> {
      for (int i = 0; i < lines; ++i) co_await asio::async_write(session_out, asio::buffer(line), asio::use_awaitable);
      if (++finished == 4) context.stop();
    }, asio::detached);
    asio::co_spawn(context, [&]() -> asio::awaitable<void> {
      beast::flat_buffer buffer;
      for (int i = 0; i < lines; ++i) {
        buffer.clear();
        co_await server->async_read(buffer, asio::use_awaitable);
      }
      if (++finished == 4) context.stop();
    }, asio::detached);
    // Server to session.
    asio::co_spawn(context, [&]() -> asio::awaitable<void> {
      for (int i = 0; i < lines; i += frames_per_write)
        co_await asio::async_write(server->next_layer(), asio::buffer(frames), asio::use_awaitable);
      if (++finished == 4) context.stop();
    }, asio::detached);
    asio::co_spawn(context, [&]() -> asio::awaitable<void> {
      std::size_t left = lines * line.size();
      char chunk[8192];
      while (left > 0) left -= co_await session_in.async_read_some(asio::buffer(chunk), asio::use_awaitable);
      if (++finished == 4) context.stop();
    }, asio::detached);
    if (!run_until_stopped(context)) {
      state.SkipWithError("the lines did not all arrive within 30 seconds");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * 2 * lines);
  state.counters["lines/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * 2 * lines,
                                                 benchmark::Counter::kIsRate);

  // Let the pump close the link and the server answer the close.
  session_out.close();
  asio::co_spawn(context, [&]() -> asio::awaitable<void> {
    beast::flat_buffer buffer;
    (void)co_await server->async_read(buffer, asio::as_tuple(asio::use_awaitable));
    context.stop();
  }, asio::detached);
  (void)run_until_stopped(context, std::chrono::seconds(5));
}

}  // namespace

BENCHMARK(BM_WebSocketPump)->Unit(benchmark::kMillisecond)->UseRealTime();
