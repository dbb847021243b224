// Requests and server lines arriving at the same moment: the session loop waits for whichever
// source is ready first, and neither the request nor the line that loses the race may be lost.
#include "session_harness.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kivo_core;
using namespace kivo_core::irc;
using namespace kivo_testing;
using namespace session_harness;

TEST(LoopRace, RequestsAndLinesArrivingTogetherAreNeitherLost) {
  constexpr int kCount = 300;
  std::vector<Step> tail;
  for (int i = 0; i < kCount; ++i) tail.push_back(send(":bob!u@h PRIVMSG kivo :line " + std::to_string(i)));
  for (int i = 0; i < kCount; ++i) tail.push_back(expect("PRIVMSG bob :request " + std::to_string(i)));
  tail.push_back(send("ERROR :done"));
  tail.push_back(expect_closed());
  FakeIrcServer server;
  server.add_connection(registered("", tail));

  Harness h;
  auto [session, events] = h.start(h.config(server.port()));
  std::vector<std::string> refusals;
  auto talk = [&refusals](Session s) -> asio::awaitable<void> {
    for (int i = 0; i < kCount; ++i) {
      const std::string text = "request " + std::to_string(i);
      auto sent = co_await s.message("bob", text);
      if (!sent) refusals.push_back(text + ": " + sent.error().text);
    }
  };
  std::vector<std::string> lines;
  const auto seen = h.drain(events, [&](const std::string& e) {
    if (e == "connected") asio::co_spawn(h.context, talk(session), asio::detached);
    if (e.rfind("message: kivo line ", 0) == 0) lines.push_back(e.substr(std::string("message: kivo ").size()));
  });
  EXPECT_EQ(refusals, std::vector<std::string>{});
  std::vector<std::string> expected;
  for (int i = 0; i < kCount; ++i) expected.push_back("line " + std::to_string(i));
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(seen.back(), kLost + "The server closed the connection: done");
  EXPECT_EQ(server.finish(), kNoFailures);
}
