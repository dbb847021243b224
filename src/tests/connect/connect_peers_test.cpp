// Connecting from the page's commands to a real InspIRCd with Atheme services over TLS: a server
// added and given its credentials through the commands, then signing in with saved SASL PLAIN
// credentials (once through a real SOCKS5 proxy), with a client certificate (SASL EXTERNAL), and
// identifying to NickServ with a saved password. The daemons start once for the suite.

#include "connect_fixture.hpp"

#include "connection/connection.hpp"
#include "core/tests/peers/services_daemons.hpp"
#include "journal/journal_event.hpp"
#include "tls/extra_roots.hpp"

#include "testing/daemon.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <memory>
#include <string>
#include <vector>

namespace kivo_desktop::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* account = "alice";
constexpr const char* password = "s3cretpass";

// Stops the connection of a server if a test is still waiting for it after `limit`, so that a
// server that never answers ends the wait with a failure instead of a hang.
class Watchdog {
 public:
  Watchdog(std::shared_ptr<kivo_core::connection::Connection> connection, std::chrono::seconds limit)
      : thread_([this, connection = std::move(connection), limit] {
          std::unique_lock lock(mutex_);
          if (!done_.wait_for(lock, limit, [this] { return cancelled_; }) && connection) connection->disconnect();
        }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      cancelled_ = true;
    }
    done_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  bool cancelled_ = false;
  std::thread thread_;
};

struct Peers : peers_test::ServicesDaemons {
  kivo_testing::Minted client = ca.client("alice-cert", kivo_testing::KeyType::ec_p256, kivo_testing::KeyFormat::pkcs8);
  std::unique_ptr<kivo_testing::Daemon> socks;

  // The daemons, the account with the client certificate's fingerprint, and a SOCKS5 proxy.
  std::string start_all() {
    if (auto failure = start(); !failure.empty()) return failure;
    if (auto failure = register_account(account, password, client.fingerprint); !failure.empty()) return failure;
    const auto dir = run.folder("socks");
    auto started = kivo_testing::Daemon::start_on_free_port([&](std::uint16_t port) {
      return kivo_testing::Daemon::Options{"microsocks",
                                           {*kivo_testing::find_program("microsocks"), "-i", "127.0.0.1", "-p",
                                            std::to_string(port)},
                                           dir,
                                           dir / "stdout.log",
                                           std::nullopt,
                                           port};
    });
    if (!started) return started.error();
    socks = std::move(started.daemon);
    return {};
  }
};

class ConnectPeers : public ConnectAppTest {
 protected:
  static void SetUpTestSuite() {
    for (const char* program : {"inspircd", "atheme-services", "microsocks"})
      if (!kivo_testing::find_program(program)) {
        skip_ = std::string(program) + " is not installed; these tests need it";
        return;
      }
    peers_ = std::make_unique<Peers>();
    failure_ = peers_->start_all();
  }
  static void TearDownTestSuite() { peers_.reset(); }

  void SetUp() override {
    if (!skip_.empty()) GTEST_SKIP() << skip_;
    ASSERT_TRUE(failure_.empty()) << failure_;
    ConnectAppTest::SetUp();
  }

  // Adds the TLS server through "add_server" as `nickname`, its certificate trusted, and answers
  // its id; `proxy` is the server's own proxy settings as JSON (null: the profile-wide ones).
  std::int64_t add_tls_server(const std::string& nickname, const std::string& proxy = "null") {
    auto roots = kivo_core::tls::ExtraRoots::from_file(peers_->server.certificate_path.string());
    EXPECT_TRUE(roots);
    std::string trusted;
    kivo_core::json::ArrayWriter list(trusted);
    for (const auto& root : roots->to_trusted()) kivo_core::tls::write_json(list.next(), root);
    list.end();
    const auto id = call("add_server", R"({"server":{"name":"test","host":"127.0.0.1","port":)" +
                                           std::to_string(peers_->tls_port) + R"(,"nickname":")" + nickname +
                                           R"(","tls":true,"autoconnect":false},"details":{"username":"kivo",)"
                                           R"("realname":"Kivo","trustedRoots":)" + trusted + R"(,"proxy":)" + proxy + "}}");
    EXPECT_TRUE(id) << error_of(id);
    return id ? std::stoll(*id) : -1;
  }

  // Every journal event of `id` as JSON until `done` holds for the journal or for one of them,
  // or the journal closes; the connection is stopped after 20 s.
  std::vector<std::string> events_until(std::int64_t id, const std::function<bool(const std::string& event)>& done) {
    std::vector<std::string> seen;
    auto journal = journal_of(id);
    if (!journal) return seen;
    Watchdog watchdog(connection_of(id), 20s);
    auto subscribed = journal->subscribe(1024);
    for (;;) {
      if (done("")) return seen;
      auto batch = subscribed.subscription.wait_batch(256);
      for (const auto& e : batch.events) {
        std::string out;
        kivo_core::journal::append_json(e.event, out);
        const bool found = done(out);
        seen.push_back(std::move(out));
        if (found) return seen;
      }
      if (batch.is_closed()) return seen;
    }
  }

  std::shared_ptr<kivo_core::connection::Connection> connection_of(std::int64_t id) {
    auto map = app().sessions.lock();
    const auto found = (*map)->find(id);
    return found == (*map)->end() ? nullptr : found->second.connection;
  }


  void disconnect(std::int64_t id) {
    EXPECT_EQ(value_of(call("disconnect_server", R"({"id":)" + std::to_string(id) + R"(,"quit":"done"})")), "null");
  }

  static inline std::unique_ptr<Peers> peers_;
  static inline std::string skip_;
  static inline std::string failure_;
};

TEST_F(ConnectPeers, SavedSignInDetailsSignIn) {
  struct Case {
    std::string nickname;
    bool proxied;
    bool certificate;     // a client certificate (SASL EXTERNAL), else saved SASL PLAIN credentials
    std::string connect;  // the flags of "connect_server"
  };
  const Case cases[] = {
      {"alice_p", false, false, R"(,"useSaved":true)"},
      {"alice_x", true, false, R"(,"useSaved":true)"},
      {"alice_e", false, true, R"(,"useClientCertificate":true)"},
  };
  for (const Case& c : cases) {
    const std::string proxy = c.proxied ? R"({"kind":"socks5","host":"127.0.0.1","port":)" +
                                              std::to_string(peers_->socks->port()) + R"(,"username":""})"
                                        : "null";
    const auto id = add_tls_server(c.nickname, proxy);
    if (c.certificate) {
      ASSERT_TRUE(store_call([&](kivo_core::servers::ServerStore& s) {
        return s.set_client_certificate(id, peers_->client.certificate_path.string(), peers_->client.key_path.string());
      }));
    } else {
      save_sasl(id, account, password);
    }
    ASSERT_EQ(value_of(connect(id, c.connect)), "null") << c.nickname;
    // The page learns of the registration through its feed.
    std::vector<std::string> seen;
    {
      Watchdog watchdog(connection_of(id), 20s);
      EXPECT_TRUE(feed_until_connected(id, seen)) << c.nickname << joined(seen);
    }
    disconnect(id);
  }
}

TEST_F(ConnectPeers, ASavedNickServPasswordIdentifies) {
  const auto id = add_tls_server(account);
  save_nickserv(id, password);
  ASSERT_EQ(value_of(connect(id)), "null");
  // NickServ's answer is a notice, which the journal carries as a message.
  bool identified = false;
  const auto seen = events_until(id, [&](const std::string& event) {
    identified = identified || event.find("You are now identified for") != std::string::npos;
    return identified;
  });
  EXPECT_TRUE(identified) << joined(seen);
  disconnect(id);
}

}  // namespace
}  // namespace kivo_desktop::testing
