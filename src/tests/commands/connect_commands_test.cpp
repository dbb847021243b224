// Connecting saved servers through the dispatcher against scripted servers: the argument rules
// in their order, saved and typed credentials, the checks that let only one connect of a server
// through, the stored secure-transport port, a server's own proxy choice, and the entry the
// connect leaves in `Sessions`.

#include "connect_fixture.hpp"

#include "connect/store_callbacks.hpp"

#include "credentials/sasl_plain.hpp"
#include "credentials/server_password.hpp"
#include "servers/store/database.hpp"
#include "tls/extra_roots.hpp"

#include "testing/test_ca.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace kivo_desktop::testing {
namespace {

using kivo_core::servers::ServerDetails;
using kivo_core::servers::ServerStore;

class ConnectTest : public ConnectAppTest {};

TEST_F(ConnectTest, ArgumentRulesAnswerInTheirOrder) {
  // Nothing listens on these rows: every case must be refused before any connection is tried.
  const auto plain = add_row("plain", 1, false);
  const auto secure = add_row("secure", 1, true);
  const std::string typed_password = R"(,"serverPassword":{"password":"pw"})";
  const std::string typed_auth = R"(,"auth":{"username":"u","password":"p"})";
  // extra is raw JSON added after the id, which lets a row ask for conflicting things at once.
  struct Case {
    std::int64_t id;
    std::string extra;
    std::string sentence;
  };
  // A row that breaks two rules shows which one answers first. Row two wants a saved server
  // password and saved SASL on a plain server and gets the server password's sentence. With a
  // client certificate on a plain server, saved SASL is stopped by the TLS rule, but typed SASL by
  // the conflict between the two methods.
  const Case cases[] = {
      {secure, R"(,"useSavedServerPassword":true)" + typed_password,
       "Choose either a saved server password or one for this connection."},
      {plain, R"(,"useSavedServerPassword":true,"useSaved":true)", "A server password requires a secure TLS connection."},
      {plain, typed_password, "A server password requires a secure TLS connection."},
      {secure, R"(,"useSaved":true)" + typed_auth, "Choose either saved credentials or a password for this connection."},
      {plain, R"(,"useSaved":true,"useClientCertificate":true)", "SASL PLAIN requires a secure TLS connection."},
      {secure, R"(,"useSaved":true,"useClientCertificate":true)", "Choose either SASL PLAIN or a client certificate."},
      {plain, R"(,"useClientCertificate":true)" + typed_auth, "Choose either SASL PLAIN or a client certificate."},
      {plain, R"(,"useClientCertificate":true)", "SASL EXTERNAL requires a secure TLS connection."},
      // Past the rules: what is asked for must be there.
      {secure, R"(,"useClientCertificate":true)", "Save a client certificate for this server first."},
      {secure, R"(,"useSaved":true)", "No saved credentials were found for this server."},
      {secure, R"(,"useSavedServerPassword":true)", "No saved credentials were found for this server."},
      {secure, R"(,"serverPassword":{"password":""})", "Enter a valid server password of at most 504 bytes."},
      {99, "", "Server not found."},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(connect(c.id, c.extra)), c.sentence) << c.extra;
  // Refusals leave no entry behind, not even those that come after the rules, when a secret or the
  // server itself is looked up. A leftover entry would make the next connect look like a second
  // one.
  EXPECT_TRUE((*app().sessions.lock())->empty());
}

TEST_F(ConnectTest, ConnectsAndAnswersBeforeTheRegistration) {
  FakeIrcServer server;
  server.add_connection(registered("", {expect("QUIT :bye"), close()}));
  const auto id = add_scripted(server.port());
  EXPECT_EQ(value_of(connect(id)), "null");
  ASSERT_TRUE(has_entry(id));
  std::vector<std::string> seen;
  ASSERT_TRUE(feed_until_connected(id, seen)) << seen.back();
  EXPECT_EQ(error_of(connect(id)), "This server is already connecting or connected.");
  EXPECT_EQ(value_of(call("disconnect_server", R"({"id":)" + std::to_string(id) + R"(,"quit":"bye"})")), "null");
  EXPECT_FALSE(has_entry(id));
  EXPECT_EQ(server.finish(), kNoFailures);
}

TEST_F(ConnectTest, DisconnectSendsTheQuitLineItCan) {
  struct Case {
    std::string quit;  // the JSON value, or empty for no key
    std::vector<Step> tail;
  };
  // An empty string still asks for a QUIT, sent without a parameter, while null and a missing key
  // close the connection with no line. The bad text costs the QUIT but not the disconnect, which
  // answers null in all four rows.
  const Case cases[] = {
      {R"("")", {expect("QUIT"), close()}},
      {"null", {expect_closed()}},
      {"", {expect_closed()}},
      {R"("a\rb")", {expect_closed()}},  // a line break: no QUIT at all
  };
  for (const Case& c : cases) {
    FakeIrcServer server;
    server.add_connection(registered("", c.tail));
    const auto id = add_scripted(server.port());
    ASSERT_EQ(value_of(connect(id)), "null");
    ASSERT_TRUE(wait_status(id, ConnectionStatus::connected));
    // Taken before the disconnect, because the entry is removed by it and the journal is still
    // read afterwards.
    const auto journal = journal_of(id);
    const std::string quit = c.quit.empty() ? "" : R"(,"quit":)" + c.quit;
    EXPECT_EQ(value_of(call("disconnect_server", R"({"id":)" + std::to_string(id) + quit + "}")), "null");
    EXPECT_FALSE(has_entry(id));
    EXPECT_EQ(server.finish(), kNoFailures) << c.quit;
    // The journal stays readable and ends with the final status.
    auto subscribed = journal->subscribe(1024);
    // Reads batches until the subscription is closed. Checking the status earlier could catch one
    // from before the final one.
    while (!subscribed.subscription.wait_batch(256).is_closed()) {
    }
    EXPECT_EQ(status_of(*journal), ConnectionStatus::disconnected) << c.quit;
  }
  // No entry: nothing to do.
  EXPECT_EQ(value_of(call("disconnect_server", R"({"id":42})")), "null");
}

TEST_F(ConnectTest, SavedAndTypedCredentialsReachTheServer) {
  FakeIrcServer server({.tls = session_harness::identity_of(shared_ca().leaf("127.0.0.1"))});
  ServerDetails details;
  details.trusted_roots = kivo_core::tls::ExtraRoots{{shared_ca().root().der}}.to_trusted();
  const auto id = add_scripted(server.port(), true, details);
  save_server_password(id, "saved-pass");
  // The saved server password, and SASL credentials typed for this connection.
  server.add_connection(with({expect("PASS :saved-pass"), expect("CAP LS 302"), expect("NICK kivo"),
                              expect("USER kivo 0 * :Kivo"), send(":irc.test CAP * LS :sasl"), expect("CAP REQ :sasl"),
                              send(":irc.test CAP kivo ACK :sasl"), expect("AUTHENTICATE PLAIN"),
                              send("AUTHENTICATE +"), expect("AUTHENTICATE AHVzZXIAdHlwZWQ="),
                              send(":irc.test 903 kivo :SASL authentication successful"), expect("CAP END"),
                              send(":irc.test 001 kivo :Hi"), expect("WHO kivo")},
                             {expect_closed()}));
  // A saved secret and a typed one may be mixed when they are different secrets; what the argument
  // rules refuse is two sources for the same one. The script shows where they go: the server
  // password in PASS before CAP LS, the SASL credentials in AUTHENTICATE once sasl is
  // acknowledged.
  ASSERT_EQ(value_of(connect(id, R"(,"useSavedServerPassword":true,"auth":{"username":"user","password":"typed"})")),
            "null");
  // The text after << is evaluated only on failure, so finish() is not called twice when the wait
  // succeeds.
  ASSERT_TRUE(wait_status(id, ConnectionStatus::connected)) << joined(server.finish());
  EXPECT_EQ(value_of(call("disconnect_server", R"({"id":)" + std::to_string(id) + "}")), "null");
  EXPECT_EQ(server.finish(), kNoFailures);
}

TEST_F(ConnectTest, AStoredSecurePolicyTakesTheConnectionToItsPort) {
  FakeIrcServer secure({.tls = session_harness::identity_of(shared_ca().leaf("127.0.0.1"))});
  secure.add_connection(registered("", {expect_closed()}));
  ServerDetails details;
  details.trusted_roots = kivo_core::tls::ExtraRoots{{shared_ca().root().der}}.to_trusted();
  const auto id = add_scripted(1, false, details);  // plain, on a port where nothing listens
  // The row says port 1 without TLS, so reaching connected proves that the policy replaced both.
  // The trusted root is needed even on this plain row, because the certificate is checked once the
  // policy applies.
  ASSERT_TRUE(store_call([&](ServerStore& s) {
    return s.set_sts_policy("127.0.0.1", secure.port(), 3600, epoch_milliseconds(std::chrono::system_clock::now()));
  }));
  ASSERT_EQ(value_of(connect(id)), "null");
  ASSERT_TRUE(wait_status(id, ConnectionStatus::connected));
  EXPECT_EQ(value_of(call("disconnect_server", R"({"id":)" + std::to_string(id) + "}")), "null");
  EXPECT_EQ(secure.finish(), kNoFailures);
}

TEST_F(ConnectTest, AServersOwnProxyNoneBeatsTheProfileProxy) {
  FakeIrcServer server;
  server.add_connection(registered("", {expect_closed()}));
  // The profile-wide proxy points where nothing listens.
  ASSERT_TRUE(store_call([](ServerStore& s) {
    // With nothing behind port 1, a connect that went through this proxy could not reach
    // connected.
    return s.set_proxy_settings({kivo_core::proxy::ProxyKind::socks5, "127.0.0.1", 1, ""});
  }));
  ServerDetails details;
  details.proxy = kivo_core::proxy::ProxySettings{kivo_core::proxy::ProxyKind::none, "", 0, ""};
  const auto id = add_scripted(server.port(), false, details);
  ASSERT_EQ(value_of(connect(id)), "null");
  ASSERT_TRUE(wait_status(id, ConnectionStatus::connected));
  EXPECT_EQ(value_of(call("disconnect_server", R"({"id":)" + std::to_string(id) + "}")), "null");
  EXPECT_EQ(server.finish(), kNoFailures);
}

// A secret service whose reads wait until the test lets them go, so that a test can act while a
// connect is between its first and its second look at `Sessions`.
class GatedSecrets : public kivo_testing::MemorySecrets {
 public:
  // Counts itself, then waits at the gate. The lock ends with the inner block, so the read from
  // MemorySecrets runs without holding mutex_.
  kivo_core::Result<kivo_core::SecretBuffer, kivo_core::credentials::CredentialError> get(
      std::string_view service_name, std::string_view account) override {
    {
      std::unique_lock lock(mutex_);
      ++waiting_;
      changed_.notify_all();
      // The predicate covers spurious wake-ups and lets reads that come after open() pass without
      // waiting.
      changed_.wait(lock, [&] { return open_; });
    }
    return MemorySecrets::get(service_name, account);
  }
  // Returns once `readers` reads are waiting.
  void wait_for_readers(int readers) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return waiting_ >= readers; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    // Readers and the waiting test share one condition variable, so notify_one could wake a thread
    // whose condition does not hold.
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  // Reads that have arrived. It is never lowered, so it is a total and not the number now blocked.
  int waiting_ = 0;
  bool open_ = false;
};

TEST_F(ConnectTest, AServerEditedWhileConnectingIsNotConnected) {
  auto gated = std::make_shared<GatedSecrets>();
  app().secrets = gated;
  const auto id = add_row("edited", 1, true);
  // The account name spells out id 1, so it relies on the row added above being given that id.
  gated->plant(service, "server:1:pass", std::string(kivo_core::ServerPassword::header) + "pw");
  // connect blocks at the gate, so it runs on another thread. The order matters: wait until the
  // read is held, edit the row, open the gate, and only then call get(), which would otherwise
  // wait forever.
  auto answer = std::async(std::launch::async, [&] { return connect(id, R"(,"useSavedServerPassword":true)"); });
  gated->wait_for_readers(1);
  ASSERT_TRUE(store_call([&](ServerStore& s) { return s.update(id, {"renamed", "127.0.0.1", 1, "kivo", true, false}); }));
  gated->open();
  // The connect read the row before the edit. It looks again after the secrets are read and stops
  // rather than use settings that are no longer stored.
  EXPECT_EQ(error_of(answer.get()), "The server's settings changed. Connect again.");
  EXPECT_FALSE(has_entry(id));
}

TEST_F(ConnectTest, OfTwoConnectsOfOneServerOneWins) {
  auto gated = std::make_shared<GatedSecrets>();
  app().secrets = gated;
  FakeIrcServer server;
  server.add_connection(registered("", {expect_closed()}));
  const auto id = add_scripted(server.port());
  // Both pass the first look at `Sessions` and wait in their NickServ read (nothing is saved).
  auto first = std::async(std::launch::async, [&] { return connect(id); });
  auto second = std::async(std::launch::async, [&] { return connect(id); });
  // With both reads held, neither connect has added its entry yet, so the refusal must come from
  // the second look. If the gate opened after one read, the other connect might be turned away by
  // the first look.
  gated->wait_for_readers(2);
  gated->open();
  // error_of gives "(success null)" for a success. Sorting puts it first whichever call won, since
  // "(" sorts before "T".
  std::vector<std::string> answers = {error_of(first.get()), error_of(second.get())};
  std::sort(answers.begin(), answers.end());
  EXPECT_EQ(answers, (std::vector<std::string>{"(success null)", "This server is already connecting or connected."}));
  ASSERT_TRUE(wait_status(id, ConnectionStatus::connected));
  EXPECT_EQ(value_of(call("disconnect_server", R"({"id":)" + std::to_string(id) + "}")), "null");
  EXPECT_EQ(server.finish(), kNoFailures);
}

}  // namespace
}  // namespace kivo_desktop::testing
