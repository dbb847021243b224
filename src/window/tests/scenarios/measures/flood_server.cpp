/*
 * Plays just enough of an IRC server on the loopback address for the program to register, join
 * channels and receive a flood. One thread runs serve(), which accepts a client, answers its
 * commands and then waits for the next, while the caller's threads send messages through the same
 * socket. The writing_ lock guards client_ and every write, so output from the two sides cannot
 * mix within a line.
 */
#include "flood_server.hpp"

#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <chrono>
#include <istream>
#include <thread>

namespace kivo_scenarios {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Port 0 lets the system pick a free one, which can be read back only once the acceptor is bound.
// The thread starts last because serve() uses the acceptor at once.
FloodServer::FloodServer() : acceptor_(io_, {asio::ip::address_v4::loopback(), 0}) {
  port_ = acceptor_.local_endpoint().port();
  thread_ = std::thread([this] { serve(); });
}

// The acceptor is closed before the client is shut down: the shutdown ends serve()'s read, its
// loop goes back to accept, and that fails on the closed acceptor, so the thread returns and can
// be joined.
FloodServer::~FloodServer() {
  boost::system::error_code ignored;
  acceptor_.close(ignored);
  {
    std::lock_guard lock(writing_);
    if (client_) client_->shutdown(tcp::socket::shutdown_both, ignored);
  }
  thread_.join();
}

// Without a client the bytes are dropped, and a failed write is not reported. Callers pass whole
// lines, because the lock is released between calls.
void FloodServer::write(std::string_view bytes) {
  std::lock_guard lock(writing_);
  if (!client_) return;
  boost::system::error_code ec;
  asio::write(*client_, asio::buffer(bytes), ec);
}

bool FloodServer::flood(std::string_view channel, std::size_t count, const std::function<std::string(std::size_t)>& text,
                        double per_second) {
  const std::string prefix = ":bob!b@flood.test PRIVMSG " + std::string(channel) + " :";
  return send_lines(count, [&](std::size_t i) { return prefix + text(i) + "\r\n"; }, per_second);
}

// Returns false as soon as there is no client or a write fails, and true once all lines are
// written. Lines must carry their own line ends.
bool FloodServer::send_lines(std::size_t count, const std::function<std::string(std::size_t)>& line, double per_second) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  // How many messages are due by now; all of them when unpaced.
  const auto due = [&] {
    if (per_second <= 0) return count;
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // The added 1 makes the first line due at once: at 1000 lines/s, after 2.5 ms, 3 lines are
    // due. It also ensures that line i is due once i / per_second has passed, so the wait below
    // ends.
    return std::min(count, static_cast<std::size_t>(seconds * per_second) + 1);
  };
  std::string chunk;
  std::size_t ready = due();
  for (std::size_t i = 0; i < count; ++i) {
    // Paced, the next message waits for the millisecond it falls due in.
    while (i == ready) {
      const auto at = std::chrono::milliseconds(static_cast<long long>(1e3 * static_cast<double>(i) / per_second) + 1);
      std::this_thread::sleep_until(start + at);
      ready = due();
    }
    chunk.append(line(i));
    // Lines are gathered to save writes, but a paced chunk also goes out when the next line is not
    // due yet, or it would sit here during the sleep. The lock is taken per chunk, so serve() can
    // answer a PING in between.
    if (chunk.size() >= 64 * 1024 || i + 1 == count || i + 1 == ready) {
      std::lock_guard lock(writing_);
      if (!client_) return false;
      boost::system::error_code ec;
      asio::write(*client_, asio::buffer(chunk), ec);
      if (ec) return false;
      chunk.clear();
    }
  }
  return true;
}

void FloodServer::serve() {
  for (;;) {
    auto socket = std::make_shared<tcp::socket>(io_);
    boost::system::error_code ec;
    acceptor_.accept(*socket, ec);
    if (ec) return;
    socket->set_option(tcp::no_delay(true), ec);
    {
      std::lock_guard lock(writing_);
      client_ = socket;
    }
    // Lives as long as the connection: read_until may take in more than one line, and the rest
    // must stay for the next round.
    asio::streambuf input;
    std::string nickname = "kivo";
    std::string line;
    for (;;) {
      asio::read_until(*socket, input, '\n', ec);
      if (ec) break;
      std::istream stream(&input);
      std::getline(stream, line);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // "NICK kivo" splits into "NICK" and "kivo"; a line without a space is all word and leaves
      // rest empty.
      const auto word = line.substr(0, line.find(' '));
      const auto rest = line.size() > word.size() ? line.substr(word.size() + 1) : std::string();
      if (word == "CAP" && rest.rfind("LS", 0) == 0) write(":flood.test CAP * LS :\r\n");
      if (word == "NICK") nickname = rest;
      // The program always negotiates capabilities: the end of that is the end of registration.
      if (word == "CAP" && rest == "END") {
        write(":flood.test 001 " + nickname + " :Welcome\r\n:flood.test 005 " + nickname +
              " CASEMAPPING=rfc1459 CHANTYPES=# PREFIX=(ov)@+ :are supported\r\n:flood.test 422 " + nickname +
              " :No message of the day\r\n");
      }
      if (word == "PING") write(":flood.test PONG flood.test " + rest + "\r\n");
      if (word == "JOIN") {
        // Takes the comma-separated channels and stops at a space, so "#flood,#calm key" joins two
        // channels and the key is not read as a third.
        for (std::size_t from = 0; from <= rest.size();) {
          auto to = rest.find_first_of(", ", from);
          if (to == std::string::npos) to = rest.size();
          const std::string channel = rest.substr(from, to - from);
          if (!channel.empty() && channel[0] == '#')
            write(":" + nickname + "!kivo@flood.test JOIN " + channel + "\r\n:flood.test 353 " + nickname + " = " +
                  channel + " :" + nickname + " bob\r\n:flood.test 366 " + nickname + " " + channel +
                  " :End of /NAMES list.\r\n");
          if (to == rest.size() || rest[to] == ' ') break;
          from = to + 1;
        }
      }
    }
    // From here on write() drops its bytes and send_lines() returns false, until another client is
    // accepted.
    std::lock_guard lock(writing_);
    client_.reset();
  }
}

}  // namespace kivo_scenarios
