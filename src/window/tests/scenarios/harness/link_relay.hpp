#pragma once
// A link between the program and a server that a scenario can cut: a TCP relay on 127.0.0.1 that
// passes every connection it accepts on to the server's port on 127.0.0.1, byte for byte, on a
// thread of its own. Cutting closes every relayed connection on both sides, as a proxy in between
// that restarts does, while the server stays up and the relay keeps listening: the program's own
// reconnection gets through.
//
//   LinkRelay relay(irc().port());
//   ... the program connects to 127.0.0.1:relay.port() ...
//   relay.cut();      // or relay.strand(); ... relay.let_go();  or relay.freeze(); ... relay.cut();

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <thread>
#include <vector>

namespace kivo_scenarios {

class LinkRelay {
 public:
  // Listens on a free port of 127.0.0.1 for connections to pass on to 127.0.0.1:`server_port`.
  explicit LinkRelay(std::uint16_t server_port);
  // Closes every connection and stops listening.
  ~LinkRelay();
  LinkRelay(const LinkRelay&) = delete;
  LinkRelay& operator=(const LinkRelay&) = delete;

  [[nodiscard]] std::uint16_t port() const { return port_; }
  // Closes every connection the relay holds, on both sides; returns once they are closed. The
  // server sees its clients go, the clients see their link end; the relay keeps listening.
  void cut();
  // Ends the program's side of every relayed connection and leaves the server's side open and
  // silent, as a network path that goes quiet does: the program sees its link end, while the
  // server keeps the old connection (and the nickname on it) until `let_go` or its own time-out.
  void strand();
  // Closes the server's side of every stranded connection: the server sees those clients go.
  void let_go();
  // Leaves every relayed connection open on both sides and passes nothing on any more, either
  // way, as a network path that goes silent does (a dropped Wi-Fi, a NAT that forgot the link):
  // what either side writes is taken and dropped, and neither side hears of it. A later `cut` or
  // `strand` ends them; connections that come after are passed on as usual.
  void freeze();
  // While held, a connection that comes is accepted and then waits, passed on to nothing, until
  // `release` (a link slow to reach the server): what the client writes meanwhile waits with it.
  void hold();
  void release();
  // How many connections have reached the server through the relay so far.
  [[nodiscard]] std::size_t relayed() const { return relayed_; }

 private:
  struct Link;

  boost::asio::awaitable<void> accept();
  boost::asio::awaitable<void> pass_on(boost::asio::ip::tcp::socket client);
  boost::asio::awaitable<void> pump(std::shared_ptr<Link> link, bool to_server);
  // Runs `step` on the relay's thread and waits until it has run.
  void on_relay_thread(const std::function<void()>& step);
  void close_all();

  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::uint16_t server_port_;
  std::uint16_t port_ = 0;
  // Touched on the relay's thread only.
  std::set<std::shared_ptr<Link>> links_;
  std::set<std::shared_ptr<Link>> stranded_;
  std::vector<boost::asio::ip::tcp::socket> waiting_;
  bool held_ = false;
  std::atomic<std::size_t> relayed_ = 0;
  std::thread thread_;
};

}  // namespace kivo_scenarios
