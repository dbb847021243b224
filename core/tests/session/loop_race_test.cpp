// Requests and server lines arriving at the same moment: the session loop waits for whichever
// source is ready first, and neither the request nor the line that loses the race may be lost.
#include "testing/session_harness.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace kivo_core;
using namespace kivo_core::irc;
using namespace kivo_testing;
using namespace session_harness;
using namespace std::chrono_literals;

TEST(LoopRace, RequestsAndLinesArrivingTogetherAreNeitherLost) {
  constexpr int kCount = 200;
  // The server answers each request with a line at once; the caller, on another thread, sends
  // the next request as soon as the last one is acknowledged. The idle loop sees the two become
  // ready together again and again.
  std::vector<Step> tail;
  for (int i = 0; i < kCount; ++i) {
    tail.push_back(expect("PRIVMSG bob :request " + std::to_string(i)));
    tail.push_back(send(":bob!u@h PRIVMSG kivo :line " + std::to_string(i)));
  }
  tail.push_back(send("ERROR :done"));
  tail.push_back(expect_closed());
  FakeIrcServer server;
  server.add_connection(registered("", tail));

  Harness h;
  auto started = h.start(h.config(server.port()));
  Session& session = started.first;
  auto& events = started.second;
  std::promise<void> connected;
  std::vector<std::string> refusals;
  std::thread caller([&] {
    if (connected.get_future().wait_for(30s) != std::future_status::ready) return;
    for (int i = 0; i < kCount; ++i) {
      const std::string text = "request " + std::to_string(i);
      auto answer = std::make_shared<std::promise<std::string>>();
      asio::co_spawn(
          h.context,
          [&session, text, answer]() -> asio::awaitable<void> {
            auto sent = co_await session.message("bob", text);
            answer->set_value(sent ? std::string() : sent.error().text);
          },
          asio::detached);
      auto got = answer->get_future();
      if (got.wait_for(10s) != std::future_status::ready) return refusals.push_back(text + ": no answer");
      if (auto refusal = got.get(); !refusal.empty()) refusals.push_back(text + ": " + refusal);
    }
  });
  std::vector<std::string> lines;
  const auto seen = h.drain(events, [&](const std::string& e) {
    if (e == "connected") connected.set_value();
    if (e.rfind("message: kivo line ", 0) == 0) lines.push_back(e.substr(std::string("message: kivo ").size()));
  });
  caller.join();
  EXPECT_EQ(refusals, std::vector<std::string>{});
  std::vector<std::string> expected;
  for (int i = 0; i < kCount; ++i) expected.push_back("line " + std::to_string(i));
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(seen.back(), kLost + "The server closed the connection: done");
  EXPECT_EQ(server.finish(), kNoFailures);
}
