// The updater's HTTPS client. Beast, Asio and OpenSSL are instantiated here only.

#include "update/https_get.hpp"

#include "runtime/errors.hpp"
#include "runtime/resolve.hpp"
#include "runtime/timeout.hpp"
#include "tls/client_config.hpp"
#include "tls/server_name.hpp"
#include "tls/verifier.hpp"
#include "update/https_url.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/file_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include <exception>
#include <optional>
#include <utility>

namespace kivo_desktop::update {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using boost::system::error_code;
using kivo_core::Result;
using kivo_core::TextError;

namespace {

using Stream = beast::ssl_stream<beast::tcp_stream>;

// The two errors with a plain explanation are picked out first; others use the system's own text.
TextError network_failure(const HttpsUrl& url, const error_code& ec) {
  if (ec == http::error::body_limit) return TextError::of("The answer from " + url.host + " is too large.");
  if (ec == beast::error::timeout) return TextError::of(url.host + " did not answer in time.");
  return TextError::of("The connection to " + url.host + " failed: " + ec.message() + ".");
}

// What one request ended with: the body was read, or the server sent us elsewhere.
struct Answer {
  // Empty when the body was read into the parser.
  std::optional<std::string> location;
};

// One request to `url`; `parser` receives the answer (its body already prepared).
template <class Body>
asio::awaitable<Result<Answer, TextError>> exchange(const HttpsUrl& url, const HttpsOptions& options,
                                                    http::response_parser<Body>& parser) {
  auto executor = co_await asio::this_coro::executor;
  // The name is validated before any network traffic, since both the handshake and the certificate
  // check depend on it.
  const auto name = kivo_core::tls::server_name(url.host);
  if (!name) co_return TextError::of("\"" + url.host + "\" is not a valid server name.");
  auto verifier = kivo_core::tls::platform_verifier(options.extra_roots);
  if (!verifier) co_return verifier.error();
  // Kept in a local variable because the handshake records a rejected certificate in it, and the
  // reason is read back afterwards.
  auto pinned = kivo_core::tls::Pinned::make(*verifier, {}, true);
  auto client = kivo_core::tls::tls_client_config(pinned, std::nullopt);
  if (!client) co_return client.error();
  // release() gives up the native handle and the context takes ownership, so it is freed once.
  asio::ssl::context context(client->config.release());

  // The lookup runs before there is a stream, so the stream's timer cannot cover it and it needs
  // its own limit.
  auto endpoints =
      co_await kivo_core::runtime::with_timeout(options.step_timeout, kivo_core::runtime::resolve(url.host, url.port));
  if (!endpoints) {
    if (endpoints.error() == kivo_core::runtime::RuntimeError::DeadlineElapsed)
      co_return TextError::of(url.host + " did not answer in time.");
    co_return TextError::of("Could not find " + url.host + ": " + endpoints.error().message() + ".");
  }

  Stream stream(executor, context);
  // Has to happen before the handshake, which uses the server name set on this handle.
  if (auto prepared = kivo_core::tls::prepare_connection(stream.native_handle(), *name); !prepared)
    co_return prepared.error();
  auto& tcp = beast::get_lowest_layer(stream);

  // The timer sits on the TCP layer under TLS and is set again before each step. With a limit of 5
  // seconds, connecting and the handshake may take up to 5 seconds each.
  tcp.expires_after(options.step_timeout);
  if (auto [ec, ep] = co_await tcp.async_connect(*endpoints, asio::as_tuple(asio::use_awaitable)); ec)
    co_return TextError::of("Could not connect to " + url.host + ": " + ec.message() + ".");
  tcp.expires_after(options.step_timeout);
  if (auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::client, asio::as_tuple(asio::use_awaitable));
      ec) {
    // Asked first, because the handshake's own error code would not say why the certificate was
    // refused.
    if (auto rejected = pinned.take_rejected())
      co_return TextError::of("The certificate of " + url.host + " is not trusted: " + rejected->reason);
    co_return network_failure(url, ec);
  }

  // The number 11 means HTTP/1.1. The target holds the path and query, without the host.
  http::request<http::empty_body> request{http::verb::get, url.target, 11};
  request.set(http::field::host, host_header(url));
  request.set(http::field::user_agent, options.user_agent);
  tcp.expires_after(options.step_timeout);
  if (auto [ec, n] = co_await http::async_write(stream, request, asio::as_tuple(asio::use_awaitable)); ec)
    co_return network_failure(url, ec);

  // Shared by the header and body reads: reading the header may already pull in the first bytes of
  // the body, which would be lost with a second buffer.
  beast::flat_buffer buffer;
  tcp.expires_after(options.step_timeout);
  // Stops after the header, so the status is judged before any time is spent on the body.
  if (auto [ec, n] = co_await http::async_read_header(stream, buffer, parser, asio::as_tuple(asio::use_awaitable)); ec)
    co_return network_failure(url, ec);
  const unsigned status = parser.get().result_int();
  if (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) {
    const auto location = parser.get().find(http::field::location);
    if (location == parser.get().end()) co_return TextError::of(url.host + " redirected without saying where to.");
    // Copied into a string, because the header value lives in the parser, which is replaced for
    // the next request. The redirect's body is not read.
    co_return Answer{std::string(location->value())};
  }
  // Other success codes are refused too; a 206, for instance, would carry just a part of the file.
  if (status != 200)
    co_return TextError::of(url.host + " answered with HTTP status " + std::to_string(status) + ".");

  // Read the body piece by piece, so the time limit applies to each read, not to the whole.
  while (!parser.is_done()) {
    tcp.expires_after(options.step_timeout);
    auto [ec, n] = co_await http::async_read_some(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
    if (ec) co_return network_failure(url, ec);
  }
  co_return Answer{};
}

// Follows redirects; `prepare` readies each request's fresh parser, `finish` takes the body of
// the final answer.
template <class Body, class Prepare, class Finish>
Result<void, TextError> get(std::string_view address, const HttpsOptions& options, std::uint64_t limit,
                            Prepare prepare, Finish finish) {
  auto url = parse_https_url(address);
  if (!url) return url.error();
  // Counts the redirects already followed. With max_redirects at 2, up to three requests are made,
  // and a third redirect ends in an error.
  for (int redirects = 0;; ++redirects) {
    // A response parser handles one message, so each hop gets a new one with the full limit.
    http::response_parser<Body> parser;
    parser.body_limit(limit);
    // Runs before connecting, so a file that cannot be opened is reported without a request. It
    // also runs again after a redirect.
    if (auto ready = prepare(parser); !ready) return ready.error();

    asio::io_context io;
    // Starts as a failure, which stands if the coroutine ends with an exception and the handler
    // below stores nothing.
    Result<Answer, TextError> answer = TextError::of("The request to " + url->host + " did not finish.");
    // The coroutine holds references to the address, the options and the parser. They stay valid
    // because run() returns only after it has ended.
    asio::co_spawn(io, exchange(*url, options, parser), [&](std::exception_ptr e, Result<Answer, TextError> r) {
      if (!e) answer = std::move(r);
    });
    // Blocks the calling thread until the request is over, so callers see a plain synchronous
    // function.
    io.run();
    if (!answer) return answer.error();
    if (!answer->location) return finish(parser);
    if (redirects == options.max_redirects) return TextError::of(url->host + " redirected too many times.");
    // Resolved against the address just asked, not the first one, so a path redirect stays on the
    // current host.
    auto next = resolve_location(*url, *answer->location);
    if (!next) return TextError::of(url->host + " redirected to an address that is not HTTPS.");
    url = std::move(next);
  }
}

}  // namespace

Result<std::string, TextError> https_get_text(std::string_view url, const HttpsOptions& options, std::uint64_t limit) {
  std::string body;
  using Parser = http::response_parser<http::string_body>;
  auto done = get<http::string_body>(
      url, options, limit, [](Parser&) { return Result<void, TextError>{}; },
      [&](Parser& parser) {
        // Moved out here because the parser is destroyed when get() returns.
        body = std::move(parser.get().body());
        return Result<void, TextError>{};
      });
  if (!done) return done.error();
  return body;
}

// The body goes straight to the file, so a large package is not held in memory. After a failed
// transfer the partial file remains, and removing it is left to the caller.
Result<void, TextError> https_get_file(std::string_view url, const std::filesystem::path& file,
                                       const HttpsOptions& options, std::uint64_t limit) {
  using Parser = http::response_parser<http::file_body>;
  const auto write_failure = [&](const error_code& ec) {
    return TextError::of("Could not write " + file.string() + ": " + ec.message() + ".");
  };
  return get<http::file_body>(
      url, options, limit,
      [&](Parser& parser) -> Result<void, TextError> {
        error_code ec;
        // Write mode creates the file or empties an existing one, so opening it again after a
        // redirect starts from zero bytes.
        parser.get().body().open(file.c_str(), beast::file_mode::write, ec);
        if (ec) return write_failure(ec);
        return {};
      },
      [&](Parser& parser) -> Result<void, TextError> {
        error_code ec;
        // Closed explicitly to learn of an error at this point; the destructor would close the
        // file without reporting one.
        parser.get().body().file().close(ec);
        if (ec) return write_failure(ec);
        return {};
      });
}

}  // namespace kivo_desktop::update
