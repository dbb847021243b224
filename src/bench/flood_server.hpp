#pragma once
// A flood server on 127.0.0.1 for one client, on its own thread with blocking sockets: it answers
// the registration (an empty capability listing, then the welcome after CAP END), sends `lines`
// tagged channel messages as fast as the socket takes them, then "PING :done", and notes the
// moment the flood began and the moment "PONG :done" came back. Then it reads until the client
// closes.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <cstddef>
#include <future>
#include <stdexcept>
#include <istream>
#include <string>
#include <string_view>
#include <thread>

namespace kivo_desktop {

class FloodServer {
 public:
  using Clock = std::chrono::steady_clock;
  using tcp = boost::asio::ip::tcp;

  explicit FloodServer(std::size_t lines) : acceptor_(io_, {boost::asio::ip::address_v4::loopback(), 0}) {
    thread_ = std::thread([this, lines] { serve(lines); });
  }
  // Waits for the client to close (a benchmark that never connects stops before).
  ~FloodServer() { thread_.join(); }
  FloodServer(const FloodServer&) = delete;
  FloodServer& operator=(const FloodServer&) = delete;

  [[nodiscard]] std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

  // The flood's start and the answer to its PING; an empty future when the client left first.
  [[nodiscard]] std::future<std::pair<Clock::time_point, Clock::time_point>> answered() {
    return answered_.get_future();
  }

 private:
  void serve(std::size_t lines) {
    namespace asio = boost::asio;
    boost::system::error_code ec;
    tcp::socket socket(io_);
    acceptor_.accept(socket, ec);
    if (ec) return fail();
    socket.set_option(tcp::no_delay(true), ec);
    asio::streambuf input;
    auto read_line = [&](std::string& line) {
      asio::read_until(socket, input, '\n', ec);
      if (ec) return false;
      std::istream stream(&input);
      std::getline(stream, line);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return true;
    };
    auto write = [&](std::string_view text) { asio::write(socket, asio::buffer(text), ec); };

    std::string line;
    for (bool ended = false; !ended;) {
      if (!read_line(line)) return fail();
      if (line.rfind("CAP LS", 0) == 0) write(":irc.test CAP * LS :\r\n");
      ended = line == "CAP END";
      if (ec) return fail();
    }
    write(":irc.test 001 kivo :Welcome\r\n");

    const auto start = Clock::now();
    std::string chunk;
    for (std::size_t i = 0; i < lines && !ec; ++i) {
      chunk += "@msgid=flood-" + std::to_string(i) + ";time=2026-12-14T12:00:00.000Z :bob!b@h PRIVMSG #flood :line " +
               std::to_string(i) + "\r\n";
      if (chunk.size() >= 64 * 1024 || i + 1 == lines) {
        write(chunk);
        chunk.clear();
      }
    }
    write("PING :done\r\n");
    while (!ec && read_line(line)) {
      if (line == "PONG :done") {
        answered_.set_value({start, Clock::now()});
        answered_set_ = true;
        break;
      }
    }
    if (!answered_set_) return fail();
    char buffer[4096];
    while (!ec) socket.read_some(asio::buffer(buffer), ec);
  }

  void fail() {
    if (!answered_set_) answered_.set_exception(std::make_exception_ptr(std::runtime_error("the client left")));
    answered_set_ = true;
  }

  boost::asio::io_context io_;
  tcp::acceptor acceptor_;
  std::promise<std::pair<Clock::time_point, Clock::time_point>> answered_;
  bool answered_set_ = false;
  std::thread thread_;
};

}  // namespace kivo_desktop
