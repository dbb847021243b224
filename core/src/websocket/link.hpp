#pragma once
// Internal to the WebSocket transport: the upgraded connection types and the pump that serves
// one of them. Beast stays in the two source files that include this header.

#include "runtime/stream.hpp"
#include "runtime/stream_sockets.hpp"
#include "websocket/upgrade.hpp"

#include <boost/beast/websocket/stream.hpp>

namespace kivo_core::websocket::detail {

template <class NextLayer>
using Connection = boost::beast::websocket::stream<NextLayer>;

// Starts the detached pump over an upgraded connection and the pump's end of the pipe.
void start_pump(Connection<runtime::TcpSocket> connection, runtime::Stream pipe_end, Mode mode, Limits limits);
void start_pump(Connection<runtime::TlsSocket> connection, runtime::Stream pipe_end, Mode mode, Limits limits);

}  // namespace kivo_core::websocket::detail
