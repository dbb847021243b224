// Connections to a real InspIRCd over TLS with Atheme linked as its services: a keyed channel
// rejoined with its remembered key after an operator kills the connection, and NickServ
// identification with and without regaining the nickname. The daemons start once for the
// suite, on free loopback ports; back-off delays are zero.
#include "connection_rig.hpp"

#include "../peers/peer_suite.hpp"
#include "../peers/services_daemons.hpp"

#include "testing/daemon.hpp"
#include "testing/line_client.hpp"
#include "testing/test_ca.hpp"

#include <gtest/gtest.h>

namespace connection_test {
namespace {

using namespace kivo_testing;
using kivo_core::ServerPassword;
using kivo_core::connection::Identify;

constexpr const char* kAccount = "alice";
constexpr const char* kPassword = "s3cretpass";

using Peers = peers_test::ServicesDaemons;

// A plain client that has registered with `nickname`; empty when it did not.
std::unique_ptr<LineClient> plain_client(std::uint16_t port, const std::string& nickname) {
  auto client = std::make_unique<LineClient>(port);
  client->send("NICK " + nickname);
  client->send("USER " + nickname + " 0 * :Helper");
  if (!client->read_until(" 376 ", 10s)) return nullptr;
  return client;
}

class InspircdConnection : public peers_test::PeerSuite<Peers> {
 protected:
  static void SetUpTestSuite() {
    start_suite({"inspircd", "atheme-services"}, {}, [](Peers& p) {
      auto failure = p.start();
      return failure.empty() ? register_account(p) : failure;
    });
  }

  static kivo_core::irc::ConnectionConfig config(const std::string& nickname) {
    return peers_test::pinned_config(peers_->tls_port, nickname, peers_->server.fingerprint);
  }

 private:
  static std::string register_account(Peers& p) {
    auto irc = plain_client(p.plain_port, kAccount);
    if (!irc) return "no welcome on the plain port";
    irc->send(std::string("PRIVMSG NickServ :REGISTER ") + kPassword + " alice@example.com");
    if (!irc->read_until("is now registered", 10s)) return "NickServ did not register the account";
    irc->send("QUIT");
    return {};
  }
};

// Asks the server until `nickname` is no longer in use (a closed connection's user leaves the
// server a moment after the close); false when it stays in use.
bool wait_until_free(std::uint16_t port, const std::string& nickname) {
  auto checker = plain_client(port, "checker");
  if (!checker) return false;
  for (int i = 0; i < 20000; ++i) {
    checker->send("ISON " + nickname);
    if (!checker->read_until(" 303 ", 5s)) return false;
    if (checker->lines().back().back() == ':') return true;  // ":irc.test 303 checker :"
  }
  return false;
}

std::string joined_lines(const std::vector<std::string>& seen) {
  std::string out;
  for (const auto& s : seen) out += "\n  " + s;
  return out;
}

TEST_F(InspircdConnection, KilledConnectionRejoinsTheKeyedChannelWithItsKey) {
  // An operator holds "#keyed" with the key "sekrit"; the connection joins with it, is killed,
  // and comes back into the channel on its own, which the server allows only with the key.
  auto op = plain_client(peers_->plain_port, "keeper");
  ASSERT_TRUE(op);
  op->send("OPER admin adminpass");
  ASSERT_TRUE(op->read_until(" 381 ", 10s));
  op->send("JOIN #keyed");
  op->send("MODE #keyed +k sekrit");
  ASSERT_TRUE(op->read_until("MODE #keyed +k", 10s));

  Rig rig;
  auto [connection, recorder] = rig.start(rig.setup(config("kv_keys")), {});  // no back-off delay
  int joins = 0;
  const auto seen = rig.drain(recorder, [&, c = connection](const std::string& line) {
    if (line == "connected" && joins == 0)
      rig.spawn([c]() -> asio::awaitable<void> {
        std::string channel = "#keyed";  // locals: GCC 12 destroys temporaries of an awaited call twice
        kivo_core::SecretBuffer key("sekrit");
        auto joined = co_await c.join(std::move(channel), std::move(key));
        EXPECT_TRUE(joined) << joined.error().text;
      });
    if (line != "joined: #keyed") return;
    if (++joins == 1)
      op->send("KILL kv_keys :testing the reconnection");
    else
      c.disconnect();
  });
  const std::vector<std::string> wanted = {"connected", "joined: #keyed", "reconnecting: attempt 1, 0 s", "connected",
                                           "joined: #keyed", "disconnected: Disconnected."};
  std::vector<std::string> picked;
  for (const auto& line : seen)
    if (std::find(wanted.begin(), wanted.end(), line) != wanted.end()) picked.push_back(line);
  EXPECT_EQ(picked, wanted) << joined_lines(seen);
  EXPECT_EQ(connection.confirmed_keys_for_test(), std::vector<std::string>{"#keyed=sekrit"});
}

TEST_F(InspircdConnection, NickServRegainAndIdentify) {
  // NickServ's answer to the IDENTIFY line tells whether the REGAIN line before it (which logs
  // in as well) was sent. The services set the nickname in bold, so it is left out of the texts.
  struct Case {
    const char* name;
    const char* nickname;  // the connection's own
    bool holder;           // another client holds the account's nickname
    const char* identified;
  };
  // The regain comes last: the services hold a regained nickname for a while after its user left.
  const Case cases[] = {
      {"the nickname already folds equal: identify only", "Alice", false, "You are now identified for"},
      {"regain from another client, then identify", "alice_r", true, "You are already logged in as"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(wait_until_free(peers_->plain_port, kAccount)) << c.name;
    std::unique_ptr<LineClient> holder;
    if (c.holder) {
      holder = plain_client(peers_->plain_port, kAccount);
      ASSERT_TRUE(holder) << c.name;
    }
    Rig rig;
    Connection::Options options;
    options.identify = Identify{kAccount, *ServerPassword::create(kivo_core::SecretBuffer(kPassword)), true};
    auto [connection, recorder] = rig.start(rig.setup(config(c.nickname)), std::move(options));
    std::vector<std::string> seen;
    try {
      seen = rig.drain(recorder, [&, conn = connection](const std::string& line) {
        seen.push_back(line);
        if (line.find("identified for") != std::string::npos || line.find("logged in as") != std::string::npos)
          conn.disconnect();
      });
    } catch (const std::exception& e) {
      FAIL() << c.name << ": " << e.what() << joined_lines(seen);
    }
    std::string all;
    for (const auto& line : seen) all += line + "\n";
    EXPECT_NE(all.find(std::string("notice: NickServ ") + c.identified), std::string::npos) << c.name << joined_lines(seen);
    EXPECT_EQ(all.find("cannot REGAIN yourself"), std::string::npos) << c.name << joined_lines(seen);
    if (c.holder) {
      EXPECT_NE(all.find("has been regained."), std::string::npos) << c.name << joined_lines(seen);
      EXPECT_NE(all.find("nicknameChanged: alice"), std::string::npos) << c.name << joined_lines(seen);
    }
    EXPECT_EQ(seen.back(), "disconnected: Disconnected.") << c.name;
  }
}

}  // namespace
}  // namespace connection_test
