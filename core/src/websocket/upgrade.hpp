#pragma once
// IRC over WebSocket. upgrade() runs the client handshake on a connected TCP or TLS socket,
// offering the IRCv3 subprotocols, and answers the session's end of an in-memory pipe in place
// of the socket. A detached pump (two tasks on one strand) turns the session's lines into
// WebSocket messages and messages back into CR LF lines; the session never sees WebSocket.
//
// The link ends when the session drops or shuts down its end (the pump closes the WebSocket) or
// when the server closes or drops the connection (the session reads end of stream).

#include "base/result.hpp"
#include "runtime/stream.hpp"
#include "runtime/stream_sockets.hpp"
#include "websocket/refused.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace kivo_core::websocket {

inline constexpr std::string_view binary_subprotocol = "binary.ircv3.net";
inline constexpr std::string_view text_subprotocol = "text.ircv3.net";

// Incoming messages and frames are refused beyond this size.
inline constexpr std::size_t message_limit = 16384;

enum class Mode { Binary, Text };

struct Limits {
  std::chrono::steady_clock::duration handshake = std::chrono::seconds(15);
  std::chrono::steady_clock::duration send = std::chrono::seconds(30);   // one message, flush included
  std::chrono::steady_clock::duration close = std::chrono::seconds(5);   // close frame and flush
};

// "{ws|wss}://{host}:{port}{path}", the host in brackets when it holds ":" (IPv6).
[[nodiscard]] std::string url(std::string_view host, std::uint16_t port, std::string_view path, bool tls);

// `path` must be valid (valid_path). Fails with Refused (a status other than 101; no offered
// subprotocol named in the answer), with the WebSocket client's error, or with "deadline has
// elapsed" when the handshake outlasts limits.handshake. The socket is spent either way.
[[nodiscard]] boost::asio::awaitable<Result<runtime::Stream, UpgradeError>> upgrade(
    runtime::TcpSocket socket, std::string host, std::uint16_t port, std::string path, Limits limits = {});
[[nodiscard]] boost::asio::awaitable<Result<runtime::Stream, UpgradeError>> upgrade(
    runtime::TlsSocket socket, std::string host, std::uint16_t port, std::string path, Limits limits = {});

// The same on a session transport made by runtime::make_tcp_stream or make_tls_stream, as the
// connect phase holds it; `tls` says which (and picks "wss" or "ws"). Another kind of stream
// fails with operation_not_supported.
[[nodiscard]] boost::asio::awaitable<Result<runtime::Stream, UpgradeError>> upgrade(
    runtime::Stream stream, std::string host, std::uint16_t port, std::string path, bool tls, Limits limits = {});

}  // namespace kivo_core::websocket
