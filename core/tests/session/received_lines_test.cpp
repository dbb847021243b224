// Received lines through a whole session against the scripted server: the per-line flow is
// wired into the loop, its events reach the queue in order and its writes reach the server.
#include "testing/session_harness.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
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

TEST(ReceivedLines, WhatTheServerReportsOfTheOwnAddressIsNotUndoneByAShorterPrefix) {
  // Behind a bouncer some of the user's own lines are written by the bouncer (its echoes, its
  // JOIN and NICK when a client attaches), with a host it learnt earlier. After the server has
  // given the user a longer host, such a line must not shorten the prefix the messages are
  // counted with: the server hands them on behind the longer one. Each case ends
  // with another person's line, after which the session is asked for one byte more than the
  // longest message to bob the expected prefix leaves (refused), then for the longest (written).
  const std::string cloak = "a.much.longer.cloaked.host.example";
  const std::string is_shown = " :is now your displayed host";
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::string relayed_as;  // the prefix the server hands the messages on with
  };
  const std::vector<Case> cases = {
      {"a 396, then an echo with the host from before",
       {":irc.test 396 kivo " + cloak + is_shown, ":kivo!~k@short.example PRIVMSG bob :hi"}, ":kivo!~k@" + cloak + " "},
      {"CHGHOST, then an echo with the host from before",
       {":kivo!~k@short.example CHGHOST ~k " + cloak, ":kivo!~k@short.example PRIVMSG bob :hi"},
       ":kivo!~k@" + cloak + " "},
      {"a WHO reply, then an echo with the host from before",
       {":irc.test 352 kivo * ~k " + cloak + " irc.test kivo H :0 Kivo", ":kivo!~k@short.example NOTICE bob :hi"},
       ":kivo!~k@" + cloak + " "},
      {"a WHOIS reply, then an echo with the host from before",
       {":irc.test 311 kivo kivo ~k " + cloak + " * :Kivo", ":kivo!~k@short.example PRIVMSG bob :hi"},
       ":kivo!~k@" + cloak + " "},
      {"a 396 with a user name, then an echo with a shorter one",
       {":irc.test 396 kivo ident@" + cloak + is_shown, ":kivo!~k@" + cloak + " PRIVMSG bob :hi"},
       ":kivo!ident@" + cloak + " "},
      {"an echo, then a 396 that takes the cloak off",
       {":kivo!~k@" + cloak + " PRIVMSG bob :hi", ":irc.test 396 kivo short.example" + is_shown}, ":kivo!~k@short.example "},
      {"a 396, then an echo with a longer host",
       {":irc.test 396 kivo short.example" + is_shown, ":kivo!~k@" + cloak + " PRIVMSG bob :hi"}, ":kivo!~k@" + cloak + " "},
      {"two echoes, the later with a shorter host",
       {":kivo!~k@" + cloak + " PRIVMSG bob :hi", ":kivo!~k@short.example PRIVMSG bob :hi"}, ":kivo!~k@" + cloak + " "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string longest(510 - c.relayed_as.size() - std::string("PRIVMSG bob :").size(), 'x');
    std::vector<Step> after;
    for (const auto& line : c.lines) after.push_back(send(line));
    after.push_back(send(":bob!b@elsewhere.example PRIVMSG kivo :go"));
    after.push_back(expect("PRIVMSG bob :" + longest));
    after.push_back(send("ERROR :done"));
    after.push_back(expect_closed());
    FakeIrcServer server;
    server.add_connection(session_harness::registered("", after));

    session_harness::Harness h;
    Started started = h.start(h.config(server.port()));
    Session& session = started.first;
    std::vector<std::string> answers;
    std::mutex mutex;
    (void)h.drain(started.second, [&](const std::string& event) {
      if (event.rfind("message: ", 0) != 0 || !event.ends_with(" go")) return;
      boost::asio::co_spawn(h.context, [&, s = session]() mutable -> boost::asio::awaitable<void> {
        const std::vector<std::string> texts = {longest + "x", longest};
        for (const auto& text : texts) {
          auto sent = co_await s.message("bob", text);
          std::lock_guard lock(mutex);
          answers.push_back(sent ? "written" : sent.error().text);
        }
      }, boost::asio::detached);
    });
    EXPECT_EQ(answers, (std::vector<std::string>{"Message is too long for this server.", "written"}));
    EXPECT_EQ(server.finish(), std::vector<std::string>{});
  }
}

}  // namespace
