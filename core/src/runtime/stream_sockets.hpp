#pragma once
// Streams over real sockets: plain TCP, and TLS over TCP once its handshake is done. The
// heavy Asio and OpenSSL instantiations live in one source file.

#include "runtime/stream.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>

namespace kivo_core::runtime {

using TcpSocket = asio::ip::tcp::socket;
using TlsSocket = asio::ssl::stream<asio::ip::tcp::socket>;

[[nodiscard]] Stream make_tcp_stream(TcpSocket socket);
// `socket` has finished its handshake.
[[nodiscard]] Stream make_tls_stream(TlsSocket socket);

}  // namespace kivo_core::runtime
