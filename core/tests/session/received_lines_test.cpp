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
      expect("WHO kivo"),  // the own address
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

// Runs a session whose server goes on with `after_welcome`, then sends another person's line,
// after which the session is asked for one byte more than the longest message to bob that a
// prefix of `prefix_bytes` leaves (which must be refused), then for the longest (which must be
// written). Paced requests wait longer than the test.
void expect_counted_prefix(std::vector<Step> after, std::size_t prefix_bytes) {
  const std::string longest(510 - prefix_bytes - std::string("PRIVMSG bob :").size(), 'x');
  after.push_back(send(":bob!b@elsewhere.example PRIVMSG kivo :go"));
  after.push_back(expect("PRIVMSG bob :" + longest));
  after.push_back(send("ERROR :done"));
  after.push_back(expect_closed());
  FakeIrcServer server;
  server.add_connection(session_harness::registered("", after));

  session_harness::Harness h;
  h.limits.paced_interval = std::chrono::hours(1);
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

TEST(ReceivedLines, WhatTheServerReportsOfTheOwnAddressIsNotUndoneByAShorterPrefix) {
  // Behind a bouncer some of the user's own lines are written by the bouncer (its echoes, its
  // JOIN and NICK when a client attaches), with a host it learnt earlier. After the server has
  // given the user a longer host, such a line must not shorten the prefix the messages are
  // counted with: the server hands them on behind the longer one. Each case starts with the
  // server's answer to the session's WHO of itself after the welcome, with the host from before.
  const std::vector<std::string> answered = {":irc.test 352 kivo * ~k short.example irc.test kivo H :0 Kivo",
                                             ":irc.test 315 kivo kivo :End of /WHO list."};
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
    std::vector<Step> after;
    for (const auto& line : answered) after.push_back(send(line));
    for (const auto& line : c.lines) after.push_back(send(line));
    expect_counted_prefix(std::move(after), c.relayed_as.size());
  }
}

TEST(ReceivedLines, UntilTheServerReportsTheOwnAddressAPrefixCountsNoShorterThanAnUnknownOne) {
  // A bouncer writes the user's echoes and, when a client attaches, the JOIN of each channel
  // with the host it learnt long ago; only the server itself (396, CHGHOST, WHO and WHOIS
  // replies) says what it hands the user's lines on with. Until it has, an address seen on a
  // prefix counts no shorter than an unknown one: "~" and ten bytes for the user name ("kivo" is
  // shorter), 64 for the host.
  const std::size_t unknown_user = 11;
  const std::size_t unknown_host = 64;
  const auto prefix = [](std::size_t user, std::size_t host) { return 1 + 4 + 1 + user + 1 + host + 1; };
  const std::string cloak = "a.much.longer.cloaked.host.example";
  const std::string long_host(70, 'h');
  const std::string nothing_found = ":irc.test 315 kivo kivo :End of /WHO list.";
  struct Case {
    const char* name;
    std::vector<Step> after_welcome;
    std::size_t prefix_bytes;
  };
  const std::vector<Case> cases = {
      {"no line about the own address", {}, prefix(unknown_user, unknown_host)},
      {"the own WHO finds nobody (the nickname changed meanwhile)", {send(nothing_found)},
       prefix(unknown_user, unknown_host)},
      {"an echo with a short host", {send(":kivo!~k@short.example PRIVMSG bob :hi")}, prefix(unknown_user, unknown_host)},
      {"the own JOIN with a short host, its WHO not answered yet",
       {send(":kivo!~k@short.example JOIN #c"), expect("WHO #c")}, prefix(unknown_user, unknown_host)},
      {"an echo with a host longer than an unknown one", {send(":kivo!~k@" + long_host + " PRIVMSG bob :hi")},
       prefix(unknown_user, long_host.size())},
      {"an echo with a user name longer than an unknown one", {send(":kivo!a-very-long-ident@h PRIVMSG bob :hi")},
       prefix(std::string("a-very-long-ident").size(), unknown_host)},
      {"a 396 of the host alone: the user name of an echo still counts as unknown",
       {send(":irc.test 396 kivo " + cloak + " :is now your displayed host"),
        send(":kivo!~k@short.example PRIVMSG bob :hi")},
       prefix(unknown_user, cloak.size())},
      {"the own WHO answered: a shorter echo after it counts no more",
       {send(":irc.test 352 kivo * ~k " + cloak + " irc.test kivo H :0 Kivo"), send(nothing_found),
        send(":kivo!~k@short.example PRIVMSG bob :hi")},
       prefix(2, cloak.size())},
      {"the own WHO answered after an echo with a longer host",
       {send(":kivo!~k@" + long_host + " PRIVMSG bob :hi"),
        send(":irc.test 352 kivo * ~k short.example irc.test kivo H :0 Kivo"), send(nothing_found)},
       prefix(2, std::string("short.example").size())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_counted_prefix(c.after_welcome, c.prefix_bytes);
  }
}

TEST(ReceivedLines, TheOwnWhoAfterTheWelcomeIsTakenQuietlyAndOneTheUserAsksForIsNot) {
  // After the welcome the session asks for its own address. Its answer changes no member's user
  // name or host and shows nothing; only the away state, which the session had not heard yet,
  // goes on. A WHO the user then asks for of themselves is answered in full.
  FakeIrcServer server;
  server.add_connection(session_harness::registered(
      "", {expect("WHO kivo"), send(":irc.test 352 kivo * ~k own.example irc.test kivo G :0 Kivo"),
           send(":irc.test 315 kivo kivo :End of /WHO list."),
           send(":irc.test 352 kivo * ~k own.example irc.test kivo G :0 Kivo"),
           send(":irc.test 315 kivo kivo :End of /WHO list."), send("ERROR :done"), expect_closed()}));

  session_harness::Harness h;
  auto [session, events] = h.start(h.config(server.port()));
  const auto seen = h.drain_shown(
      events,
      [](const Event& e) {
        std::string out(type_tag(e));
        if (const auto* u = e.get_if<events::MemberUpdates>())
          for (const auto& update : u->updates)
            out += " " + update.nickname + " " + update.user.value_or("-") + "@" + update.host.value_or("-") + " " +
                   (update.away ? (*update.away ? "away" : "here") : "-");
        return out;
      },
      [&, s = session](const Event& e, const std::string&) mutable {
        if (!e.get_if<events::Connected>()) return;
        boost::asio::co_spawn(h.context, [s]() mutable -> boost::asio::awaitable<void> {
          (void)co_await s.raw("WHO kivo");
        }, boost::asio::detached);
      });
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "connected",
                      "memberUpdates kivo -@- away",
                      "memberUpdates kivo ~k@own.example away",
                      "connectionLost",
                  }));
  EXPECT_EQ(server.finish(), std::vector<std::string>{});
}

}  // namespace
