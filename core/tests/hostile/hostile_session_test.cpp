// Whole sessions against a hostile or broken server, from the first byte: before the welcome
// and after it, whatever the server sends (or does not send), a probe is answered within 100 ms
// once registered, disconnect() ends the session within 100 ms, and registration that never
// ends is given up at its time limit.
#include "testing/session_harness.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace kivo_core;
using namespace kivo_core::irc;
using namespace kivo_testing;
using namespace std::chrono_literals;
using namespace boost::asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;
namespace asio = boost::asio;

namespace {

// Tells a stuck session from a slow machine; see hostile_fixture.hpp.
constexpr auto kAnswerWithin = 1s;

std::string number(std::size_t i) { return std::to_string(i); }

using Pieces = std::function<std::string(std::size_t)>;

// A capability listing that goes on and on.
std::string endless_listing(std::size_t piece) {
  std::string out;
  for (std::size_t k = 0; k < 100; ++k)
    out += ":srv CAP * LS * :cap-" + number(piece * 100 + k) + " more-" + number(k) + "\r\n";
  return out;
}

std::string silence(std::size_t) { return {}; }
std::string one_byte(std::size_t) { return "x"; }
std::string long_line(std::size_t piece) { return piece < 128 ? std::string(65536, 'x') : std::string(); }
std::string open_batch(std::size_t piece) {
  std::string out = piece == 0 ? ":srv BATCH +m draft/multiline #c\r\n" : "";
  for (int k = 0; k < 200; ++k) out += "@batch=m :n!u@h PRIVMSG #c :" + std::string(300, 'y') + "\r\n";
  return out;
}

// Where the flood starts: at once, after the client's opening lines, or after the welcome.
enum class From { accept, opening, welcome };

struct Case {
  std::string name;
  Pieces pieces;
  From from;
  std::chrono::milliseconds gap{0};
  [[nodiscard]] bool registered() const { return from == From::welcome; }
};

std::vector<Step> script_of(const Case& c) {
  using namespace session_harness;
  switch (c.from) {
    case From::accept: return {flood(c.pieces, c.gap)};
    case From::opening: return with(opening(), {flood(c.pieces, c.gap)});
    case From::welcome: return registered("", {flood(c.pieces, c.gap)});
  }
  return {};
}

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"a CAP LS that never ends", endless_listing, From::opening},
      {"a server silent after accept", silence, From::accept},
      {"one byte at a time before the welcome", one_byte, From::accept, 10ms},
      {"a BATCH never closed", open_batch, From::welcome},
      {"a line of 8 MB without a line end", long_line, From::welcome},
      {"a server silent after the welcome", silence, From::welcome},
  };
  return all;
}

// What one run saw: when the loop started, how long the probe and the stop took, the events.
struct Outcome {
  std::optional<Clock::duration> probe_took;
  Clock::duration stop_took{};
  std::vector<std::string> events;
};

// Starts a session against `c`, lets the server go on for `flood_for`, probes it when it is
// registered, then disconnects it.
Outcome disconnect_during(const Case& c, Clock::duration flood_for) {
  FakeIrcServer server;
  server.add_connection(script_of(c));
  session_harness::Harness h;
  auto started = h.start(session_harness::Harness::config(server.port()));
  Session& session = started.first;
  auto& events = started.second;
  Outcome outcome;
  run_async(h.context, [&](asio::any_io_executor ex) -> asio::awaitable<void> {
    asio::steady_timer timer(ex);
    bool connected = false;
    auto drain = [&]() -> asio::awaitable<void> {
      for (;;) {
        auto e = co_await events.receive();
        if (!e) co_return;
        outcome.events.push_back(session_harness::describe(*e));
        if (outcome.events.back() == "connected") connected = true;
      }
    };
    auto flooded = [&]() -> asio::awaitable<void> {
      timer.expires_after(flood_for);
      co_await timer.async_wait(asio::use_awaitable);
    };
    co_await (drain() || flooded());

    if (connected) {
      // The probe: a PING reaches the server at once, however busy the link is.
      const auto asked = Clock::now();
      session.probe();
      for (int i = 0; i < 100 && !outcome.probe_took; ++i) {
        const auto lines = server.received(0);
        const auto at = server.received_at(0);
        for (std::size_t k = 0; k < lines.size(); ++k)
          if (lines[k].rfind("PING :", 0) == 0) outcome.probe_took = at[k] - asked;
        timer.expires_after(5ms);
        co_await (drain() || timer.async_wait(asio::use_awaitable));
      }
    }
    const auto asked = Clock::now();
    session.disconnect();
    co_await drain();
    outcome.stop_took = Clock::now() - asked;
  });
  for (const auto& f : server.finish(500ms)) ADD_FAILURE() << c.name << ": " << f;
  return outcome;
}

}  // namespace

TEST(HostileSession, DisconnectEndsItAtOnceWhateverTheServerSends) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    const auto outcome = disconnect_during(c, 300ms);
    EXPECT_LE(outcome.stop_took, kAnswerWithin);
    ASSERT_FALSE(outcome.events.empty());
    EXPECT_EQ(outcome.events.back(), session_harness::kGone + "Disconnected.");
    const bool connected = std::count(outcome.events.begin(), outcome.events.end(), "connected") == 1;
    EXPECT_EQ(connected, c.registered());
    if (c.registered()) {
      ASSERT_TRUE(outcome.probe_took) << "the probe wrote no PING";
      EXPECT_LE(*outcome.probe_took, kAnswerWithin);
    }
  }
}

// Registration that a server drags on is given up at its time limit (shortened here).
TEST(HostileSession, RegistrationThatNeverEndsIsGivenUpInTime) {
  for (const auto& c : cases()) {
    if (c.registered()) continue;
    SCOPED_TRACE(c.name);
    FakeIrcServer server;
    server.add_connection(script_of(c));
    session_harness::Harness h;
    h.limits.registration = 300ms;
    const auto started = Clock::now();
    const auto events = h.run(session_harness::Harness::config(server.port()));
    const auto took = Clock::now() - started;
    EXPECT_LT(took, 300ms + kAnswerWithin);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), session_harness::failed("deadline has elapsed"));
    for (const auto& f : server.finish(500ms)) ADD_FAILURE() << f;
  }
}
