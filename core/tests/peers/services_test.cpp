// InspIRCd over TLS with Atheme linked as its services: an account registered through NickServ,
// then sessions signing in with SASL PLAIN and EXTERNAL, and the final event of a refused
// sign-in. The daemons are started once per test binary run, on free loopback ports; the account
// is registered over a raw plain connection, since NickServ's answers come as notices.
#include "peer_client.hpp"
#include "peer_suite.hpp"
#include "services_daemons.hpp"

#include "credentials/sasl_plain.hpp"
#include "tls/client_identity.hpp"
#include "tls/extra_roots.hpp"

#include "testing/daemon.hpp"
#include "testing/line_client.hpp"
#include "testing/test_ca.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

using namespace kivo_core;
using namespace kivo_core::irc;
using namespace kivo_testing;
using namespace peers_test;

namespace {

constexpr const char* kAccount = "alice";
constexpr const char* kPassword = "s3cretpass";

struct ServicesPeers : ServicesDaemons {
  Minted client = ca.client("alice-cert", KeyType::ec_p256, KeyFormat::pkcs8);
  Minted stranger = ca.client("stranger-cert", KeyType::ec_p256, KeyFormat::pkcs8);
};

class Services : public PeerSuite<ServicesPeers> {
 protected:
  static void SetUpTestSuite() {
    start_suite({"inspircd", "atheme-services"}, {}, [](ServicesPeers& p) {
      auto failure = p.start();
      return failure.empty() ? p.register_account(kAccount, kPassword, p.client.fingerprint) : failure;
    });
  }

  // A TLS session to the server, its self-signed certificate pinned.
  static ConnectionConfig config(const std::string& nickname) {
    return pinned_config(peers_->tls_port, nickname, peers_->server.fingerprint);
  }

  static SaslAuth plain(const std::string& account, const std::string& password) {
    return SaslPlainAuth{*SaslPlain::create(account, SecretBuffer(password))};
  }

  static SaslAuth external(const Minted& certificate) {
    auto identity = tls::ClientIdentity::from_files(certificate.certificate_path.string(), certificate.key_path.string());
    if (!identity) throw std::runtime_error(identity.error().text);
    return SaslExternalAuth{std::make_shared<const tls::ClientIdentity>(std::move(*identity))};
  }
};

}  // namespace

TEST_F(Services, SaslPlainOverTlsRegisters) {
  std::atomic<int> sts_calls{0};
  ConnectionConfig c = config("alice_p");
  c.sts_callback = std::make_shared<const StsCallback>([&](std::uint16_t, std::uint64_t) { ++sts_calls; });
  PeerClient client;
  client.start(std::move(c), std::nullopt, plain(kAccount, kPassword));
  ASSERT_TRUE(client.wait_for("connected", 15s)) << joined(client.seen());
  // The capability request went out beside the sign-in and was acknowledged.
  auto tagged = client.call([](Session& s) { return s.send_requiring("TIME", "server-time", "not negotiated"); });
  EXPECT_TRUE(tagged) << tagged.error().text;
  client.disconnect();
  EXPECT_EQ(client.finish(), "disconnected: Disconnected.") << joined(client.seen());
  // The server lists an "sts" duration on TLS, but a pinned certificate is not a verified link.
  EXPECT_EQ(sts_calls.load(), 0);
}

TEST_F(Services, TrustedCertificateFileMakesAVerifiedLinkThatKeepsTheStsPolicy) {
  // The server's own certificate trusted as an extra root, the way a user trusts a certificate
  // file: the link counts as verified, so the "sts" duration the server lists on TLS is handed to
  // the callback after registration and once more after the session has ended.
  std::mutex mutex;
  std::vector<std::pair<std::uint16_t, std::uint64_t>> calls;
  ConnectionConfig c = config("alice_s");
  c.host = "localhost";
  c.pinned.clear();
  auto roots = tls::ExtraRoots::from_file(peers_->server.certificate_path.string());
  ASSERT_TRUE(roots) << roots.error().text;
  c.extra_roots = std::move(*roots);
  c.sts_callback = std::make_shared<const StsCallback>([&](std::uint16_t port, std::uint64_t duration) {
    std::lock_guard lock(mutex);
    calls.emplace_back(port, duration);
  });
  PeerClient client;
  client.start(std::move(c), std::nullopt, plain(kAccount, kPassword));
  ASSERT_TRUE(client.wait_for("connected", 15s)) << joined(client.seen());
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(calls, (std::vector<std::pair<std::uint16_t, std::uint64_t>>{{peers_->tls_port, 60}}));
  }
  client.disconnect();
  EXPECT_EQ(client.finish(), "disconnected: Disconnected.") << joined(client.seen());
  std::lock_guard lock(mutex);
  EXPECT_EQ(calls, (std::vector<std::pair<std::uint16_t, std::uint64_t>>{{peers_->tls_port, 60}, {peers_->tls_port, 60}}));
}

TEST_F(Services, SaslExternalWithRegisteredCertificateRegisters) {
  PeerClient client;
  client.start(config("alice_e"), std::nullopt, external(peers_->client));
  ASSERT_TRUE(client.wait_for("connected", 15s)) << joined(client.seen());
  client.disconnect();
  EXPECT_EQ(client.finish(), "disconnected: Disconnected.") << joined(client.seen());
}

TEST_F(Services, RefusedSignInEndsTheSessionForGood) {
  struct Case {
    const char* name;
    SaslAuth (*sasl)();
    const char* reason;
  };
  const Case cases[] = {
      {"wrong password", [] { return plain(kAccount, "wrongpass"); }, "SASL sign-in failed. Check your credentials."},
      {"unknown account", [] { return plain("nobody_here", kPassword); }, "SASL sign-in failed. Check your credentials."},
      {"certificate of no account", [] { return external(peers_->stranger); },
       "SASL EXTERNAL sign-in failed. Check that your client certificate is registered with your account."},
  };
  for (const auto& c : cases) {
    PeerClient client;
    client.start(config("mallory"), std::nullopt, c.sasl());
    EXPECT_EQ(client.finish(15s), std::string("disconnected: ") + c.reason) << c.name << joined(client.seen());
    EXPECT_EQ(client.seen().size(), 1u) << c.name << joined(client.seen());
  }
}

TEST_F(Services, UnpinnedSelfSignedCertificateIsRefused) {
  ConnectionConfig c = config("alice_u");
  c.pinned.clear();
  PeerClient client;
  client.start(std::move(c), std::nullopt, plain(kAccount, kPassword));
  EXPECT_EQ(client.finish(15s), "disconnected: The server's certificate is not trusted. Review it before connecting again.");
  EXPECT_EQ(client.seen(),
            (std::vector<std::string>{"untrustedCertificate: " + peers_->server.fingerprint +
                                          " It is not signed by a certificate authority this computer trusts.",
                                      "disconnected: The server's certificate is not trusted. Review it before "
                                      "connecting again."}));
}
