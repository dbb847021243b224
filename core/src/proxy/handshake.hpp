#pragma once
// The proxy handshakes are plain state machines over bytes: they say what to send and how many
// bytes to read next, and judge what was read. A driver does the input and output, so the
// handshakes run the same over a socket, a test script or a fuzzer.
//
// Driving one:
//   for (;;) {
//     HandshakeStep step = h.next();
//     send:    write all of step.bytes, then h.sent()
//     receive: read exactly step.count bytes, then h.received(bytes) (stop on its error)
//     done:    the tunnel is open; the next byte read is the server's
//   }
// Reads are exact, never ahead, so no byte after the proxy's reply is taken from the stream.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kivo_core::proxy {

struct HandshakeStep {
  enum class Kind : std::uint8_t { send, receive, done };
  Kind kind = Kind::done;
  std::string_view bytes;  // send: the bytes to write, valid until sent()
  std::size_t count = 0;   // receive: exactly this many bytes

  [[nodiscard]] static HandshakeStep send(std::string_view bytes) { return {Kind::send, bytes, 0}; }
  [[nodiscard]] static HandshakeStep receive(std::size_t count) { return {Kind::receive, {}, count}; }
  [[nodiscard]] static HandshakeStep finished() { return {}; }
};

}  // namespace kivo_core::proxy
