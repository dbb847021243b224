// Sessions on a real ircd-hybrid, whose replies differ from InspIRCd's: the ascii case mapping,
// a half-operator prefix, server-set modes on a new channel, a JOIN whose channel is the trailing
// parameter, user names marked "~" (no ident), an EXTBAN prefix that gives no mute rule, no
// message tags. The daemon runs as the "irc" user (it refuses root), once per suite, on a free
// loopback port.
#include "peer_client.hpp"
#include "peer_suite.hpp"

#include "testing/daemon.hpp"

#include <gtest/gtest.h>

#include <pwd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using namespace kivo_core;
using namespace kivo_core::irc;
using namespace kivo_testing;
using namespace peers_test;

namespace {

constexpr auto kRegistration = 15s;

struct HybridPeer {
  RunFolder run;
  std::uint16_t port = 0;
  std::unique_ptr<Daemon> daemon;
};

Ack send(PeerClient& client, std::string line) {
  return client.call([&](Session& s) { return s.send_line(line, std::nullopt); });
}

// A member as this server lists it: no ident lookup, so the user name carries "~".
Member member(std::string nickname, std::string modes = "") {
  return Member{std::move(nickname), std::move(modes), "~kivo", "127.0.0.1", false, false, ""};
}

class Hybrid : public PeerSuite<HybridPeer> {
 protected:
  static void SetUpTestSuite() { start_suite({"ircd-hybrid"}, {"irc"}, start); }

  static ConnectionConfig config(const std::string& nickname) { return plain_config(peers_->port, nickname); }

 private:
  static std::string start(HybridPeer& p) {
    auto failure = start_peer(p.run, "hybrid", "ircd-hybrid", "irc", [](const auto& dir, std::uint16_t port) {
      render_file(template_folder() / "ircd-hybrid.conf.in", dir / "ircd.conf",
                  {{"DIR", dir.string()}, {"PLAIN_PORT", std::to_string(port)}});
      auto file = [&](const char* name) { return (dir / name).string(); };
      return std::vector<std::string>{"-foreground", "-configfile", file("ircd.conf"), "-klinefile", file("kline.db"),
                                      "-dlinefile",  file("dline.db"),  "-xlinefile",  file("xline.db"),
                                      "-resvfile",   file("resv.db"),   "-logfile",    file("ircd.log"),
                                      "-pidfile",    file("ircd.pid")};
    }, p.daemon);
    if (!failure.empty()) return failure;
    p.port = p.daemon->port();
    return {};
  }
};

}  // namespace

TEST_F(Hybrid, SupportTokensGiveItsPrefixesModesAndCaseMapping) {
  PeerClient client;
  client.start(config("solo"));
  ASSERT_TRUE(client.wait_for("connected", kRegistration)) << client.history();
  const auto version = client.next_of<events::ServerVersion>();
  ASSERT_TRUE(version) << client.history();
  EXPECT_EQ(version->version.rfind("ircd-hybrid-", 0), 0u) << version->version;
  // Two 005 lines, each with tokens of the support flag: the second holds PREFIX and CHANMODES.
  const auto first = client.next_of<events::Support>();
  ASSERT_TRUE(first) << client.history();
  EXPECT_EQ(first->modes.per_line, 6u);
  EXPECT_EQ(first->prefixes, PrefixMode::defaults());
  EXPECT_EQ(client.next_of<events::Casemapping>(), events::Casemapping{Casemapping::ascii}) << client.history();
  const auto second = client.next_of<events::Support>();
  ASSERT_TRUE(second) << client.history();
  EXPECT_EQ(second->prefixes, (std::vector<PrefixMode>{{U'o', U'@'}, {U'h', U'%'}, {U'v', U'+'}}));
  EXPECT_EQ(second->modes, (ModeSupport{"Ibe", "k", "l", "CKLMNOQRSTVZcimnprstz", 6}));
  // EXTBAN=$,...: a "$" prefix is no mute rule the session knows.
  EXPECT_EQ(second->mute, std::nullopt);

  // Without server-time or message-tags the session still works; a request needing them is refused.
  auto tagged = client.call([](Session& s) { return s.send_requiring("TIME", "server-time", "not negotiated"); });
  ASSERT_FALSE(tagged);
  EXPECT_EQ(tagged.error().text, "not negotiated");
}

TEST_F(Hybrid, ChannelRepliesInItsOwnFormats) {
  PeerClient alice, bob;
  alice.start(config("alice"));
  bob.start(config("bob"));
  ASSERT_TRUE(alice.wait_for("connected", kRegistration)) << alice.history();
  ASSERT_TRUE(bob.wait_for("connected", kRegistration)) << bob.history();

  // ":alice!~kivo@127.0.0.1 JOIN :#hy", then the server's own MODE on the new channel.
  ASSERT_TRUE(send(alice, "JOIN #hy"));
  EXPECT_EQ(alice.next_of<events::Joined>(), events::Joined{"#hy"}) << alice.history();
  EXPECT_EQ(alice.next_of<events::ChannelMode>(), (events::ChannelMode{"#hy", "hybrid.test", "+nt"})) << alice.history();
  EXPECT_EQ(alice.next_of<events::Members>(), (events::Members{"#hy", {member("alice", "o")}})) << alice.history();
  EXPECT_EQ(alice.next_of<events::ChannelModes>(), (events::ChannelModes{"#hy", {{U'n', ""}, {U't', ""}}}))
      << alice.history();
  ASSERT_TRUE(send(alice, "TOPIC #hy :hybrid topic"));
  EXPECT_EQ(alice.next_of<events::Topic>(), (events::Topic{"#hy", "hybrid topic"})) << alice.history();

  ASSERT_TRUE(send(bob, "JOIN #hy"));
  EXPECT_EQ(bob.next_of<events::Topic>(), (events::Topic{"#hy", "hybrid topic"})) << bob.history();
  // Newest member first, as this server lists them.
  EXPECT_EQ(bob.next_of<events::Members>(), (events::Members{"#hy", {member("bob"), member("alice", "o")}}))
      << bob.history();
  EXPECT_EQ(alice.next_of<events::MemberJoined>(), (events::MemberJoined{"#hy", member("bob")})) << alice.history();

  // The half-operator prefix of this server, granted and then listed.
  ASSERT_TRUE(send(alice, "MODE #hy +h bob"));
  EXPECT_EQ(bob.next_of<events::MemberMode>(), (events::MemberMode{"#hy", "bob", U'h', true})) << bob.history();
  ASSERT_TRUE(send(bob, "NAMES #hy"));
  EXPECT_EQ(bob.next_of<events::Members>(), (events::Members{"#hy", {member("bob", "h"), member("alice", "o")}}))
      << bob.history();

  // The ban list: setter as a full mask and a time.
  ASSERT_TRUE(send(alice, "MODE #hy +b troll!*@*"));
  EXPECT_EQ(bob.next_of<events::ModeListChanged>(), (events::ModeListChanged{"#hy", U'b', "troll!*@*", true, "alice"}))
      << bob.history();
  ASSERT_TRUE(send(bob, "MODE #hy b"));
  const auto bans = bob.next_of<events::ModeList>();
  ASSERT_TRUE(bans) << bob.history();
  ASSERT_EQ(bans->entries.size(), 1u) << bob.history();
  EXPECT_EQ(bans->entries[0].mask, "troll!*@*");
  EXPECT_EQ(bans->entries[0].set_by, "alice!~kivo@127.0.0.1");
  EXPECT_TRUE(bans->entries[0].set_at);

  // WHO flags with the prefix symbol after H or G, and away-notify.
  ASSERT_TRUE(send(bob, "AWAY :brb"));
  EXPECT_EQ(alice.next_of<events::MemberUpdates>(
                [](const events::MemberUpdates& u) { return u.updates.size() == 1 && u.updates[0].nickname == "bob"; }),
            (events::MemberUpdates{{MemberUpdate{"bob", std::nullopt, std::nullopt, true, std::nullopt, std::nullopt}}}))
      << alice.history();
  ASSERT_TRUE(send(alice, "WHO #hy"));
  const auto who = alice.next_of<events::MemberUpdates>(
      [](const events::MemberUpdates& u) { return u.updates.size() == 2; });
  ASSERT_TRUE(who) << alice.history();
  const auto bob_update = std::find_if(who->updates.begin(), who->updates.end(),
                                       [](const MemberUpdate& u) { return u.nickname == "bob"; });
  ASSERT_NE(bob_update, who->updates.end());
  EXPECT_EQ(*bob_update, (MemberUpdate{"bob", "~kivo", "127.0.0.1", true, false, std::nullopt}));

  // No server time here: messages carry none.
  ASSERT_TRUE(bob.call([](Session& s) { return s.message("#hy", "untimed"); }));
  const auto line = alice.next_of<events::Message>([](const events::Message& m) { return m.sender == "bob"; });
  ASSERT_TRUE(line) << alice.history();
  EXPECT_EQ(line->text, "untimed");
  EXPECT_FALSE(line->time);
  EXPECT_FALSE(line->msgid);
}
