// Lines through a WebSocket link on loopback, both ways at once: the session writes lines into
// its pipe end while a Beast server sends messages that the session reads back as lines.

#include "runtime/stream.hpp"
#include "websocket/upgrade.hpp"

#include <benchmark/benchmark.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <optional>
#include <string>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using ServerSocket = beast::websocket::stream<tcp::socket>;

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
  }, asio::detached);
  context.run();
  context.restart();
  if (!server || !link) {
    state.SkipWithError("no WebSocket link");
    return;
  }
  auto [session_in, session_out] = std::move(*link).split();

  constexpr int lines = 20000;
  const std::string message = "PRIVMSG #bench :a line of ordinary length for a busy channel";
  const std::string line = message + "\r\n";
  for (auto _ : state) {
    // Session to server.
    asio::co_spawn(context, [&]() -> asio::awaitable<void> {
      for (int i = 0; i < lines; ++i) co_await asio::async_write(session_out, asio::buffer(line), asio::use_awaitable);
    }, asio::detached);
    asio::co_spawn(context, [&]() -> asio::awaitable<void> {
      beast::flat_buffer buffer;
      for (int i = 0; i < lines; ++i) {
        buffer.clear();
        co_await server->async_read(buffer, asio::use_awaitable);
      }
    }, asio::detached);
    // Server to session.
    asio::co_spawn(context, [&]() -> asio::awaitable<void> {
      for (int i = 0; i < lines; ++i) co_await server->async_write(asio::buffer(message), asio::use_awaitable);
    }, asio::detached);
    asio::co_spawn(context, [&]() -> asio::awaitable<void> {
      std::size_t left = lines * line.size();
      char chunk[8192];
      while (left > 0) left -= co_await session_in.async_read_some(asio::buffer(chunk), asio::use_awaitable);
    }, asio::detached);
    context.run();
    context.restart();
  }
  state.SetItemsProcessed(state.iterations() * 2 * lines);
  state.counters["lines/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * 2 * lines,
                                                 benchmark::Counter::kIsRate);

  // Let the pump close the link and the server answer the close.
  session_out.close();
  asio::co_spawn(context, [&]() -> asio::awaitable<void> {
    beast::flat_buffer buffer;
    (void)co_await server->async_read(buffer, asio::as_tuple(asio::use_awaitable));
  }, asio::detached);
  context.run();
}

}  // namespace

BENCHMARK(BM_WebSocketPump)->Unit(benchmark::kMillisecond)->UseRealTime();
