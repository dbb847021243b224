#pragma once
// A scripted IRC server on loopback for tests, so a test reads like the wire:
//
//   FakeIrcServer server;                       // TCP; FakeIrcServer({.tls = identity}) for TLS
//   server.add_connection({
//       expect("CAP LS 302"), expect("NICK kivo"), expect_match("USER kivo 0 * :*"),
//       send(":irc.test 001 kivo :Welcome"),
//       pause(50ms), send_raw("PING :half"), drop(),
//   });
//   ... run the client against 127.0.0.1:server.port() ...
//   EXPECT_EQ(server.finish(), std::vector<std::string>{});   // every script ran as written
//
// Each accepted connection runs the next script added; a connection beyond them is a failure.
// The server listens on 127.0.0.1 (or on every address of `Options::host`) with a port the system
// picks and runs on its own thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct ssl_ctx_st;  // OpenSSL's SSL_CTX

namespace kivo_testing {

// A certificate chain and its private key, both PEM.
struct TlsIdentity {
  std::string certificate_pem;
  std::string private_key_pem;
};

// One step of a connection's script.
struct Step {
  enum class Kind { Expect, ExpectMatch, ExpectEventually, Send, SendRaw, Pause, Stall, Close, Drop, ExpectClosed, HandshakeFails, Flood };
  Kind kind;
  std::string text;
  std::chrono::milliseconds duration{0};
  std::function<std::string(std::size_t)> pieces;  // Flood only
};

// The client's next line must be exactly `line` (sent without its CR LF).
[[nodiscard]] Step expect(std::string line);
// The client's next line must match `pattern`, where '*' stands for any run of bytes.
[[nodiscard]] Step expect_match(std::string pattern);
// Reads the client's lines, recording them, until one matches `pattern` ('*' as above): for a
// real client driven from outside, whose lines around the awaited one the script need not know.
[[nodiscard]] Step expect_eventually(std::string pattern);
// Sends `line` followed by CR LF.
[[nodiscard]] Step send(std::string line);
// Sends exactly these bytes (half lines, bare line feeds, junk).
[[nodiscard]] Step send_raw(std::string bytes);
// Neither reads nor writes for a while.
[[nodiscard]] Step pause(std::chrono::milliseconds duration);
// Sends `pieces(0)`, `pieces(1)`, ... with `gap` between them until a piece is empty, and records
// the client's lines meanwhile; the step ends when the client has gone (not a failure). For the
// endless or slow streams of a hostile server.
[[nodiscard]] Step flood(std::function<std::string(std::size_t)> pieces,
                         std::chrono::milliseconds gap = std::chrono::milliseconds(0));
// Holds the connection open and silent until the server is destroyed (the script counts as done).
[[nodiscard]] Step stall();
// Orderly close: TLS close_notify when on TLS, then end of stream.
[[nodiscard]] Step close();
// Abortive close: a TCP reset, no TLS close_notify.
[[nodiscard]] Step drop();
// The client must close the connection next (no further line).
[[nodiscard]] Step expect_closed();
// As the only step of a TLS connection: the client must refuse the handshake.
[[nodiscard]] Step handshake_fails();

class FakeIrcServer {
 public:
  struct Options {
    std::optional<TlsIdentity> tls;
    // Called with the server's SSL_CTX before listening (protocol versions, client certificates).
    std::function<void(ssl_ctx_st*)> configure_tls;
    // How long an expect step waits for the client's line.
    std::chrono::milliseconds expect_timeout{5000};
    // Where to listen: every address this name resolves to, all on one port. A client (or a
    // proxy) given the name "localhost" reaches the server whichever of 127.0.0.1 and ::1 the
    // machine maps it to.
    std::string host = "127.0.0.1";
  };

  FakeIrcServer();
  explicit FakeIrcServer(Options options);
  ~FakeIrcServer();
  FakeIrcServer(const FakeIrcServer&) = delete;
  FakeIrcServer& operator=(const FakeIrcServer&) = delete;

  [[nodiscard]] std::uint16_t port() const;

  // The script of the next connection not yet given one.
  void add_connection(std::vector<Step> script);

  // Waits until every script added so far has run to its end (a stall counts as the end) and
  // answers what went wrong, one sentence per failure; empty when everything went as written.
  [[nodiscard]] std::vector<std::string> finish(std::chrono::milliseconds limit = std::chrono::seconds(10));

  // The lines the client sent on connection `index` (0 is the first accepted), without CR LF.
  [[nodiscard]] std::vector<std::string> received(std::size_t index) const;
  // When each of those lines arrived.
  [[nodiscard]] std::vector<std::chrono::steady_clock::time_point> received_at(std::size_t index) const;
  [[nodiscard]] std::size_t connections() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A self-signed certificate for "localhost" and 127.0.0.1, made with the openssl command.
[[nodiscard]] TlsIdentity make_self_signed_identity(const std::string& common_name = "localhost");

}  // namespace kivo_testing
