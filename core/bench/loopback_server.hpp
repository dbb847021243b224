#pragma once
// A scripted IRC server on loopback for benchmarks, a session started to it, and the flood of
// ordinary channel lines that the ingest benchmarks send through it.

#include "irc/session/session.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>

#include <cstddef>
#include <functional>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace kivo_bench {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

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

// A session as "kivo" to a LoopbackServer on `port`, run on `io` with `pool` as its blocking pool;
// nothing when it could not start.
inline std::optional<kivo_core::irc::Started> start_session(asio::io_context& io, asio::thread_pool& pool,
                                                            std::uint16_t port) {
  kivo_core::irc::ConnectionConfig config;
  config.host = "127.0.0.1";
  config.port = port;
  config.nickname = "kivo";
  config.username = "kivo";
  config.realname = "Kivo";
  auto r = kivo_core::irc::Session::start_with_auth(
      kivo_core::irc::Session::Runtime{io.get_executor(), &pool, kivo_core::irc::SessionLimits{}}, std::move(config),
      std::nullopt, std::nullopt);
  if (!r) return std::nullopt;
  return std::move(*r);
}

// Reads and drops everything until the client closes.
inline void discard_until_closed(tcp::socket& socket) {
  char buffer[65536];
  boost::system::error_code ec;
  while (!ec) socket.read_some(asio::buffer(buffer), ec);
}

#ifdef KIVO_BENCH_SMOKE_RUN
inline constexpr std::size_t kFloodLines = 20'000;
#else
inline constexpr std::size_t kFloodLines = 1'000'000;
#endif

// Writes the flood in large chunks, then ERROR, then waits for the client to close.
inline void flood(tcp::socket& socket) {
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

}  // namespace kivo_bench
