#pragma once
// The time limits and intervals of a session, and the bytes of server-supplied state it holds.
// Fixed in use; tests shorten them.

#include <chrono>
#include <cstddef>

namespace kivo_core::irc {

struct SessionLimits {
  using duration = std::chrono::steady_clock::duration;
  duration tcp_connect = std::chrono::seconds(15);
  duration proxy_handshake = std::chrono::seconds(120);  // through a proxy, after tcp_connect
  duration tls_handshake = std::chrono::seconds(15);
  duration websocket_upgrade = std::chrono::seconds(15);
  duration registration = std::chrono::seconds(20);  // the whole of registration
  duration welcome = std::chrono::seconds(30);       // the 001 after registration
  duration idle = std::chrono::seconds(180);         // silence before a PING
  duration ping_answer = std::chrono::seconds(20);
  duration paced_interval = std::chrono::seconds(1);
  duration who_refresh = std::chrono::seconds(300);
  // Members, names lists still arriving, list-mode entries, WHO replies, channel settings,
  // joined channels and the nickname caches together (see held_bytes.hpp). Beyond it the
  // session drops what comes, as beyond a count bound.
  std::size_t server_bytes = std::size_t{32} << 20;
};

}  // namespace kivo_core::irc
