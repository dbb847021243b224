#pragma once
// A loopback IRC server that floods: it welcomes one client at a time (an empty capability list,
// the welcome and no message of the day), confirms each channel the client joins with the member
// list "<nickname> bob", answers pings, and sends channel messages from "bob" as fast as the
// socket takes them when asked. For measurements of the whole program under a message flood,
// where a real server's flood limits would hold the sender back.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace kivo_scenarios {

class FloodServer {
 public:
  FloodServer();
  ~FloodServer();
  FloodServer(const FloodServer&) = delete;
  FloodServer& operator=(const FloodServer&) = delete;

  [[nodiscard]] std::uint16_t port() const { return port_; }
  // Sends `count` messages `text(0)` .. `text(count - 1)` to `channel` from bob, back to back, or
  // with `per_second` above 0 at that pace (message i is due i / per_second seconds after the
  // first; each millisecond's due messages go out together); returns when the last is written.
  // False when no client is connected.
  bool flood(std::string_view channel, std::size_t count, const std::function<std::string(std::size_t)>& text,
             double per_second = 0);
  bool say(std::string_view channel, std::string_view text) {
    return flood(channel, 1, [&](std::size_t) { return std::string(text); });
  }
  // The same with whole lines: `line(i)` is a complete line to the client, its CR LF included
  // (any sender, any command).
  bool send_lines(std::size_t count, const std::function<std::string(std::size_t)>& line, double per_second = 0);

 private:
  void serve();
  void write(std::string_view bytes);

  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::mutex writing_;
  std::shared_ptr<boost::asio::ip::tcp::socket> client_;
  std::thread thread_;
};

}  // namespace kivo_scenarios
