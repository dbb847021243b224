// The pump of an upgraded link: a reader task turns WebSocket messages into lines on the pipe,
// the pump task itself turns the session's lines into messages. Both run on one strand, so the
// connection sees at most one read and one write at a time, as Beast requires.

#include "base/utf8.hpp"
#include "runtime/timeout.hpp"
#include "websocket/link.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>

#include <memory>
#include <string>
#include <utility>

namespace kivo_core::websocket::detail {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using boost::system::error_code;

template <class NextLayer>
struct Link {
  explicit Link(Connection<NextLayer> c) : connection(std::move(c)) {}
  Connection<NextLayer> connection;
};

// Messages to lines. Pings and pongs are answered and skipped inside the read; a close message,
// the end of the connection or any read error (an oversized message among them) shuts down the
// pipe's sending direction, so the session reads end of stream. A refused message ends the read
// only once the connection is torn down, which takes at most the close limit; the socket is
// closed by then.
template <class NextLayer>
asio::awaitable<void> read_messages(std::shared_ptr<Link<NextLayer>> link, runtime::WriteHalf to_session) {
  beast::flat_buffer buffer;
  for (;;) {
    buffer.clear();
    auto [ec, n] = co_await link->connection.async_read(buffer, asio::as_tuple(asio::use_awaitable));
    if (ec) break;
    const auto* data = static_cast<const char*>(buffer.data().data());
    if (n == 0 || data[n - 1] != '\n') {
      auto room = buffer.prepare(2);
      static_cast<char*>(room.data())[0] = '\r';
      static_cast<char*>(room.data())[1] = '\n';
      buffer.commit(2);
    }
    auto [write_ec, written] = co_await asio::async_write(to_session, buffer.data(), asio::as_tuple(asio::use_awaitable));
    if (write_ec) co_return;
  }
  co_await to_session.async_shutdown(asio::as_tuple(asio::use_awaitable));
}

// One line from the session, CR and LF bytes at its end removed. False at end of stream (or a
// read error) with nothing read; bytes without a line feed before the end form a last line.
asio::awaitable<bool> next_line(runtime::BufferedReader& reader, std::string& line) {
  line.clear();
  bool any = false;
  for (;;) {
    if (reader.buffered().empty()) {
      if (co_await reader.fill()) break;
    }
    const std::string_view chunk = reader.buffered();
    any = true;
    const auto lf = chunk.find('\n');
    if (lf == std::string_view::npos) {
      line.append(chunk);
      reader.consume(chunk.size());
      continue;
    }
    line.append(chunk.substr(0, lf + 1));
    reader.consume(lf + 1);
    break;
  }
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  co_return any;
}

template <class NextLayer>
asio::awaitable<void> pump(std::shared_ptr<Link<NextLayer>> link, runtime::Stream pipe_end, Mode mode, Limits limits) {
  auto [from_session, to_session] = std::move(pipe_end).split();
  asio::co_spawn(co_await asio::this_coro::executor, read_messages(link, std::move(to_session)), asio::detached);

  auto& connection = link->connection;
  connection.binary(mode == Mode::Binary);
  // Our close waits at most the close limit for the server's answer; the wait for the peer to
  // hang up afterwards is bounded by the connection's own teardown (link.hpp).
  beast::websocket::stream_base::timeout timeouts{};
  timeouts.handshake_timeout = limits.close;
  timeouts.idle_timeout = beast::websocket::stream_base::none();
  timeouts.keep_alive_pings = false;
  connection.set_option(timeouts);
  runtime::BufferedReader reader(std::move(from_session));
  std::string line;
  std::string text;
  auto send = [&](std::string_view payload) -> asio::awaitable<error_code> {
    auto [ec, n] = co_await connection.async_write(asio::buffer(payload.data(), payload.size()),
                                                   asio::as_tuple(asio::use_awaitable));
    co_return ec;
  };
  while (co_await next_line(reader, line)) {
    std::string_view payload = line;
    if (mode == Mode::Text && !utf8::valid(line)) {
      text = utf8::lossy(line);
      payload = text;
    }
    auto sent = co_await runtime::with_timeout(limits.send, send(payload));
    if (!sent) break;
  }

  // Close while the reader may still wait for a message: the reader then takes the server's
  // close reply. Afterwards nothing is left for the reader to do; closing the pipe end and the
  // socket ends whatever it still waits for.
  auto close = [&]() -> asio::awaitable<error_code> {
    auto [ec] = co_await connection.async_close(beast::websocket::close_code::normal, asio::as_tuple(asio::use_awaitable));
    co_return ec;
  };
  (void)co_await runtime::with_timeout(limits.close, close());
  reader.half().close();
  error_code ignored;
  beast::get_lowest_layer(connection).close(ignored);
}

template <class NextLayer>
void start(Connection<NextLayer> connection, runtime::Stream pipe_end, Mode mode, Limits limits) {
  auto strand = asio::make_strand(connection.get_executor());
  auto link = std::make_shared<Link<NextLayer>>(std::move(connection));
  asio::co_spawn(strand, pump(std::move(link), std::move(pipe_end), mode, limits), asio::detached);
}

}  // namespace

void start_pump(Connection<runtime::TcpSocket> connection, runtime::Stream pipe_end, Mode mode, Limits limits) {
  start(std::move(connection), std::move(pipe_end), mode, limits);
}

void start_pump(Connection<runtime::TlsSocket> connection, runtime::Stream pipe_end, Mode mode, Limits limits) {
  start(std::move(connection), std::move(pipe_end), mode, limits);
}

}  // namespace kivo_core::websocket::detail
