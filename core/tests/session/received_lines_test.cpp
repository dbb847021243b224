// Received lines through a whole session against the scripted server: the per-line flow is
// wired into the loop, its events reach the queue in order and its writes reach the server.
#include "testing/session_harness.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using namespace kivo_core;
using namespace kivo_core::irc;
using namespace kivo_testing;
using namespace std::chrono_literals;

namespace {

// An event as one line: its type, then its channel, people and text.
std::string shown(const Event& e) {
  std::string out(type_tag(e));
  if (const auto* j = e.get_if<events::Joined>()) out += " " + j->channel;
  if (const auto* m = e.get_if<events::Members>()) {
    out += " " + m->channel;
    for (const auto& member : m->members) out += " " + member.modes + ":" + member.nickname;
  }
  if (const auto* j = e.get_if<events::MemberJoined>()) out += " " + j->channel + " " + j->member.nickname;
  if (const auto* m = e.get_if<events::Message>()) out += " " + m->sender + " " + m->target + " " + m->text;
  if (const auto* r = e.get_if<events::MemberRenamed>()) out += " " + r->nickname + " " + r->new_nickname;
  if (const auto* l = e.get_if<events::ConnectionLost>()) out += " " + l->reason;
  return out;
}

TEST(ReceivedLines, AnEmptyUsernameAndRealNameRegisterAsTheNickname) {
  FakeIrcServer server;
  server.add_connection({
      expect("CAP LS 302"),
      expect("NICK kivo"),
      expect("USER kivo 0 * :kivo"),
      send(":irc.test CAP * LS :"),
      expect("CAP END"),
      send(":irc.test 001 kivo :Welcome"),
      close(),
  });

  session_harness::Harness h;
  auto config = h.config(server.port());
  config.username.clear();
  config.realname.clear();
  auto [session, events] = h.start(std::move(config));
  const auto seen = h.drain_shown(events, shown);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), "connected");
}

TEST(ReceivedLines, ChannelTrafficBecomesEventsInOrder) {
  FakeIrcServer server;
  server.add_connection({
      expect("CAP LS 302"),
      expect("NICK kivo"),
      expect("USER kivo 0 * :Kivo"),
      send(":irc.test CAP * LS :"),
      expect("CAP END"),
      send(":irc.test 001 kivo :Welcome"),
      send(":kivo!k@host JOIN #chan"),
      expect("WHO #chan"),  // at once
      send(":bob!b@host PRIVMSG #chan :hello"),
      send(":carol!c@host JOIN #chan"),
      expect("MODE #chan"),  // paced after the WHO
      send(":bob!b@host NICK robert"),
      send("PING :tok"),
      expect("PONG :tok"),
      close(),
  });

  session_harness::Harness h;
  h.limits.paced_interval = 50ms;
  auto [session, events] = h.start(h.config(server.port()));  // the handle stays alive until the end
  const auto seen = h.drain_shown(events, shown);
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "connected",
                      "joined #chan",
                      "message bob #chan hello",
                      "memberJoined #chan carol",
                      "memberRenamed bob robert",
                      "connectionLost The server closed the connection.",
                  }));
  EXPECT_EQ(server.finish(), std::vector<std::string>{});
}

}  // namespace
