// The TLS step of a whole session: refused and pinned certificates, the client certificate
// warning of TLS 1.2, and the handshake time limit.
#include "testing/session_harness.hpp"

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <chrono>

using namespace kivo_core;
using namespace kivo_core::irc;
using namespace kivo_testing;
using namespace session_harness;
using namespace std::chrono_literals;

namespace {

// Follows kGone in the last expected event, after the untrustedCertificate event that carries the
// fingerprint and the reason.
constexpr const char* kNotTrusted = "The server's certificate is not trusted. Review it before connecting again.";

// OpenSSL takes the return value as the verdict on the client's certificate: 1 lets the handshake
// go on whatever its own check found, so the server needs no root for the client's issuer.
int accept_any(int, X509_STORE_CTX*) { return 1; }
// Returning 0 makes the server break off the handshake, however good the certificate is.
int refuse_any(int, X509_STORE_CTX*) { return 0; }

// A server that asks for a client certificate, at one protocol version, accepting or refusing it.
std::function<void(ssl_ctx_st*)> asking(int version, bool accept) {
  // Both values are captured by copy because the function runs after asking() has returned.
  return [version, accept](ssl_ctx_st* ctx) {
    // Equal lower and upper bounds leave one version to negotiate, so a case labelled TLS 1.2
    // cannot quietly run over 1.3.
    SSL_CTX_set_min_proto_version(ctx, version);
    SSL_CTX_set_max_proto_version(ctx, version);
    // With SSL_VERIFY_PEER alone a client that sends no certificate would still get through, and
    // the verify callback is not asked about a missing one. The second flag turns that into a
    // failed handshake, even with accept_any.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, accept ? accept_any : refuse_any);
  };
}

// SASL EXTERNAL from the listing to the welcome.
std::vector<Step> external_sign_in(std::vector<Step> tail) {
  // The inner call joins the opening block to the sign-in, the outer one adds the caller's steps
  // after the WHO. The client's lone "AUTHENTICATE +" is an empty response: with EXTERNAL the
  // identity comes from the TLS certificate, not from the SASL exchange.
  return with(with(opening(), {send(":irc.test CAP * LS :sasl=EXTERNAL"), expect("CAP REQ :sasl"),
                               send(":irc.test CAP kivo ACK :sasl"), expect("AUTHENTICATE EXTERNAL"),
                               send("AUTHENTICATE +"), expect("AUTHENTICATE +"),
                               send(":irc.test 903 kivo :SASL authentication successful"), expect("CAP END"),
                               send(":irc.test 001 kivo :Hi"), expect("WHO kivo")}),
              tail);
}

// Starting rfind at position 0 allows a match only at the very beginning, so the rest of a long
// text is not searched.
bool starts_with(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

TEST(TlsConnect, ARefusedCertificateIsShownForReviewAndEndsTheSession) {
  struct Case {
    const char* name;
    Minted certificate;
    // The expired and wrongly named certificates need the test root, or the unknown issuer would
    // be a second fault beside the one under test. The self-signed case leaves it out because the
    // missing issuer is its fault.
    bool with_root;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"self-signed", shared_ca().self_signed("127.0.0.1"), false,
       "It is not signed by a certificate authority this computer trusts."},
      {"expired", shared_ca().expired("127.0.0.1"), true, "It has expired."},
      {"other name", shared_ca().wrong_name("127.0.0.1"), true, "It was issued for another server name."},
  };
  for (const Case& c : cases) {
    FakeIrcServer server(FakeIrcServer::Options{.tls = identity_of(c.certificate)});
    server.add_connection({handshake_fails()});
    Harness h;
    ConnectionConfig config = h.config(server.port());
    config.tls = true;
    if (c.with_root) config.extra_roots = test_root();
    auto [session, events] = h.start(std::move(config));
    // The order matters: the fingerprint and reason must arrive before the final event, since
    // nothing follows that one.
    EXPECT_EQ(h.drain(events), (std::vector<std::string>{
                                   "untrustedCertificate: " + c.certificate.fingerprint + " " + c.reason,
                                   kGone + kNotTrusted}))
        << c.name;
    EXPECT_EQ(server.finish(), kNoFailures) << c.name;
    // One connection in total shows that the refusal is final and the session did not try again.
    EXPECT_EQ(server.connections(), 1u) << c.name;
  }
}

TEST(TlsConnect, APinnedCertificateConnects) {
  const Minted self_signed = shared_ca().self_signed("127.0.0.1");
  // A second certificate for the same name, with its own key and fingerprint. Its pin is listed
  // first, so the session must look past the first entry to find the match.
  const Minted other = shared_ca().self_signed("127.0.0.1");
  FakeIrcServer server(FakeIrcServer::Options{.tls = identity_of(self_signed)});
  server.add_connection(registered("", {send("ERROR :bye"), expect_closed()}));
  Harness h;
  ConnectionConfig config = h.config(server.port());
  // No extra root is set here, so only the pin can make the self-signed certificate acceptable.
  config.tls = true;
  config.pinned = {other.fingerprint, self_signed.fingerprint};
  auto [session, events] = h.start(std::move(config));
  EXPECT_EQ(h.drain(events), (std::vector<std::string>{"connected", kLost + "The server closed the connection: bye"}));
  EXPECT_EQ(server.finish(), kNoFailures);
}

TEST(TlsConnect, AClientCertificateOverTls12IsReported) {
  struct Case {
    const char* name;
    int version;
    bool server_accepts;
    std::vector<Step> script;
    std::vector<std::string> expected;  // a last entry ending in '*' matches by its prefix
  };
  const std::vector<Case> cases = {
      {"TLS 1.2", TLS1_2_VERSION, true, external_sign_in({send("ERROR :bye"), expect_closed()}),
       {"clientCertificateTls12", "connected", kLost + "The server closed the connection: bye"}},
      {"TLS 1.3", TLS1_3_VERSION, true, external_sign_in({send("ERROR :bye"), expect_closed()}),
       {"connected", kLost + "The server closed the connection: bye"}},
      // Sent right after the handshake, also when the server then refuses the certificate.
      {"TLS 1.2, refused", TLS1_2_VERSION, false, {handshake_fails()},
       {"clientCertificateTls12", kLost + "Connection failed or closed (*"}},
  };
  // One client identity serves all the cases; they differ only in protocol version, the server's
  // verdict and the script.
  const auto identity = client_identity();
  for (const Case& c : cases) {
    FakeIrcServer server(FakeIrcServer::Options{.tls = identity_of(shared_ca().leaf("127.0.0.1")),
                                                .configure_tls = asking(c.version, c.server_accepts)});
    server.add_connection(c.script);
    Harness h;
    ConnectionConfig config = h.config(server.port());
    config.tls = true;
    config.extra_roots = test_root();
    // The identity travels inside the SASL settings, and the TLS step takes its client certificate
    // from there.
    auto [session, events] = h.start(std::move(config), std::nullopt, SaslAuth(SaslExternalAuth{identity}));
    const auto seen = h.drain(events);
    // Must stop the test on a mismatch, because the loop below uses the index of `seen` to read
    // c.expected.
    ASSERT_EQ(seen.size(), c.expected.size()) << c.name << ": " << testing::PrintToString(seen);
    for (std::size_t i = 0; i < seen.size(); ++i) {
      const std::string& want = c.expected[i];
      // The star is cut off before comparing, so "Connection failed or closed (*" accepts whatever
      // detail follows the bracket. The empty check comes first because back() on an empty string
      // is undefined.
      if (!want.empty() && want.back() == '*')
        EXPECT_TRUE(starts_with(seen[i], want.substr(0, want.size() - 1))) << c.name << ": " << seen[i];
      else
        EXPECT_EQ(seen[i], want) << c.name;
    }
    EXPECT_EQ(server.finish(), kNoFailures) << c.name;
  }
}

// Uses TLS 1.2, where the client waits for the server's last handshake message and so sees the
// refusal during the handshake. Under TLS 1.3 a client can finish its side before the server has
// judged the certificate.
TEST(TlsConnect, WithoutSaslExternalNoClientCertificateIsOffered) {
  // The server insists on a client certificate; a session without EXTERNAL has none to give.
  FakeIrcServer server(FakeIrcServer::Options{.tls = identity_of(shared_ca().leaf("127.0.0.1")),
                                              .configure_tls = asking(TLS1_2_VERSION, true)});
  server.add_connection({handshake_fails()});
  Harness h;
  ConnectionConfig config = h.config(server.port());
  config.tls = true;
  config.extra_roots = test_root();
  auto [session, events] = h.start(std::move(config));
  const auto seen = h.drain(events);
  // A single event rules out both "connected" and the clientCertificateTls12 warning, which would
  // show that a certificate had been on offer.
  ASSERT_EQ(seen.size(), 1u) << testing::PrintToString(seen);
  EXPECT_TRUE(starts_with(seen[0], kLost + "Connection failed or closed (")) << seen[0];
  EXPECT_EQ(server.finish(), kNoFailures);
}

TEST(TlsConnect, AHandshakeThatNeverAnswersRunsOutOfTime) {
  // A plain server takes the TCP connection and never answers the client's hello.
  FakeIrcServer server;
  server.add_connection({stall()});
  Harness h;
  // Has to be set before h.start, and only the handshake limit is shortened: the TCP connection
  // succeeds at once, so it is this limit that must expire.
  h.limits.tls_handshake = 300ms;
  ConnectionConfig config = h.config(server.port());
  config.tls = true;
  const auto began = std::chrono::steady_clock::now();
  auto [session, events] = h.start(std::move(config));
  EXPECT_EQ(h.drain(events), (std::vector<std::string>{failed("deadline has elapsed")}));
  // A loose upper bound: the 300 ms limit has to end the wait, with ample room for a slow machine.
  // The steady clock keeps changes of the system time out of the measurement.
  EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
  EXPECT_EQ(server.finish(), kNoFailures);
}
