/*
 * Opens a socket to the IRC server, or to a proxy whose handshake is then driven over that socket
 * until the tunnel stands. connect picks the path; both paths resolve and connect through open
 * under one time limit, and the proxied path then runs its handshake under a second one. The
 * handshakes only say what to send or read, so run does all their input and output. Errors come
 * back as values, and a path that fails drops its local socket, which closes it.
 */
#include "proxy/connect.hpp"

#include "proxy/http_connect.hpp"
#include "proxy/socks5.hpp"
#include "runtime/errors.hpp"
#include "runtime/timeout.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/throw_exception.hpp>

#include <array>
#include <memory>
#include <stdexcept>

namespace kivo_core::proxy {

namespace asio = boost::asio;
using boost::system::error_code;
using asio::ip::tcp;

namespace {

// Makes an awaited operation yield its error code beside its result instead of throwing, so
// failures can be handled as values.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

asio::awaitable<error_code> open(Socket& socket, std::string host, std::uint16_t port,
                                 std::shared_ptr<const runtime::Lookup> lookup) {
  auto addresses = co_await runtime::resolve(std::move(host), port, std::move(lookup));
  if (!addresses) co_return addresses.error();
  // Tries the resolved addresses in order until one accepts; a clear `ec` means the socket is
  // connected.
  auto [ec, endpoint] = co_await asio::async_connect(socket, *addresses, use_tuple);
  (void)endpoint;
  co_return ec;
}

template <class Handshake>
asio::awaitable<Result<void, ProxyError>> run(Socket& socket, Handshake& handshake) {
  // Large enough for the longest SOCKS5 read: a bound host name of 255 bytes and the port.
  std::array<char, 257> buffer;
  // Ends only through a co_return: on done, on a failed read or write, or on the handshake's own
  // error. A handshake that never reaches done is bounded only by the caller's time limit.
  for (;;) {
    const HandshakeStep step = handshake.next();
    switch (step.kind) {
      case HandshakeStep::Kind::send: {
        auto [ec, n] = co_await asio::async_write(socket, asio::buffer(step.bytes.data(), step.bytes.size()), use_tuple);
        (void)n;
        if (ec) co_return ProxyError::of(ProxyError::Kind::InvalidReply);
        // Comes after the whole write, because sent() may erase the bytes that step.bytes points
        // to.
        handshake.sent();
        break;
      }
      case HandshakeStep::Kind::receive: {
        // Keeps a read from running past `buffer`. HTTP CONNECT asks for 1 byte at a time, far
        // below the 257 allowed.
        if (step.count > buffer.size()) co_return ProxyError::of(ProxyError::Kind::InvalidReply);
        auto [ec, n] = co_await asio::async_read(socket, asio::buffer(buffer.data(), step.count), use_tuple);
        if (ec) co_return ProxyError::of(ProxyError::Kind::InvalidReply);
        // async_read reports success only when the buffer it was given is full, so `n` equals
        // step.count here.
        auto judged = handshake.received({buffer.data(), n});
        if (!judged) co_return judged.error();
        break;
      }
      case HandshakeStep::Kind::done:
        co_return Result<void, ProxyError>{};
    }
  }
}

}  // namespace

std::string ConnectError::display() const {
  if (const auto* e = proxy_error()) return e->display();
  return std::get<error_code>(error_).message();
}

void throw_exception_from_error(const ConnectError& e, const boost::source_location& loc) {
  boost::throw_exception(std::runtime_error(e.display()), loc);
}

asio::awaitable<Result<void, ProxyError>> socks5(Socket& socket, const ProxyLogin* login, std::string host,
                                                 std::uint16_t port) {
  auto handshake = Socks5Handshake::start(login, host, port);
  if (!handshake) co_return handshake.error();
  // Awaited here, not handed on, because run refers to the handshake in this coroutine's frame.
  co_return co_await run(socket, *handshake);
}

asio::awaitable<Result<void, ProxyError>> http_connect(Socket& socket, const ProxyLogin* login, std::string host,
                                                       std::uint16_t port) {
  auto handshake = HttpConnectHandshake::start(login, host, port);
  co_return co_await run(socket, handshake);
}

asio::awaitable<Result<Socket, error_code>> connect_direct(std::string host, std::uint16_t port,
                                                           std::chrono::steady_clock::duration limit,
                                                           std::shared_ptr<const runtime::Lookup> lookup) {
  Socket socket(co_await asio::this_coro::executor);
  auto opened = co_await runtime::with_timeout(limit, open(socket, std::move(host), port, std::move(lookup)));
  if (!opened) co_return opened.error();
  co_return std::move(socket);
}

asio::awaitable<Result<Socket, ProxyError>> connect_through(Proxy proxy, std::string host, std::uint16_t port,
                                                            Limits limits) {
  Socket socket(co_await asio::this_coro::executor);
  auto opened = co_await runtime::with_timeout(limits.connect, open(socket, proxy.host(), proxy.port(), limits.lookup));
  // Whatever error `opened` holds is replaced by the proxy's address and the Tor flag, from which
  // the user's sentence is made.
  if (!opened) co_return ProxyError::unreachable(proxy.address(), proxy.tor());

  // This only creates the coroutine; it starts when awaited below. The login pointer stays valid
  // because `proxy` is a by-value parameter and lives in this frame until the handshake has ended.
  auto handshake = proxy.http() ? http_connect(socket, proxy.login(), std::move(host), port)
                                : socks5(socket, proxy.login(), std::move(host), port);
  // The handshake limit starts after the connection stands, so with the defaults an attempt may
  // take 15 + 120 = 135 seconds.
  auto done = co_await runtime::with_timeout(limits.handshake, std::move(handshake));
  if (!done) co_return ProxyError::of(ProxyError::Kind::TimedOut);
  // The outer result covers the time limit, the inner one the handshake's own verdict.
  if (!*done) co_return done->error();
  co_return std::move(socket);
}

asio::awaitable<Result<Socket, ConnectError>> connect(std::optional<Proxy> proxy, std::string host,
                                                      std::uint16_t port, Limits limits) {
  if (!proxy) {
    auto socket = co_await connect_direct(std::move(host), port, limits.connect, limits.lookup);
    // Both paths wrap their error in ConnectError, which keeps its type, so a caller can still
    // tell a proxy failure from a network one.
    if (!socket) co_return ConnectError::of(socket.error());
    co_return std::move(*socket);
  }
  auto socket = co_await connect_through(std::move(*proxy), std::move(host), port, limits);
  if (!socket) co_return ConnectError::of(socket.error());
  co_return std::move(*socket);
}

}  // namespace kivo_core::proxy
