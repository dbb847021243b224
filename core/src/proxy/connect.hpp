#pragma once
// Opening the TCP connection of a session: straight to the IRC server, or to a proxy and through
// its SOCKS5 or HTTP CONNECT handshake. What comes back is a TCP socket positioned at the first
// byte from the IRC server, ready for TLS or WebSocket on top.

#include "base/result.hpp"
#include "proxy/proxy.hpp"
#include "proxy/proxy_error.hpp"
#include "runtime/resolve.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace kivo_core::proxy {

using Socket = boost::asio::ip::tcp::socket;

// The time limits; tests shorten them.
struct Limits {
  std::chrono::steady_clock::duration connect = std::chrono::seconds(15);     // resolving and connecting
  std::chrono::steady_clock::duration handshake = std::chrono::seconds(120);  // the proxy handshake
  std::shared_ptr<const runtime::Lookup> lookup;  // name lookups; none: the system resolver
};

// Why connect failed: the proxy's error, or without a proxy the connection attempt's own error
// (runtime::RuntimeError::DeadlineElapsed, "deadline has elapsed", when the time limit passed).
class ConnectError {
 public:
  ConnectError() = default;
  [[nodiscard]] static ConnectError of(ProxyError error) { return ConnectError(std::move(error)); }
  [[nodiscard]] static ConnectError of(boost::system::error_code error) { return ConnectError(error); }

  [[nodiscard]] const ProxyError* proxy_error() const { return std::get_if<ProxyError>(&error_); }
  [[nodiscard]] const boost::system::error_code* io_error() const {
    return std::get_if<boost::system::error_code>(&error_);
  }
  [[nodiscard]] std::string display() const;

  friend bool operator==(const ConnectError&, const ConnectError&) = default;

 private:
  template <class E>
  explicit ConnectError(E error) : error_(std::move(error)) {}
  std::variant<ProxyError, boost::system::error_code> error_;
};

[[noreturn]] void throw_exception_from_error(const ConnectError& e, const boost::source_location& loc);

// Connects to (host, port), through `proxy` when there is one.
[[nodiscard]] boost::asio::awaitable<Result<Socket, ConnectError>> connect(std::optional<Proxy> proxy, std::string host,
                                                                           std::uint16_t port, Limits limits = {});

// Resolves `host` (with `lookup`, else the system resolver) and connects to the first address
// that answers, all within `limit`.
[[nodiscard]] boost::asio::awaitable<Result<Socket, boost::system::error_code>> connect_direct(
    std::string host, std::uint16_t port, std::chrono::steady_clock::duration limit = Limits{}.connect,
    std::shared_ptr<const runtime::Lookup> lookup = nullptr);

// Connects to the proxy (Unreachable when that fails or takes too long) and runs its handshake
// for (host, port) within the handshake limit (TimedOut).
[[nodiscard]] boost::asio::awaitable<Result<Socket, ProxyError>> connect_through(Proxy proxy, std::string host,
                                                                                 std::uint16_t port, Limits limits = {});

// The handshakes alone on a socket connected to the proxy, without a time limit. `socket` and
// `login` (may be null) must outlive the operation. Any read or write failure, the proxy
// closing the connection included, is InvalidReply.
[[nodiscard]] boost::asio::awaitable<Result<void, ProxyError>> socks5(Socket& socket, const ProxyLogin* login,
                                                                      std::string host, std::uint16_t port);
[[nodiscard]] boost::asio::awaitable<Result<void, ProxyError>> http_connect(Socket& socket, const ProxyLogin* login,
                                                                            std::string host, std::uint16_t port);

}  // namespace kivo_core::proxy
