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
  duration echo_wait = std::chrono::seconds(10);  // silence after a line the server is to echo, before a PING
  duration paced_interval = std::chrono::seconds(1);
  duration who_refresh = std::chrono::seconds(300);
  duration rekey_interval = std::chrono::seconds(1);  // between two changes of the case mapping
  // Members, names lists still arriving, list-mode entries, WHO replies, channel settings,
  // joined channels and the nickname caches together (see held_bytes.hpp). Beyond it the
  // session drops what comes, as beyond a count bound. A member with an ordinary user@host is
  // charged about 350 bytes while its names list arrives and about 200 once kept (the counters
  // of BM_NamesReply_100k), so a channel of 100000 members arriving beside a large user's state
  // (100 channels of 500 members, thousands of list entries) peaks near 50 MB: this leaves it
  // half as much again, and still bounds what a hostile server can make one session hold.
  std::size_t server_bytes = std::size_t{96} << 20;
};

}  // namespace kivo_core::irc
