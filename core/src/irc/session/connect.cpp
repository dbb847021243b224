/*
 * Opens a link to an IRC server and registers over it, handing back the reader, the writer, the
 * identity and how secure the link turned out. connect_phase drives it: open builds the transport
 * in layers, first TCP directly or through a proxy, then TLS if the attempt is secure, then
 * WebSocket if a path is configured, and the finished stream is split in two for negotiate_within.
 * Attempt carries the port and the security level, and a server's demand for a secure link
 * rewrites it and starts over. Failures travel up as SessionError values.
 */
#include "irc/session/connect.hpp"

#include "irc/session/line_feed.hpp"
#include "proxy/connect.hpp"
#include "runtime/blocking.hpp"
#include "runtime/stream_sockets.hpp"
#include "runtime/timeout.hpp"
#include "tls/client_config.hpp"
#include "tls/server_name.hpp"
#include "tls/system_roots.hpp"
#include "tls/verifier.hpp"
#include "websocket/upgrade.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <string>

namespace kivo_core::irc {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Defined here, where LineFeed is a complete type, because destroying a unique_ptr to it needs the
// whole definition.
Registered::Registered() = default;
Registered::Registered(Registered&&) noexcept = default;
Registered& Registered::operator=(Registered&&) noexcept = default;
Registered::~Registered() = default;

namespace {

// The in-place tag says outright that this is the error side, whatever T is.
template <class T>
Result<T, SessionError> failure(SessionError e) {
  return Result<T, SessionError>(boost::system::in_place_error, std::move(e));
}

SessionError text_failure(const TextError& e) { return IoError{IoErrorKind::other, e.text}; }

// The stream is empty until a transport is ready, and the WebSocket step may replace it.
// `verified` stays false for plain links and for certificates accepted only through a pin.
struct Opened {
  std::optional<runtime::Stream> stream;
  bool verified = false;
};

// `strict` means that pins do not count and a rejected certificate ends the attempt without an
// UntrustedCertificate event. connect_phase never sets it without `secure`.
struct Attempt {
  std::uint16_t port = 0;
  bool secure = false;
  bool strict = false;
};

// Straight to the server: the name lookup and the connection within the connect limit.
asio::awaitable<Result<tcp::socket, SessionError>> direct_connect(const ConnectInputs& in, const Attempt& at) {
  auto socket = co_await proxy::connect_direct(in.config.host, at.port, in.limits.tcp_connect, in.lookup);
  if (!socket) co_return failure<tcp::socket>(socket.error());
  boost::system::error_code ignored;
  // Sends short lines at once instead of gathering them. The link works without the option too, so
  // an error here is dropped.
  socket->set_option(tcp::no_delay(true), ignored);
  co_return Result<tcp::socket, SessionError>(boost::system::in_place_value, std::move(*socket));
}

// The proxy's tunnel to the server, in place of the direct connection. A proxy failure ends the
// attempt with its sentence, final or not by the proxy's own rules.
asio::awaitable<Result<tcp::socket, SessionError>> proxy_connect(const ConnectInputs& in, const Attempt& at) {
  const proxy::Limits limits{in.limits.tcp_connect, in.limits.proxy_handshake, in.lookup};
  auto socket = co_await proxy::connect_through(*in.config.proxy, in.config.host, at.port, limits);
  if (!socket) co_return failure<tcp::socket>(TransportError{socket.error().display(), socket.error().is_final()});
  boost::system::error_code ignored;
  socket->set_option(tcp::no_delay(true), ignored);
  co_return Result<tcp::socket, SessionError>(boost::system::in_place_value, std::move(*socket));
}

// One attempt at the transport.
asio::awaitable<Result<Opened, SessionError>> open(const ConnectInputs& in, const Attempt& at) {
  const ConnectionConfig& config = in.config;
  // (Named before the co_await: GCC 12 destroys a conditional's temporary there twice.)
  auto connecting = config.proxy ? proxy_connect(in, at) : direct_connect(in, at);
  auto socket = co_await std::move(connecting);
  if (!socket) co_return failure<Opened>(socket.error());

  Opened opened;
  if (!at.secure) {
    opened.stream.emplace(runtime::make_tcp_stream(std::move(*socket)));
  } else {
    // The verifier: the platform's own store, or the system roots loaded once for proxied links.
    Result<std::shared_ptr<const tls::Verifier>, TextError> verifier = TextError{};
    if (config.proxy) {
      // Loading the roots may block, so it runs on the blocking pool. The job returns a pointer,
      // which is why the result is dereferenced twice below: once for the Result, once for the
      // pointer.
      auto roots = co_await runtime::run_blocking(in.blocking, [] { return &tls::system_roots(); });
      if (!roots) co_return failure<Opened>(roots.error());
      verifier = tls::proxied_verifier(**roots, config.extra_roots);
    } else {
      verifier = tls::platform_verifier(config.extra_roots);
    }
    if (!verifier) co_return failure<Opened>(text_failure(verifier.error()));
    // A strict attempt gets an empty pin list, so a configured fingerprint cannot stand in for a
    // valid certificate.
    auto pinned = tls::Pinned::make(*verifier, at.strict ? std::vector<std::string>{} : config.pinned, at.strict);
    std::optional<tls::ClientIdentity> identity;
    if (in.client_identity) identity = *in.client_identity;
    auto client = tls::tls_client_config(pinned, identity);
    if (!client) co_return failure<Opened>(text_failure(client.error()));
    const auto name = tls::server_name(config.host);
    if (!name) co_return failure<Opened>(text_failure(name.error()));

    // The asio context takes over the released handle and frees it; `client` must not own it any
    // longer. Its `exposure` is still read after the handshake.
    asio::ssl::context context(client->config.release());
    runtime::TlsSocket tls_socket(std::move(*socket), context);
    // Done on the native handle before the handshake starts, so a failure here ends the attempt
    // before any TLS traffic.
    if (auto prepared = tls::prepare_connection(tls_socket.native_handle(), *name); !prepared)
      co_return failure<Opened>(text_failure(prepared.error()));
    auto handshake = co_await runtime::with_timeout(
        in.limits.tls_handshake,
        [](runtime::TlsSocket& s) -> asio::awaitable<boost::system::error_code> {
          // as_tuple turns a failed handshake into a returned code instead of an exception. The
          // socket comes in as a parameter because parameters live in the coroutine's frame, while
          // captures would live in the lambda object.
          auto [ec] = co_await s.async_handshake(asio::ssl::stream_base::client, asio::as_tuple(asio::use_awaitable));
          co_return ec;
        }(tls_socket));

    // (Events are built before the co_await: GCC 12 destroys braced temporaries there twice.)
    if (client->exposure.certificate_sent_over_tls12()) {
      Event exposed = events::ClientCertificateTls12{};
      if (const auto ec = co_await in.events.send(std::move(exposed))) co_return failure<Opened>(ec);
    }
    // Also comes before the handshake's result: a refused certificate makes the handshake fail
    // too, and the general error would hide the fingerprint and the reason. When not strict, these
    // go out as an event before the attempt fails.
    if (auto rejected = pinned.take_rejected()) {
      if (at.strict) co_return failure<Opened>(tls::StrictCertificateRejected{});
      Event untrusted = events::UntrustedCertificate{std::move(rejected->fingerprint), std::move(rejected->reason)};
      if (const auto ec = co_await in.events.send(std::move(untrusted))) co_return failure<Opened>(ec);
      co_return failure<Opened>(tls::CertificateRejected{});
    }
    if (!handshake) co_return failure<Opened>(handshake.error());
    // A certificate accepted through its pin counts as not verified, and connect_phase then leaves
    // the server's STS policy unstored.
    opened.verified = !pinned.was_pinned();
    opened.stream.emplace(runtime::make_tls_stream(std::move(tls_socket)));
  }

  if (config.websocket_path) {
    // The session's end of the WebSocket link replaces the stream.
    websocket::Limits upgrade_limits;
    upgrade_limits.handshake = in.limits.websocket_upgrade;
    // The stream is moved into the upgrade, so `opened.stream` holds only a moved-from value until
    // the emplace below; the paths between the two just return errors.
    auto upgraded = co_await websocket::upgrade(std::move(*opened.stream), config.host, at.port,
                                                *config.websocket_path, at.secure, upgrade_limits);
    if (!upgraded) {
      // error() answers a copy: keep it, so nothing points into a destroyed temporary.
      const websocket::UpgradeError error = upgraded.error();
      // Without a refusal there is just an error code to pass on. A refusal brings its own
      // sentence and says whether it is final.
      if (error.refused() == nullptr) co_return failure<Opened>(error.code());
      TransportError refusal;
      refusal.text = error.display();
      refusal.final = error.is_final();
      co_return failure<Opened>(std::move(refusal));
    }
    opened.stream.emplace(std::move(*upgraded));
  }
  co_return Result<Opened, SessionError>(boost::system::in_place_value, std::move(opened));
}

}  // namespace

// An empty username or realname falls back to the nickname, so with the nickname "alice" and
// nothing else set, all three are "alice".
Identity starting_identity(const ConnectionConfig& config) {
  Identity identity;
  identity.nickname = config.nickname;
  identity.username = config.username.empty() ? config.nickname : config.username;
  identity.realname = config.realname.empty() ? config.nickname : config.realname;
  identity.backup_nicknames.assign(config.backup_nicknames.begin(), config.backup_nicknames.end());
  identity.bouncer_netid = config.bouncer_netid;
  identity.registered_before = config.registered_before;
  return identity;
}

// The inputs are taken by value, so they live in this coroutine's frame and the references handed
// to open stay valid while it is suspended.
asio::awaitable<Result<Registered, SessionError>> connect_phase(ConnectInputs in) {
  const ConnectionConfig& config = in.config;
  // A strict configuration is secure even when `tls` is off.
  Attempt at{config.port, config.tls || config.strict, config.strict};
  // Runs twice at most: the second pass comes only from an upgrade on an insecure link, and that
  // upgrade makes the attempt secure.
  for (;;) {
    auto opened = co_await open(in, at);
    if (!opened) co_return failure<Registered>(opened.error());
    const auto executor = co_await asio::this_coro::executor;
    auto [read_half, write_half] = std::move(*opened->stream).split();

    Registered out;
    out.lines = std::make_unique<LineFeed>(executor, runtime::BufferedReader(std::move(read_half)));
    out.writer = std::make_unique<runtime::WriteHalf>(std::move(write_half));
    out.identity = starting_identity(config);
    // The server's demand for a secure link matters only on a plain link without WebSocket.
    out.identity.sts_applies = !at.secure && !config.websocket_path;

    auto registered =
        co_await negotiate_within(in.limits.registration, *out.lines, *out.writer, out.identity, in.sasl, in.password);
    if (!registered) {
      const SessionError& e = registered.error();
      // On a link that is already secure the same answer is an ordinary failure, which keeps a
      // server from sending the client round in circles.
      if (const auto* upgrade = e.get<StsUpgrade>(); upgrade != nullptr && !at.secure) {
        // The new attempt is strict as well, so pins no longer help. If port 6667 answers with
        // 6697, the next pass goes to 6697 over TLS, with the same host, proxy and WebSocket
        // settings.
        at = Attempt{upgrade->port, true, true};
        std::string line = "The server requires a secure connection. Reconnecting securely on port " +
                           std::to_string(upgrade->port) + ".";
        Event notice = system_line("*", std::move(line));
        if (const auto ec = co_await in.events.send(std::move(notice))) co_return failure<Registered>(ec);
        continue;  // the old link and its registration state go with `out`
      }
      co_return failure<Registered>(e);
    }
    out.welcome = std::move(*registered);
    out.verified = opened->verified;
    // Taken from the attempt, not from the configuration, as an upgrade may have changed the port
    // and the security.
    out.port = at.port;
    out.secure = at.secure;
    out.strict = at.strict;

    // The policy of a verified secure link goes to the store, now and again after the session.
    if (out.verified && !config.websocket_path && config.sts_callback && out.identity.sts) {
      if (const auto duration = parse_sts(*out.identity.sts).duration) {
        const auto callback = config.sts_callback;
        const std::uint16_t port = at.port;
        const std::uint64_t seconds = *duration;
        // The job runs on another thread, so it holds its own copies rather than references into
        // this frame.
        auto job = [callback, port, seconds] { (*callback)(port, seconds); };
        auto ran = co_await runtime::run_blocking(in.blocking, std::move(job));
        if (!ran) co_return failure<Registered>(ran.error());
        // A duration of 0 reaches the callback but is not put in the cell, so there is no policy
        // there to store again after the session.
        if (seconds != 0) in.sts_cell.store(StsPolicy{port, seconds});
      }
    }
    co_return Result<Registered, SessionError>(boost::system::in_place_value, std::move(out));
  }
}

}  // namespace kivo_core::irc
