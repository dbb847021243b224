/*
 * Moves an owned TCP or TLS socket into adapt_stream, which wraps it as a Stream.
 */
#include "runtime/stream_sockets.hpp"

#include "runtime/stream_adapter.hpp"

namespace kivo_core::runtime {

Stream make_tcp_stream(TcpSocket socket) { return adapt_stream(std::move(socket)); }

Stream make_tls_stream(TlsSocket socket) { return adapt_stream(std::move(socket)); }

}  // namespace kivo_core::runtime
