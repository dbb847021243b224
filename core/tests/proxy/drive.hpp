#pragma once
// Runs a proxy handshake against a proxy's whole answer held in memory, the way the socket
// driver does: every send is recorded, every read takes exactly the bytes asked for, and
// running out of answer is the proxy closing the connection.

#include "proxy/handshake.hpp"
#include "proxy/proxy_error.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace kivo_core::proxy::testing {

struct Driven {
  std::string written;             // everything the client sent
  std::size_t consumed = 0;        // bytes of the answer the handshake took
  std::optional<ProxyError> error;  // nothing: the tunnel is open
};

template <class Handshake>
Driven drive(Handshake& h, std::string_view answer) {
  Driven d;
  for (;;) {
    const HandshakeStep step = h.next();
    switch (step.kind) {
      case HandshakeStep::Kind::send:
        d.written.append(step.bytes);
        h.sent();
        break;
      case HandshakeStep::Kind::receive: {
        if (answer.size() - d.consumed < step.count) {
          d.error = ProxyError::of(ProxyError::Kind::InvalidReply);
          return d;
        }
        auto r = h.received(answer.substr(d.consumed, step.count));
        d.consumed += step.count;
        if (!r) {
          d.error = r.error();
          return d;
        }
        break;
      }
      case HandshakeStep::Kind::done:
        return d;
    }
  }
}

inline std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

}  // namespace kivo_core::proxy::testing
