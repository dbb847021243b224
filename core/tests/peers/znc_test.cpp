// A session through a real ZNC bouncer in front of InspIRCd: it signs in with the bouncer's
// "user/network:password" server password and registers, and after it has been away, the lines
// the bouncer kept for it are played back with their original server time and come out as
// replayed messages. The bouncer echoes the user's lines itself, with the host it last learnt
// from the replies it passed on, also on its network that keeps no channel, where nothing played
// back shows the user's address. The daemons are started once per suite, on free loopback ports;
// ZNC runs as its own "_znc" user (it refuses root).
#include "inspircd_peer.hpp"
#include "peer_client.hpp"
#include "peer_suite.hpp"
#include "relayed_length.hpp"
#include "znc_bouncer.hpp"

#include "credentials/server_password.hpp"

#include "testing/daemon.hpp"
#include "testing/test_ca.hpp"

#include <gtest/gtest.h>

#include <pwd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

using namespace kivo_core;
using namespace kivo_core::irc;
using namespace kivo_testing;
using namespace peers_test;

namespace {

constexpr auto kRegistration = 15s;

struct ZncPeers {
  InspircdPeer irc;
  ZncBouncer bouncer;  // stopped before the server it connects to
};

class Znc : public PeerSuite<ZncPeers> {
 protected:
  static void SetUpTestSuite() {
    start_suite({"inspircd", "znc"}, {"_znc"}, [](ZncPeers& p) {
      auto failure = p.irc.start("rfc1459");
      return failure.empty() ? p.bouncer.start(p.irc.port) : failure;
    });
  }

  // A TLS session to the bouncer (a server password goes only over TLS), signing in as its user
  // on its network.
  static ConnectionConfig bouncer_config() {
    return pinned_config(peers_->bouncer.port, "zuser", peers_->bouncer.server.fingerprint);
  }
  static ServerPassword login() { return *ServerPassword::create(SecretBuffer(std::string(ZncBouncer::login))); }
  // The same on the bouncer's network that keeps no channel joined.
  static ConnectionConfig bare_config() {
    return pinned_config(peers_->bouncer.port, ZncBouncer::bare_nickname, peers_->bouncer.server.fingerprint);
  }
  static ServerPassword bare_login() {
    return *ServerPassword::create(SecretBuffer(std::string(ZncBouncer::bare_login)));
  }
};

// The ":nick!user@host " that WHO shows others for `nickname` once it differs from `before`;
// empty when it did not within some seconds (the bouncer may still be on its way to the server).
std::string shown_other_than(Observer& other, const std::string& nickname, const std::string& before) {
  std::string now = other.shown_prefix(nickname);
  for (int attempt = 0; attempt < 150 && (now.empty() || now == before); ++attempt) {
    std::this_thread::sleep_for(100ms);
    now = other.shown_prefix(nickname);
  }
  return now == before ? std::string() : now;
}

}  // namespace

TEST_F(Znc, PlaybackAfterReattachIsReplayedWithItsServerTime) {
  // Someone on the server itself, in the channel the bouncer keeps joined.
  PeerClient other;
  other.start(peers_->irc.config("other"));
  ASSERT_TRUE(other.wait_for("connected", kRegistration)) << other.history();
  ASSERT_TRUE(other.call([](Session& s) { return s.send_line("JOIN #znctest", std::nullopt); }));
  ASSERT_TRUE(other.next_of<events::Joined>()) << other.history();

  {  // First attach: the session registers through the bouncer, which is in the channel.
    PeerClient first;
    first.start(bouncer_config(), login());
    ASSERT_TRUE(first.wait_for("connected", kRegistration)) << first.history() << peers_->bouncer.znc->describe();
    EXPECT_EQ(first.next_of<events::Joined>(), events::Joined{"#znctest"}) << first.history();
    first.disconnect();
    EXPECT_EQ(first.finish(), "disconnected: Disconnected.") << first.history();
  }
  // The bouncer must have been in the channel (it may have joined after "other").
  bool bouncer_in_channel = false;
  for (int attempt = 0; attempt < 20 && !bouncer_in_channel; ++attempt) {
    ASSERT_TRUE(other.call([](Session& s) { return s.send_line("NAMES #znctest", std::nullopt); }));
    const auto names = other.next_of<events::Members>();
    ASSERT_TRUE(names) << other.history();
    for (const auto& m : names->members) bouncer_in_channel = bouncer_in_channel || m.nickname == "zuser";
    if (!bouncer_in_channel) std::this_thread::sleep_for(200ms);
  }
  ASSERT_TRUE(bouncer_in_channel) << other.history();

  // While nobody is attached, lines for the channel and for the user itself are kept.
  ASSERT_TRUE(other.call([](Session& s) { return s.message("#znctest", "channel line while away"); }));
  ASSERT_TRUE(other.call([](Session& s) { return s.message("zuser", "private line while away"); }));
  // Echoed back: the server has passed both on by now.
  ASSERT_TRUE(other.wait_for("message: other zuser private line while away")) << other.history();

  PeerClient second;
  second.start(bouncer_config(), login());
  ASSERT_TRUE(second.wait_for("connected", kRegistration)) << second.history();
  const auto channel_line = second.next_of<events::Message>([](const events::Message& m) { return m.sender == "other"; });
  ASSERT_TRUE(channel_line) << second.history();
  EXPECT_EQ(channel_line->target, "#znctest");
  EXPECT_EQ(channel_line->text, "channel line while away");
  EXPECT_TRUE(channel_line->time) << second.history();
  EXPECT_TRUE(channel_line->replayed) << second.history();
  const auto private_line = second.next_of<events::Message>([](const events::Message& m) { return m.sender == "other"; });
  ASSERT_TRUE(private_line) << second.history();
  EXPECT_EQ(private_line->target, "zuser");
  EXPECT_EQ(private_line->text, "private line while away");
  EXPECT_TRUE(private_line->time) << second.history();
  EXPECT_TRUE(private_line->replayed) << second.history();
  // Stamped when they arrived, not when they were played back.
  EXPECT_LE(*channel_line->time, *private_line->time);

  // A live line after the playback is not replayed.
  ASSERT_TRUE(other.call([](Session& s) { return s.message("#znctest", "live line"); }));
  const auto live = second.next_of<events::Message>([](const events::Message& m) { return m.text == "live line"; });
  ASSERT_TRUE(live) << second.history();
  EXPECT_FALSE(live->replayed);
  EXPECT_TRUE(live->time);
}

TEST_F(Znc, LongestLineAfterAHostChangeArrivesWholeThoughTheBouncerEchoesTheOldHost) {
  // Another person on the server itself; the lines go to them.
  Observer other(peers_->irc.port, "zwatch");
  PeerClient ours;
  ours.start(bouncer_config(), login());
  ASSERT_NO_FATAL_FAILURE(meet(ours, "zuser", other));
  // The bouncer may still be on its way to the server.
  std::string prefix = other.shown_prefix("zuser");
  for (int attempt = 0; attempt < 50 && prefix.empty(); ++attempt) {
    std::this_thread::sleep_for(200ms);
    prefix = other.shown_prefix("zuser");
  }
  ASSERT_FALSE(prefix.empty()) << other.transcript();
  // The bouncer takes the host for its echoes from the replies it passes on. The session asks for
  // WHO of the bouncer's channel when the bouncer shows it joined; a WHOIS after that has come
  // back once that reply has too, all before the host changes.
  ASSERT_TRUE(ours.next_of<events::Members>([](const events::Members& m) { return m.channel == "#znctest"; }))
      << ours.history();
  ASSERT_TRUE(ours.call([](Session& s) { return s.send_line("WHOIS zuser", std::nullopt); }));
  ASSERT_TRUE(ours.next_of<events::Whois>([](const events::Whois& w) { return w.code == 318; })) << ours.history();

  // +x gives the user a longer host (the server reports it with 396); the bouncer's echo of the
  // next short line still shows the one before.
  const std::string cloaked = change_own_host(ours, "zuser", other, "+x", prefix);
  ASSERT_GT(cloaked.size(), prefix.size());
  const std::string word = "short";
  ASSERT_EQ(send_as(ours, Kind::message, other.nickname(), word), std::nullopt);
  // The echo (it carries a server time).
  ASSERT_TRUE(ours.next_of<events::Message>([&](const events::Message& m) { return m.text == word && m.time; }))
      << ours.history();
  ASSERT_EQ(other.line_with(" :" + word), cloaked + wire(Kind::message, other.nickname(), word)) << other.transcript();
  const auto relayed = expect_longest_arrives_whole(ours, "zuser", other, Kind::message, other.nickname(), cloaked.size());
  EXPECT_EQ(relayed.prefix, cloaked);
  EXPECT_EQ(relayed.line.size(), kLineBytes);
  // The bouncer stays on the server: the next test finds the user as it was.
  EXPECT_EQ(change_own_host(ours, "zuser", other, "-x", cloaked), prefix);
}

TEST_F(Znc, WithoutAChannelTheLongestLineArrivesWholeAfterAnOperatorChangedTheHostWhileAway) {
  // Another person on the server itself, an operator; the lines go to them.
  Observer other(peers_->irc.port, "zoper");
  ASSERT_TRUE(other.registered(kRegistration)) << other.transcript();
  other.send("OPER admin adminpass");
  ASSERT_FALSE(other.line_with(" 381 ").empty()) << other.transcript();
  const std::string nickname = ZncBouncer::bare_nickname;
  // The bouncer may still be on its way to the server.
  const std::string before = shown_other_than(other, nickname, "");
  ASSERT_FALSE(before.empty()) << other.transcript();
  const auto at = before.find('@');
  const std::string user = before.substr(before.find('!') + 1, at - before.find('!') - 1);
  const std::string old_host = before.substr(at + 1, before.size() - at - 2);  // without the space

  {  // A first attach joins a channel and leaves it: the bouncer has seen the address it has now.
    PeerClient first;
    first.start(bare_config(), bare_login());
    ASSERT_TRUE(first.wait_for("connected", kRegistration)) << first.history() << peers_->bouncer.znc->describe();
    ASSERT_TRUE(first.call([](Session& s) { return s.send_line("JOIN #zbare", std::nullopt); }));
    ASSERT_EQ(first.next_of<events::Joined>(), events::Joined{"#zbare"}) << first.history();
    ASSERT_TRUE(first.call([](Session& s) { return s.send_line("PART #zbare", std::nullopt); }));
    ASSERT_EQ(first.next_of<events::Left>(), events::Left{"#zbare"}) << first.history();
    first.disconnect();
    EXPECT_EQ(first.finish(), "disconnected: Disconnected.") << first.history();
  }

  // While nobody is attached, the operator gives the user a host of 60 bytes.
  const std::string host = "a-host-of-sixty-bytes-given-while-nobody-is-attached.example";
  ASSERT_EQ(host.size(), 60u);
  other.send("CHGHOST " + nickname + " " + host);
  const std::string changed = shown_other_than(other, nickname, before);
  ASSERT_EQ(changed, ":" + nickname + "!" + user + "@" + host + " ") << other.transcript();

  // Attached again: in no channel, so the bouncer plays back no JOIN and the session asks for
  // no channel's WHO. The bouncer echoes a short line with the address it saw before the change.
  PeerClient ours;
  ours.start(bare_config(), bare_login());
  ASSERT_TRUE(ours.wait_for("connected", kRegistration)) << ours.history();
  const std::string word = "hi";
  ASSERT_EQ(send_as(ours, Kind::message, other.nickname(), word), std::nullopt);
  ASSERT_TRUE(ours.next_of<events::Message>([&](const events::Message& m) { return m.text == word && m.time; }))
      << ours.history();
  ASSERT_EQ(other.line_with(" :" + word), changed + wire(Kind::message, other.nickname(), word)) << other.transcript();
  // The bouncer echoes at once, perhaps before the server's answers to what the session wrote
  // first have come back; a line the other person sends after getting the short one comes after
  // them.
  other.send("PRIVMSG " + nickname + " :got it");
  ASSERT_TRUE(ours.next_of<events::Message>([&](const events::Message& m) { return m.text == "got it"; }))
      << ours.history();
  const auto relayed =
      expect_longest_arrives_whole(ours, nickname, other, Kind::message, other.nickname(), changed.size());
  EXPECT_EQ(relayed.prefix, changed);
  EXPECT_EQ(relayed.line.size(), kLineBytes);

  // The user gets the host from before back: a repeat finds the bouncer as it was.
  other.send("CHGHOST " + nickname + " " + old_host);
  EXPECT_EQ(shown_other_than(other, nickname, changed), before) << other.transcript();
}
