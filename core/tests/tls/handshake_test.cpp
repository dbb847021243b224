// Handshakes of our client configuration against a real `openssl s_server`.

#include "testing/openssl_server.hpp"
#include "testing/test_ca.hpp"
#include "testing/tls_handshake.hpp"
#include "tls/client_config.hpp"
#include "tls/system_roots.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <ostream>
#include <string>

namespace kivo_core::tls {

// GoogleTest finds this overload through the namespace of Rejected, so it has to stand outside the
// unnamed namespace below. Without it a failed comparison would not show the fingerprint and
// reason in this form.
void PrintTo(const Rejected& r, std::ostream* out) { *out << "{" << r.fingerprint << ", \"" << r.reason << "\"}"; }

namespace {

using kivo_testing::blocking_handshake;
using kivo_testing::HandshakeOutcome;
using kivo_testing::KeyFormat;
using kivo_testing::KeyType;
using kivo_testing::Minted;
using kivo_testing::OpensslServer;
using kivo_testing::shared_ca;
using kivo_testing::TestCa;

constexpr std::string_view not_trusted = "It is not signed by a certificate authority this computer trusts.";

// Trusts only the shared test authority, which signs the ordinary leaf certificates below. Tests
// that need an unknown authority pass an empty ExtraRoots instead.
ExtraRoots test_root() { return ExtraRoots{{shared_ca().root().der}}; }

std::shared_ptr<const Verifier> platform(const ExtraRoots& extra) {
  auto verifier = platform_verifier(extra);
  if (!verifier) ADD_FAILURE() << verifier.error().text;
  return *verifier;
}

// One attempt: a fresh pinned verifier, its configuration and the handshake's outcome.
struct Attempt {
  // Read after the handshake: was_pinned() tells whether a pin decided the matter, and
  // take_rejected() gives the refused certificate with its reason.
  Pinned pinned;
  // The flags are reached through pointers and can still be read after connect() has returned and
  // its client configuration is gone.
  CertificateExposure exposure;
  HandshakeOutcome outcome;
};

// Wraps `inner` in a new Pinned for every call, so a verifier can be shared between attempts
// without one attempt's pins or rejection showing up in the next. The defaults describe the plain
// case: no pins, pins allowed, no client certificate.
Attempt connect(const OpensslServer& server, std::string_view host, std::shared_ptr<const Verifier> inner,
                std::vector<std::string> pins = {}, bool strict = false,
                const std::optional<ClientIdentity>& identity = std::nullopt) {
  Pinned pinned = Pinned::make(std::move(inner), std::move(pins), strict);
  auto client = tls_client_config(pinned, identity);
  if (!client) {
    // ADD_FAILURE records the error without returning, since the ASSERT macros work only in
    // functions that return void. The return below is therefore needed to stop before the missing
    // client is used.
    ADD_FAILURE() << client.error().text;
    return {pinned, {}, {}};
  }
  HandshakeOutcome outcome = blocking_handshake(client->config.native_handle(), host, server.port());
  return {pinned, client->exposure, outcome};
}

// The returned object stands for the running server, so callers keep it in a local variable for as
// long as they connect to it or read its output.
OpensslServer serve(const Minted& certificate, const std::vector<std::string>& args = {}) {
  return OpensslServer(shared_ca().folder(), certificate.certificate_path, certificate.key_path, args);
}

ClientIdentity identity_of(const Minted& m) {
  auto identity = ClientIdentity::from_pem(m.certificate_pem, m.key_pem);
  if (!identity) ADD_FAILURE() << identity.error().text;
  return *identity;
}

TEST(Handshake, TrustsAServerThroughAnExtraRoot) {
  // Runs once with a DNS name and once with an IP address, because a certificate states the two in
  // different kinds of entries and each needs its own comparison.
  for (const std::string host : {"irc.test", "127.0.0.1"}) {
    const Minted leaf = shared_ca().leaf(host);
    OpensslServer server = serve(leaf);
    Attempt a = connect(server, host, platform(test_root()));
    EXPECT_TRUE(a.outcome.connected) << host << ": " << a.outcome.error;
    EXPECT_FALSE(a.pinned.was_pinned());
    // An accepted certificate must leave nothing in the rejection slot, or the user could be asked
    // about a certificate that was fine.
    EXPECT_EQ(a.pinned.take_rejected(), std::nullopt);
  }
}

TEST(Handshake, RecordsEachRejectionWithItsReasonAndFingerprint) {
  struct Case {
    const char* what;
    Minted certificate;
    std::string host;
    // When false, the test authority is left out, so a leaf that is good in every other way has no
    // known issuer.
    bool with_root;
    std::string reason;
  };
  const Case cases[] = {
      {"expired", shared_ca().expired("irc.test"), "irc.test", true, "It has expired."},
      {"not yet valid", shared_ca().not_yet_valid("irc.test"), "irc.test", true, "It is not valid yet."},
      {"self-signed", shared_ca().self_signed("irc.test"), "irc.test", true, std::string(not_trusted)},
      {"unknown authority", shared_ca().leaf("irc.test"), "irc.test", false, std::string(not_trusted)},
      {"other DNS name", shared_ca().wrong_name("irc.test"), "irc.test", true, "It was issued for another server name."},
      {"name for an address", shared_ca().leaf("irc.test"), "127.0.0.1", true, "It was issued for another server name."},
      {"other address", shared_ca().leaf("127.0.0.2"), "127.0.0.1", true, "It was issued for another server name."},
      {"client certificate as server", shared_ca().client("not-a-server", KeyType::ec_p256, KeyFormat::pkcs8), "not-a-server",
       true, "It could not be verified (unsuitable certificate purpose)."},
  };
  for (const Case& c : cases) {
    OpensslServer server = serve(c.certificate);
    Attempt a = connect(server, c.host, platform(c.with_root ? test_root() : ExtraRoots{}));
    EXPECT_FALSE(a.outcome.connected) << c.what;
    // The fingerprint must be that of the certificate the server sent, because that is the value a
    // user would go on to pin.
    EXPECT_EQ(a.pinned.take_rejected(), (Rejected{c.certificate.fingerprint, c.reason})) << c.what;
    EXPECT_FALSE(a.pinned.was_pinned()) << c.what;
  }
}

TEST(Handshake, APinAcceptsACertificateVerificationRefuses) {
  const Minted expired = shared_ca().expired("irc.test");
  OpensslServer server = serve(expired);
  // The matching pin stands second, behind one that fits nothing, so the whole list has to be
  // searched. The root is trusted here, which leaves the expiry as the defect the pin overrides.
  Attempt a = connect(server, "irc.test", platform(test_root()), {"00:11", expired.fingerprint});
  EXPECT_TRUE(a.outcome.connected) << a.outcome.error;
  EXPECT_TRUE(a.pinned.was_pinned());
  EXPECT_EQ(a.pinned.take_rejected(), std::nullopt);
}

TEST(Handshake, APinDoesNotCoverAnotherCertificate) {
  const Minted self_signed = shared_ca().self_signed("irc.test");
  OpensslServer server = serve(self_signed);
  // The pin belongs to a second certificate minted for the same name. A pin covers one exact
  // certificate, not whatever a host of that name presents.
  Attempt a = connect(server, "irc.test", platform({}), {shared_ca().self_signed("irc.test").fingerprint});
  EXPECT_FALSE(a.outcome.connected);
  EXPECT_EQ(a.pinned.take_rejected(), (Rejected{self_signed.fingerprint, std::string(not_trusted)}));
}

TEST(Handshake, APinWrittenInLowerCaseNeverMatches) {
  const Minted self_signed = shared_ca().self_signed("irc.test");
  std::string lower = self_signed.fingerprint;
  // The digits are the same and only the case differs. Pins are compared as text, so this one must
  // be treated as no match and the ordinary refusal must still be recorded.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  OpensslServer server = serve(self_signed);
  Attempt a = connect(server, "irc.test", platform({}), {lower});
  EXPECT_FALSE(a.outcome.connected);
  EXPECT_FALSE(a.pinned.was_pinned());
  EXPECT_EQ(a.pinned.take_rejected(), (Rejected{self_signed.fingerprint, std::string(not_trusted)}));
}

TEST(Handshake, StrictModeIgnoresPins) {
  const Minted self_signed = shared_ca().self_signed("irc.test");
  OpensslServer server = serve(self_signed);
  Attempt a = connect(server, "irc.test", platform({}), {self_signed.fingerprint}, /*strict=*/true);
  // Strict mode drops the pins when the Pinned is made, so the list is already empty before
  // verification starts. The handshake then fails as if no pin had been given, and the rejection
  // is still recorded.
  EXPECT_TRUE(a.pinned.trusted.empty());
  EXPECT_FALSE(a.outcome.connected);
  EXPECT_FALSE(a.pinned.was_pinned());
  EXPECT_EQ(a.pinned.take_rejected(), (Rejected{self_signed.fingerprint, std::string(not_trusted)}));
}

TEST(Handshake, APoisonedRejectionSlotStillFailsTheHandshake) {
  const Minted self_signed = shared_ca().self_signed("irc.test");
  OpensslServer server = serve(self_signed);
  Pinned pinned = Pinned::make(platform({}), {}, false);
  // The slot has to be spoiled after the Pinned exists and before the handshake, which is why this
  // test does not go through connect(). Refusing the certificate must not depend on being able to
  // record why: the link fails and take_rejected() simply has nothing to give.
  pinned.rejected->poison_for_test();
  auto client = tls_client_config(pinned, std::nullopt);
  ASSERT_TRUE(client);
  EXPECT_FALSE(blocking_handshake(client->config.native_handle(), "irc.test", server.port()).connected);
  EXPECT_EQ(pinned.take_rejected(), std::nullopt);
}

TEST(Handshake, ThroughAProxyWithoutAnyRootOnlyAPinnedCertificatePasses) {
  const Minted leaf = shared_ca().leaf("irc.test");
  OpensslServer server = serve(leaf);
  // With neither system roots nor extra roots the verifier is still created rather than reported
  // as an error. It can approve nothing by itself, which leaves a pin as the only way in.
  auto no_roots = proxied_verifier({}, {});
  ASSERT_TRUE(no_roots);
  EXPECT_TRUE((*no_roots)->no_roots());

  Attempt refused = connect(server, "irc.test", *no_roots);
  EXPECT_FALSE(refused.outcome.connected);
  EXPECT_EQ(refused.pinned.take_rejected(), (Rejected{leaf.fingerprint, std::string(not_trusted)}));

  // The same verifier and server as in the refused attempt, with the fingerprint added, so the pin
  // alone accounts for the different result.
  Attempt pinned = connect(server, "irc.test", *no_roots, {leaf.fingerprint});
  EXPECT_TRUE(pinned.outcome.connected) << pinned.outcome.error;
  EXPECT_TRUE(pinned.pinned.was_pinned());
}

TEST(Handshake, ThroughAProxyTheSystemRootsAndExtraRootsApply) {
  const Minted leaf = shared_ca().leaf("irc.test");
  OpensslServer server = serve(leaf);
  // May be empty on a machine without installed roots, so the part that needs system roots on
  // their own is guarded further down.
  const std::vector<std::string>& system = system_roots();

  auto with_extra = proxied_verifier(system, test_root());
  ASSERT_TRUE(with_extra);
  Attempt trusted = connect(server, "irc.test", *with_extra);
  EXPECT_TRUE(trusted.outcome.connected) << trusted.outcome.error;
  EXPECT_FALSE(trusted.pinned.was_pinned());

  // A stored root that does not parse is skipped, not an error.
  auto skipping = proxied_verifier(system, ExtraRoots{{"not a certificate", shared_ca().root().der}});
  // The good root stands after the unparsable one, so the connection below works only if loading
  // carries on past the bad entry.
  ASSERT_TRUE(skipping);
  EXPECT_TRUE(connect(server, "irc.test", *skipping).outcome.connected);

  // Shows that the success above came from the extra root: with the system roots alone the same
  // leaf is refused.
  if (!system.empty()) {
    auto system_only = proxied_verifier(system, {});
    ASSERT_TRUE(system_only);
    Attempt refused = connect(server, "irc.test", *system_only);
    EXPECT_FALSE(refused.outcome.connected);
    EXPECT_EQ(refused.pinned.take_rejected(), (Rejected{leaf.fingerprint, std::string(not_trusted)}));
  }
}

TEST(Handshake, AnIntermediateTrustedAsARootIsAnAnchor) {
  // The user may trust a server's own certificate instead of its authority.
  const Minted leaf = shared_ca().leaf("irc.test");
  OpensslServer server = serve(leaf);
  // The leaf is the only extra root and its issuer is not supplied. Verification therefore has to
  // stop at the leaf itself and may not insist on reaching a self-signed certificate.
  Attempt a = connect(server, "irc.test", platform(ExtraRoots{{leaf.der}}));
  EXPECT_TRUE(a.outcome.connected) << a.outcome.error;
  EXPECT_FALSE(a.pinned.was_pinned());
}

TEST(Handshake, AHostThatIsNeitherNameNorAddressFailsBeforeConnecting) {
  const Minted leaf = shared_ca().leaf("irc.test");
  OpensslServer server = serve(leaf);
  // The space makes this neither a DNS name nor an address, so there is nothing a certificate
  // could be checked against. The exact error text shows that the host was refused for its form
  // and not by the verifier.
  Attempt a = connect(server, "irc test", platform(test_root()));
  EXPECT_FALSE(a.outcome.connected);
  EXPECT_EQ(a.outcome.error, "invalid dns name");
}

TEST(Handshake, ALinkWithoutAServerNameIsRefused) {
  const Minted leaf = shared_ca().leaf("irc.test");
  OpensslServer server = serve(leaf);
  // The root is trusted and the leaf is pinned as well, so everything but the server name speaks
  // for this certificate. Even the pin must not rescue a link that has no name.
  Pinned pinned = Pinned::make(platform(test_root()), {leaf.fingerprint}, false);
  auto client = tls_client_config(pinned, std::nullopt);
  ASSERT_TRUE(client);
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(server.port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  // Driven with plain OpenSSL calls because the other tests' helper takes a host, while here no
  // server name may be set on the SSL object.
  SSL* ssl = SSL_new(client->config.native_handle());
  SSL_set_fd(ssl, fd);
  EXPECT_NE(SSL_connect(ssl), 1);
  // This code means that the application's own verification callback said no. It tells the
  // intended refusal apart from a broken socket or a protocol error, which would also make
  // SSL_connect fail.
  EXPECT_EQ(SSL_get_verify_result(ssl), X509_V_ERR_APPLICATION_VERIFICATION);
  // SSL_set_fd does not hand over ownership of the descriptor, so freeing the SSL object leaves
  // the socket open and it is closed separately.
  SSL_free(ssl);
  ::close(fd);
  // OpenSSL keeps its errors in a queue per thread. Entries left over from this deliberate failure
  // could be taken for errors of a later test's handshake.
  ERR_clear_error();
  EXPECT_FALSE(pinned.was_pinned());
  // Nothing is recorded, unlike the refusals above: the cause is the missing name, and pinning the
  // certificate would not help.
  EXPECT_EQ(pinned.take_rejected(), std::nullopt);
}

// --- Client certificates ---------------------------------------------------------------------

std::vector<std::string> ask_for_certificate(std::vector<std::string> more = {}) {
  // The lower-case -verify asks for a client certificate but lets the handshake go on without one,
  // which the tests that send none rely on. The server knows the shared authority through -CAfile.
  std::vector<std::string> args = {"-verify", "1", "-CAfile", shared_ca().root().certificate_path.string()};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// The body of the certificate the server printed after "Client certificate", or empty.
std::string received_certificate(const OpensslServer& server) {
  // The server prints this text after the client certificate, so waiting for it means the
  // certificate part is complete. A timeout returns words of its own, so it cannot pass for the
  // empty string that means no certificate arrived.
  if (!server.wait_for_output("CIPHER is")) return "timed out";
  const std::string out = server.output();
  const std::size_t at = out.find("Client certificate\n");
  if (at == std::string::npos) return {};
  // The search starts at the heading, so a certificate printed earlier in the output is not picked
  // up by mistake.
  const std::size_t begin = out.find("-----BEGIN CERTIFICATE-----", at);
  const std::size_t end = out.find("-----END CERTIFICATE-----\n", begin);
  if (begin == std::string::npos || end == std::string::npos) return "unreadable";
  // The END line with its newline is 26 characters long. Including it makes the result directly
  // comparable with certificate_pem.
  return out.substr(begin, end + 26 - begin);
}

TEST(Handshake, PresentsTheClientCertificateWithEachKeyFormat) {
  const Minted leaf = shared_ca().leaf("irc.test");
  for (const auto& c : kivo_testing::kClientKeyKinds) {
    const Minted client = shared_ca().client(c.name, c.key, c.format);
    OpensslServer server = serve(leaf, ask_for_certificate());
    Attempt a = connect(server, "irc.test", platform(test_root()), {}, false, identity_of(client));
    EXPECT_TRUE(a.outcome.connected) << c.name << ": " << a.outcome.error;
    // The flag shows what our side chose to present. The comparison below looks at the server's
    // output instead, so the two sides confirm each other.
    EXPECT_TRUE(a.exposure.selected->load()) << c.name;
    EXPECT_EQ(received_certificate(server), client.certificate_pem) << c.name;
  }
}

TEST(Handshake, TheTls12WitnessIsSetOnlyOnTls12) {
  const Minted leaf = shared_ca().leaf("irc.test");
  const Minted client = shared_ca().client("witness", KeyType::ec_p256, KeyFormat::pkcs8);
  struct Case {
    const char* version_flag;
    const char* protocol;
    bool verified;
  };
  // The client certificate is presented in both runs and only the protocol changes. On TLS 1.2
  // both flags are set and the warning is due; on TLS 1.3 `selected` is set but `verified` is not,
  // so certificate_sent_over_tls12() stays false.
  for (const Case& c : {Case{"-tls1_2", "TLSv1.2", true}, Case{"-tls1_3", "TLSv1.3", false}}) {
    OpensslServer server = serve(leaf, ask_for_certificate({c.version_flag}));
    Attempt a = connect(server, "irc.test", platform(test_root()), {}, false, identity_of(client));
    ASSERT_TRUE(a.outcome.connected) << c.protocol << ": " << a.outcome.error;
    EXPECT_EQ(a.outcome.protocol, c.protocol);
    EXPECT_TRUE(a.exposure.selected->load()) << c.protocol;
    EXPECT_EQ(a.exposure.verified->load(), c.verified) << c.protocol;
    EXPECT_EQ(a.exposure.certificate_sent_over_tls12(), c.verified) << c.protocol;
    EXPECT_EQ(received_certificate(server), client.certificate_pem) << c.protocol;
  }
}

TEST(Handshake, TheWitnessNeedsNoClientCertificateButTheWarningDoes) {
  const Minted leaf = shared_ca().leaf("irc.test");
  // The server is started without -verify, so it does not ask for a certificate. The TLS 1.2 flag
  // is set all the same, `selected` is not, and the warning needs both.
  OpensslServer server = serve(leaf, {"-tls1_2"});
  Attempt a = connect(server, "irc.test", platform(test_root()));
  ASSERT_TRUE(a.outcome.connected) << a.outcome.error;
  EXPECT_TRUE(a.exposure.verified->load());
  EXPECT_FALSE(a.exposure.selected->load());
  EXPECT_FALSE(a.exposure.certificate_sent_over_tls12());
}

TEST(Handshake, AKeyThatCannotSignWithTheOfferedSchemesIsNotPresented) {
  const Minted leaf = shared_ca().leaf("irc.test");
  const Minted client = shared_ca().client("ec-only", KeyType::ec_p256, KeyFormat::sec1);
  for (const char* version : {"-tls1_2", "-tls1_3"}) {
    // The server accepts only RSA-PSS signatures from clients, which a P-256 key cannot make. The
    // certificate has to be held back, and because the server merely asks for one the handshake
    // still succeeds.
    OpensslServer server = serve(leaf, ask_for_certificate({version, "-client_sigalgs", "RSA-PSS+SHA256"}));
    Attempt a = connect(server, "irc.test", platform(test_root()), {}, false, identity_of(client));
    EXPECT_TRUE(a.outcome.connected) << version << ": " << a.outcome.error;
    EXPECT_FALSE(a.exposure.selected->load()) << version;
    EXPECT_FALSE(a.exposure.certificate_sent_over_tls12()) << version;
    // Empty means that the server finished printing and listed no client certificate, so it was
    // not sent and then ignored.
    EXPECT_EQ(received_certificate(server), "") << version;
  }
}

TEST(Handshake, WithoutAnIdentityNoCertificateGoesOut) {
  const Minted leaf = shared_ca().leaf("irc.test");
  // Here the server does ask, on TLS 1.2, so the absence of a certificate comes from our side
  // having none to offer.
  OpensslServer server = serve(leaf, ask_for_certificate({"-tls1_2"}));
  Attempt a = connect(server, "irc.test", platform(test_root()));
  EXPECT_TRUE(a.outcome.connected) << a.outcome.error;
  EXPECT_FALSE(a.exposure.selected->load());
  EXPECT_EQ(received_certificate(server), "");
}

TEST(Handshake, TheClientCertificateWarningStandsWhenTheServerThenRefuses) {
  // The server demands a certificate from an authority it knows; ours is from another one.
  const Minted leaf = shared_ca().leaf("irc.test");
  // A separate authority with its own root. The server is given only the shared root, so it cannot
  // trace this client certificate to anything it trusts.
  TestCa other;
  const Minted stranger = other.client("stranger", KeyType::ec_p256, KeyFormat::pkcs8);
  // The capital -Verify makes a client certificate mandatory, and -verify_return_error turns a
  // failed check into a failed handshake instead of a mere note in the output.
  OpensslServer server = serve(leaf, {"-tls1_2", "-Verify", "1", "-verify_return_error", "-CAfile",
                                      shared_ca().root().certificate_path.string()});
  Attempt a = connect(server, "irc.test", platform(test_root()), {}, false, identity_of(stranger));
  EXPECT_FALSE(a.outcome.connected);
  // On TLS 1.2 the client sends its certificate before the server judges it, and unencrypted. The
  // later refusal cannot take that back, so the warning has to be readable from a failed attempt
  // too.
  EXPECT_TRUE(a.exposure.certificate_sent_over_tls12());
}

}  // namespace
}  // namespace kivo_core::tls
