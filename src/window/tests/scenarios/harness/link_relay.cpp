#include "link_relay.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <future>

namespace kivo_scenarios {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
}  // namespace

// One relayed connection: the client's side and the server's.
struct LinkRelay::Link {
  explicit Link(tcp::socket from_client) : client(std::move(from_client)), server(client.get_executor()) {}
  void close() {
    boost::system::error_code ignored;
    client.close(ignored);
    server.close(ignored);
  }
  tcp::socket client;
  tcp::socket server;
  bool stranded = false;  // the client's side is gone; the server's is kept, unanswered
  bool frozen = false;    // both sides kept open; nothing is passed on either way
};

LinkRelay::LinkRelay(std::uint16_t server_port) : acceptor_(io_), server_port_(server_port) {
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), 0);
  acceptor_.open(endpoint.protocol());
  acceptor_.bind(endpoint);
  acceptor_.listen();
  port_ = acceptor_.local_endpoint().port();
  asio::co_spawn(io_, accept(), asio::detached);
  // The thread runs until nothing is left to do: the listener and every connection closed.
  thread_ = std::thread([this] { io_.run(); });
}

LinkRelay::~LinkRelay() {
  on_relay_thread([this] {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    close_all();
  });
  thread_.join();
}

void LinkRelay::cut() {
  on_relay_thread([this] { close_all(); });
}

void LinkRelay::strand() {
  on_relay_thread([this] {
    for (const auto& link : links_) {
      link->stranded = true;
      boost::system::error_code ignored;
      link->client.close(ignored);
      stranded_.insert(link);
    }
    links_.clear();
  });
}

void LinkRelay::let_go() {
  on_relay_thread([this] {
    for (const auto& link : stranded_) link->close();
    stranded_.clear();
  });
}

void LinkRelay::freeze() {
  on_relay_thread([this] {
    for (const auto& link : links_) link->frozen = true;
  });
}

void LinkRelay::hold() {
  on_relay_thread([this] { held_ = true; });
}

void LinkRelay::release() {
  on_relay_thread([this] {
    held_ = false;
    for (auto& client : waiting_) asio::co_spawn(io_, pass_on(std::move(client)), asio::detached);
    waiting_.clear();
  });
}

void LinkRelay::on_relay_thread(const std::function<void()>& step) {
  std::promise<void> done;
  asio::post(io_, [&] {
    step();
    done.set_value();
  });
  done.get_future().wait();
}

void LinkRelay::close_all() {
  for (const auto& link : links_) link->close();
  links_.clear();
  for (const auto& link : stranded_) link->close();
  stranded_.clear();
  for (auto& client : waiting_) {
    boost::system::error_code ignored;
    client.close(ignored);
  }
  waiting_.clear();
}

asio::awaitable<void> LinkRelay::accept() {
  while (acceptor_.is_open()) {
    auto [ec, client] = co_await acceptor_.async_accept(use_tuple);
    if (ec) continue;  // closed (the loop ends), or a connection that went before it was taken
    if (held_)
      waiting_.push_back(std::move(client));
    else
      asio::co_spawn(io_, pass_on(std::move(client)), asio::detached);
  }
}

asio::awaitable<void> LinkRelay::pass_on(tcp::socket client) {
  auto link = std::make_shared<Link>(std::move(client));
  // Listed before it reaches the server, so that a cut meanwhile closes it too.
  links_.insert(link);
  auto [ec] = co_await link->server.async_connect({asio::ip::address_v4::loopback(), server_port_}, use_tuple);
  if (ec || !link->client.is_open()) {
    link->close();
    links_.erase(link);
    co_return;
  }
  // IRC lines are small: each goes on at once, not held back to fill a packet.
  boost::system::error_code ignored;
  link->client.set_option(tcp::no_delay(true), ignored);
  link->server.set_option(tcp::no_delay(true), ignored);
  ++relayed_;
  asio::co_spawn(io_, pump(link, true), asio::detached);
  asio::co_spawn(io_, pump(link, false), asio::detached);
}

// Passes what one side writes on to the other; when either side ends, the link ends on both. A
// stranded link passes nothing on: what the server writes is dropped until the server ends it. A
// frozen one drops what either side writes.
asio::awaitable<void> LinkRelay::pump(std::shared_ptr<Link> link, bool to_server) {
  tcp::socket& from = to_server ? link->client : link->server;
  tcp::socket& to = to_server ? link->server : link->client;
  std::array<char, 16384> buffer;
  for (;;) {
    auto [read_ec, count] = co_await from.async_read_some(asio::buffer(buffer), use_tuple);
    if (link->stranded) {
      if (to_server) co_return;  // the client's side, closed by strand()
      if (!read_ec) continue;
      break;
    }
    if (link->frozen) {
      if (!read_ec) continue;  // dropped
      break;
    }
    if (count > 0) {
      auto [write_ec, written] = co_await asio::async_write(to, asio::buffer(buffer.data(), count), use_tuple);
      (void)written;
      if (write_ec && link->stranded && !to_server) continue;  // stranded while the write was under way
      if (write_ec) break;
    }
    if (read_ec) break;
  }
  link->close();
  links_.erase(link);
  stranded_.erase(link);
}

}  // namespace kivo_scenarios
