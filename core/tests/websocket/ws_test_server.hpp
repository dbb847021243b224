#pragma once
// A WebSocket server for the tests, on loopback in the test's own io_context: it reads the
// upgrade request, then either refuses it with an HTTP status or accepts it naming a chosen
// subprotocol (or none), and hands the open connection to the test's script. TlsServer does the
// same behind a TLS handshake with a certificate of the test's choosing.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

namespace ws_test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using TlsLayer = asio::ssl::stream<tcp::socket>;
template <class Layer>
using BasicServerSocket = beast::websocket::stream<Layer>;
using ServerSocket = BasicServerSocket<tcp::socket>;
using TlsServerSocket = BasicServerSocket<TlsLayer>;

struct Answer {
  unsigned refuse_status = 0;           // non-zero: answer with this status instead of 101
  std::optional<std::string> protocol;  // the Sec-WebSocket-Protocol of the 101 answer
  bool stall = false;                   // never answer; wait for the client to hang up
};

struct Seen {
  std::string target;
  std::string host;
  std::string offered;  // the request's Sec-WebSocket-Protocol
  bool upgraded = false;
};

// The server's certificate chain and key, both PEM.
struct Certificate {
  std::string chain_pem;
  std::string key_pem;
};

template <class Layer>
class BasicServer {
 public:
  using Socket = BasicServerSocket<Layer>;
  using Script = std::function<asio::awaitable<void>(Socket&)>;
  static constexpr bool tls = !std::is_same_v<Layer, tcp::socket>;

  explicit BasicServer(asio::any_io_executor executor)
    requires(!tls)
      : acceptor_(executor, tcp::endpoint(asio::ip::address_v4::loopback(), 0)),
        hold_(std::make_shared<asio::steady_timer>(executor, asio::steady_timer::time_point::max())) {}

  BasicServer(asio::any_io_executor executor, const Certificate& certificate)
    requires(tls)
      : acceptor_(executor, tcp::endpoint(asio::ip::address_v4::loopback(), 0)),
        hold_(std::make_shared<asio::steady_timer>(executor, asio::steady_timer::time_point::max())),
        context_(std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server)) {
    context_->use_certificate_chain(asio::buffer(certificate.chain_pem));
    context_->use_private_key(asio::buffer(certificate.key_pem), asio::ssl::context::pem);
  }

  // Ends the waits of hold(), so no server task outlives the test.
  ~BasicServer() {
    hold_->cancel();
    boost::system::error_code ignored;
    acceptor_.close(ignored);
  }

  // Waits until the server is destroyed.
  asio::awaitable<void> hold() {
    auto timer = hold_;
    co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
  }

  unsigned short port() const { return acceptor_.local_endpoint().port(); }
  const Seen& seen() const { return *seen_; }

  // Serves one connection.
  void serve(Answer answer, Script script = {}) {
    asio::co_spawn(acceptor_.get_executor(), run(answer, std::move(script), seen_, context_), asio::detached);
  }

 private:
  asio::awaitable<void> run(Answer answer, Script script, std::shared_ptr<Seen> seen,
                            std::shared_ptr<asio::ssl::context> context) {
    auto [accept_ec, socket] = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
    if (accept_ec) co_return;
    std::optional<Layer> layer;
    if constexpr (tls) {
      layer.emplace(std::move(socket), *context);
      auto [ec] = co_await layer->async_handshake(asio::ssl::stream_base::server, asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
    } else {
      layer.emplace(std::move(socket));
    }
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    auto [read_ec, n] = co_await http::async_read(*layer, buffer, request, asio::as_tuple(asio::use_awaitable));
    if (read_ec) co_return;
    seen->target = std::string(request.target());
    seen->host = std::string(request[http::field::host]);
    seen->offered = std::string(request[http::field::sec_websocket_protocol]);
    if (answer.stall) {
      // Whatever the client still sends is dropped. Ending when it hangs up (not only when the
      // server goes) leaves no work behind on a shared io_context.
      auto until_hang_up = [&]() -> asio::awaitable<void> {
        char sink[512];
        for (;;) {
          auto [ec, got] = co_await layer->async_read_some(asio::buffer(sink), asio::as_tuple(asio::use_awaitable));
          if (ec) co_return;
        }
      };
      using namespace asio::experimental::awaitable_operators;
      co_await (hold() || until_hang_up());
      co_return;
    }
    if (answer.refuse_status != 0) {
      http::response<http::string_body> response(static_cast<http::status>(answer.refuse_status), 11);
      response.body() = "no";
      response.prepare_payload();
      response.keep_alive(false);
      co_await http::async_write(*layer, response, asio::as_tuple(asio::use_awaitable));
      co_return;
    }
    Socket ws(std::move(*layer));
    ws.set_option(beast::websocket::stream_base::decorator([protocol = answer.protocol](beast::websocket::response_type& r) {
      if (protocol) r.set(http::field::sec_websocket_protocol, *protocol);
    }));
    auto [ws_ec] = co_await ws.async_accept(request, asio::as_tuple(asio::use_awaitable));
    if (ws_ec) co_return;
    seen->upgraded = true;
    if (script) co_await script(ws);
  }

  tcp::acceptor acceptor_;
  std::shared_ptr<asio::steady_timer> hold_;
  std::shared_ptr<Seen> seen_ = std::make_shared<Seen>();
  std::shared_ptr<asio::ssl::context> context_;
};

using Server = BasicServer<tcp::socket>;
using TlsServer = BasicServer<TlsLayer>;
using Script = Server::Script;

// Reads one message: its payload and whether it was binary; an error gives nullopt.
struct Message {
  std::string payload;
  bool binary = false;
};
template <class Layer>
asio::awaitable<std::optional<Message>> read_message(BasicServerSocket<Layer>& ws,
                                                     boost::system::error_code* error = nullptr) {
  beast::flat_buffer buffer;
  auto [ec, n] = co_await ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
  if (error) *error = ec;
  if (ec) co_return std::nullopt;
  co_return Message{beast::buffers_to_string(buffer.data()), ws.got_binary()};
}

template <class Layer>
asio::awaitable<boost::system::error_code> send_message(BasicServerSocket<Layer>& ws, std::string payload, bool binary) {
  ws.binary(binary);
  auto [ec, n] = co_await ws.async_write(asio::buffer(payload), asio::as_tuple(asio::use_awaitable));
  co_return ec;
}

}  // namespace ws_test
