// The client handshake. Beast's handshake and HTTP parsing live here; the pump is in pump.cpp.

#include "websocket/upgrade.hpp"

#include "runtime/pipe.hpp"
#include "runtime/stream_adapter.hpp"
#include "runtime/timeout.hpp"
#include "websocket/link.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/field.hpp>

#include <charconv>
#include <optional>
#include <utility>

namespace kivo_core::websocket {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using boost::system::error_code;

namespace {

// "host:port", the host in brackets when it holds ":".
std::string authority(std::string_view host, std::uint16_t port) {
  // The port is written even when it is the scheme's default. Host "::1" with port 6697 gives
  // "[::1]:6697"; without brackets the port would run into the address.
  std::string out;
  const bool bracket = host.find(':') != std::string_view::npos;
  if (bracket) out += '[';
  out += host;
  if (bracket) out += ']';
  out += ':';
  char digits[8];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, port).ptr);
  return out;
}

// The binary subprotocol comes first, as the header lists offers in order of preference. The
// server's choice later decides the pump's mode.
std::string offered_subprotocols() {
  std::string value(binary_subprotocol);
  value += ", ";
  value += text_subprotocol;
  return value;
}

// Runs the handshake, sorts a failure into refusal or client error, then hands the connection to
// the pump and returns the session's end of the pipe. The strings are taken by value because the
// coroutine uses them after the caller's own may be gone.
template <class NextLayer>
asio::awaitable<Result<runtime::Stream, UpgradeError>> upgrade_over(NextLayer socket, std::string host,
                                                                     std::uint16_t port, std::string path,
                                                                     Limits limits) {
  detail::Connection<NextLayer> connection(std::move(socket), limits.close);
  // A longer message fails the pump's read, which ends the link.
  connection.read_message_max(message_limit);
  connection.set_option(beast::websocket::stream_base::decorator(
      [offer = offered_subprotocols()](beast::websocket::request_type& request) {
        request.set(http::field::sec_websocket_protocol, offer);
      }));

  // Declared outside the handshake coroutine so that the server's status can still be read after a
  // failure.
  beast::websocket::response_type response;
  const std::string host_header = authority(host, port);
  auto handshake = [&]() -> asio::awaitable<error_code> {
    auto [ec] = co_await connection.async_handshake(response, host_header, path, asio::as_tuple(asio::use_awaitable));
    co_return ec;
  };
  // One limit covers sending the request and reading the whole answer.
  auto done = co_await runtime::with_timeout(limits.handshake, handshake());
  if (!done) {
    const error_code ec = done.error();
    // Tested before the status, so a timeout stays a client error and is never final.
    if (ec == runtime::RuntimeError::DeadlineElapsed) co_return UpgradeError(ec);
    // Any answer the server gave other than 101 is its refusal, whatever else was wrong with it.
    const unsigned status = response.result_int();
    // A 403 becomes a final refusal and a 503 one that may be retried. A 101 that still failed,
    // for example on the key check, keeps the client's error. The upper bound keeps the cast from
    // cutting the number.
    if (status != 0 && status != 101 && status <= 0xFFFF)
      co_return UpgradeError(Refused::status(static_cast<std::uint16_t>(status)));
    co_return UpgradeError(ec);
  }

  // The client library checks the key; the subprotocol is ours to check.
  const auto chosen = response.find(http::field::sec_websocket_protocol);
  // Without a chosen subprotocol there is no way to tell which mode the server expects.
  if (chosen == response.end()) co_return UpgradeError(Refused::subprotocol());
  const std::string_view value(chosen->value().data(), chosen->value().size());
  Mode mode;
  // The whole header value must match exactly; a list of both names is refused.
  if (value == binary_subprotocol)
    mode = Mode::Binary;
  else if (value == text_subprotocol)
    mode = Mode::Text;
  else
    co_return UpgradeError(Refused::subprotocol());

  // The executor must be taken before the next statement moves the connection away.
  auto [session_end, pump_end] = runtime::make_pipe(connection.get_executor());
  // From here the detached pump owns the socket, and the session reaches it only through the pipe.
  detail::start_pump(std::move(connection), std::move(pump_end), mode, limits);
  // A structured binding is not moved implicitly on return, so the move is spelled out.
  co_return std::move(session_end);
}

// The socket inside a stream that make_tcp_stream or make_tls_stream wrapped, moved out.
template <class Socket>
std::optional<Socket> take_socket(runtime::Stream& stream) {
  // The cast gives null when the stream wraps some other type, and the stream is then left
  // untouched. On success its socket is moved from, so the stream must not be used for I/O again.
  auto* wrapped = dynamic_cast<runtime::detail::AsioStreamImpl<Socket>*>(&stream.impl());
  if (wrapped == nullptr) return std::nullopt;
  return std::optional<Socket>(std::move(wrapped->stream()));
}

}  // namespace

std::string url(std::string_view host, std::uint16_t port, std::string_view path, bool tls) {
  std::string out = tls ? "wss://" : "ws://";
  out += authority(host, port);
  out += path;
  return out;
}

asio::awaitable<Result<runtime::Stream, UpgradeError>> upgrade(runtime::TcpSocket socket, std::string host,
                                                                std::uint16_t port, std::string path,
                                                                Limits limits) {
  // Not a coroutine itself: the arguments move straight into the one it returns.
  return upgrade_over(std::move(socket), std::move(host), port, std::move(path), limits);
}

asio::awaitable<Result<runtime::Stream, UpgradeError>> upgrade(runtime::TlsSocket socket, std::string host,
                                                                std::uint16_t port, std::string path,
                                                                Limits limits) {
  return upgrade_over(std::move(socket), std::move(host), port, std::move(path), limits);
}

// `tls` must agree with the socket type inside the stream, since only that type is tried.
asio::awaitable<Result<runtime::Stream, UpgradeError>> upgrade(runtime::Stream stream, std::string host,
                                                                std::uint16_t port, std::string path, bool tls,
                                                                Limits limits) {
  if (tls) {
    if (auto socket = take_socket<runtime::TlsSocket>(stream))
      co_return co_await upgrade_over(std::move(*socket), std::move(host), port, std::move(path), limits);
  } else {
    if (auto socket = take_socket<runtime::TcpSocket>(stream))
      co_return co_await upgrade_over(std::move(*socket), std::move(host), port, std::move(path), limits);
  }
  // Reached when the stream holds a different socket type than `tls` announced; nothing has been
  // sent by then.
  co_return UpgradeError(error_code(asio::error::operation_not_supported));
}

}  // namespace kivo_core::websocket
