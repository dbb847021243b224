// ngIRCd over TLS with a server password: the session sends the password, requests what the
// server offers and gets it acknowledged; a wrong password ends the session; the server's own
// support tokens (ascii case mapping, five prefix modes) reach the session; the longest message
// the session accepts reaches another person whole, also after the host is cloaked and before
// any line has shown the session its address. The daemon is started once per test binary run, on
// free loopback ports.
#include "peer_client.hpp"
#include "peer_suite.hpp"
#include "relayed_length.hpp"

#include "credentials/server_password.hpp"

#include "testing/daemon.hpp"
#include "testing/test_ca.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

using namespace kivo_core;
using namespace kivo_core::irc;
using namespace kivo_testing;
using namespace peers_test;

namespace {

constexpr const char* kServerPassword = "serverpass";

struct NgircdPeer {
  RunFolder run;
  TestCa ca;
  Minted server = ca.self_signed("127.0.0.1");
  std::uint16_t plain_port = 0;
  std::uint16_t tls_port = 0;
  std::unique_ptr<Daemon> ngircd;
};

class Ngircd : public PeerSuite<NgircdPeer> {
 protected:
  static void SetUpTestSuite() { start_suite({"ngircd"}, {}, start); }

  // A TLS session to the server, its self-signed certificate pinned.
  static ConnectionConfig config(const std::string& nickname) {
    return pinned_config(peers_->tls_port, nickname, peers_->server.fingerprint);
  }

  static ServerPassword password(const std::string& text) { return *ServerPassword::create(SecretBuffer(text)); }

 private:
  static std::string start(NgircdPeer& p) {
    const auto ports = free_ports(2);
    p.plain_port = ports[0];
    p.tls_port = ports[1];
    const auto dir = p.run.folder("ngircd");
    p.run.write("ngircd/server.crt", p.server.certificate_pem);
    p.run.write("ngircd/server.key", p.server.key_pem);
    render_file(template_folder() / "ngircd.conf.in", dir / "ngircd.conf",
                {{"DIR", dir.string()},
                 {"PLAIN_PORT", std::to_string(ports[0])},
                 {"TLS_PORT", std::to_string(ports[1])},
                 {"CERT", (dir / "server.crt").string()},
                 {"KEY", (dir / "server.key").string()},
                 {"SERVER_PASSWORD", kServerPassword}});
    // Started as root it drops to the "irc" user of its config and then writes its PID file here.
    p.run.hand_to("ngircd", "irc");
    p.ngircd = Daemon::start({"ngircd",
                              {*find_program("ngircd"), "--nodaemon", "--config", (dir / "ngircd.conf").string()},
                              dir,
                              dir / "stdout.log",
                              std::nullopt});
    // The log line comes once the listeners are up; the plain port is probed as well since a
    // bare probe of the TLS port shows up in its log as a failed handshake.
    if (!p.ngircd->wait_for_log("\"ngircd.test\"", 10s) || !p.ngircd->wait_for_port(ports[0], 5s))
      return "ngircd did not start:\n" + p.ngircd->log();
    return {};
  }
};

}  // namespace

TEST_F(Ngircd, PasswordOverTlsAndOfferedCapabilitiesAcknowledged) {
  PeerClient client;
  client.start(config("bob"), password(kServerPassword));
  ASSERT_TRUE(client.wait_for("connected", 15s)) << joined(client.seen());
  // The server offers only multi-prefix: it was requested and acknowledged, nothing else was.
  auto offered = client.call([](Session& s) { return s.send_requiring("TIME", "multi-prefix", "not negotiated"); });
  EXPECT_TRUE(offered) << offered.error().text;
  auto missing = client.call([](Session& s) { return s.send_requiring("TIME", "server-time", "not negotiated"); });
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "not negotiated");
  client.disconnect();
  EXPECT_EQ(client.finish(), "disconnected: Disconnected.") << joined(client.seen());
}

TEST_F(Ngircd, WrongPasswordEndsTheSession) {
  PeerClient client;
  client.start(config("bob_w"), password("wrongpass"));
  const std::string last = client.finish(15s);
  EXPECT_EQ(last, "connectionLost: The server closed the connection: Access denied: Bad password?")
      << joined(client.seen());
  for (const auto& e : client.seen()) EXPECT_NE(e, "connected");
}

TEST_F(Ngircd, SupportTokensGiveAsciiMappingAndFivePrefixModes) {
  PeerClient client;
  client.start(config("bob_s"), password(kServerPassword));
  ASSERT_TRUE(client.wait_for("connected", 15s)) << client.history();
  // One 005 line: CASEMAPPING=ascii PREFIX=(qaohv)~&@%+ CHANMODES=beI,k,l,imMnOPQRstVz, no EXTBAN.
  const auto support = client.next_of<events::Support>();
  ASSERT_TRUE(support) << client.history();
  EXPECT_EQ(support->prefixes,
            (std::vector<PrefixMode>{{U'q', U'~'}, {U'a', U'&'}, {U'o', U'@'}, {U'h', U'%'}, {U'v', U'+'}}));
  EXPECT_EQ(support->modes.lists, "beI");
  EXPECT_EQ(support->mute, std::nullopt);
  EXPECT_EQ(client.next_of<events::Casemapping>(), events::Casemapping{Casemapping::ascii}) << client.history();

  // Channel names of the ascii mapping: brackets are not folded, letters are.
  ASSERT_TRUE(client.call([](Session& s) { return s.send_line("JOIN #ng[1]", std::nullopt); }));
  EXPECT_EQ(client.next_of<events::Joined>(), events::Joined{"#ng[1]"}) << client.history();
  EXPECT_TRUE(client.call([](Session& s) { return s.send_line("PRIVMSG #NG[1] :x", std::string("#NG[1]")); }));
  EXPECT_FALSE(client.call([](Session& s) { return s.send_line("PRIVMSG #ng{1} :x", std::string("#ng{1}")); }));
}

TEST_F(Ngircd, LongestChannelLineArrivesWholeAndOneByteMoreIsRefused) {
  PeerClient ours;
  ours.start(config("relay1"), password(kServerPassword));
  Observer other(peers_->plain_port, "watch1", kServerPassword);
  std::string prefix;  // ":relay1!~kivo@127.0.0.1 "
  ASSERT_NO_FATAL_FAILURE(meet(ours, "relay1", other, "#relay", &prefix));
  for (const Kind kind : {Kind::message, Kind::notice, Kind::action}) {
    const auto relayed = expect_longest_arrives_whole(ours, "relay1", other, kind, "#relay", prefix.size());
    EXPECT_EQ(relayed.prefix, prefix) << name_of(kind);
    EXPECT_EQ(relayed.line.size(), kLineBytes) << name_of(kind);
  }
  // Written as it is, one byte more does not arrive whole: the server cuts the line at 510 bytes
  // and marks the cut by ending it with "[CUT]". The limit is the server's.
  const std::size_t longest = longest_text(Kind::message, "#relay", prefix.size());
  const std::string over = ascii_text(longest + 1, 'Z');
  const std::string line = wire(Kind::message, "#relay", over);
  const auto written = ours.call([&](Session& s) { return s.raw(line); });
  ASSERT_TRUE(written) << written.error().text;
  EXPECT_EQ(other.line_with(prefix), prefix + wire(Kind::message, "#relay", over.substr(0, longest - 5) + "[CUT]"));
}

TEST_F(Ngircd, LongestChannelLineFollowsTheCloakedHost) {
  PeerClient ours;
  ours.start(config("relay2"), password(kServerPassword));
  Observer other(peers_->plain_port, "watch2", kServerPassword);
  std::string at_join;
  ASSERT_NO_FATAL_FAILURE(meet(ours, "relay2", other, "#cloak", &at_join));
  // +x shows others "cloaked-{hash}.ngircd.test" (the session reads it from the MODE line and
  // 396); -x shows 127.0.0.1 again.
  expect_longest_follows_cloaking(ours, "relay2", other, "#cloak", at_join, Echo::none);
}

TEST_F(Ngircd, BeforeAnyJoinAPrivateLineMayBeAsLongAsTheAddressTheOwnWhoAfterTheWelcomeShows) {
  PeerClient ours;
  ours.start(config("relay3"), password(kServerPassword));
  Observer other(peers_->plain_port, "watch3", kServerPassword);
  ASSERT_NO_FATAL_FAILURE(meet(ours, "relay3", other));
  // (The server echoes nothing.)
  expect_longest_private_line_after_own_who(ours, "relay3", other, ":relay3!~kivo@127.0.0.1 ", Echo::none);
}
