// A session through a real ZNC bouncer in front of InspIRCd: it signs in with the bouncer's
// "user/network:password" server password and registers, and after it has been away, the lines
// the bouncer kept for it are played back with their original server time and come out as
// replayed messages. The bouncer echoes the user's lines itself, with the host it last learnt
// from the replies it passed on. The daemons are started once per suite, on free loopback ports; ZNC runs as
// its own "_znc" user (it refuses root).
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
};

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
