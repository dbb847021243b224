// The select loop over a link to the scripted server, started from a session state of the test's
// making: probes, paced requests and the periodic WHO refresh.
#include "irc/session/loop.hpp"

#include "irc/session/line_feed.hpp"
#include "irc/session/session_state.hpp"
#include "session_fixture.hpp"
#include "testing/async_test.hpp"
#include "testing/fake_irc_server.hpp"
#include "testing/memory_stream.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

using namespace kivo_core;
using namespace kivo_core::irc;
using namespace kivo_testing;
using namespace std::chrono_literals;
namespace asio = boost::asio;

namespace {

const std::vector<std::string> kNoFailures;

// Something the test does while the loop runs: once the server has received `after_line` (when
// given), and `delay` later.
struct Action {
  std::string after_line;
  std::chrono::milliseconds delay{0};
  std::function<void(runtime::Notifier&)> act;
};

struct Outcome {
  std::string ending;  // "normal" or the error's display text
  std::vector<std::string> lines;
  std::vector<Clock::time_point> times;
};

// Runs the loop on a fresh link to `server` until it ends. `setup` shapes the state after the
// clocks are set (registered by default); `check` looks at the state before it is dropped.
struct LoopRun {
  SessionLimits limits;
  std::function<void(SessionState&)> setup = [](SessionState&) {};
  std::vector<Action> actions;
  std::function<void(SessionState&)> check = [](SessionState&) {};

  Outcome operator()(FakeIrcServer& server) {
    asio::io_context io;
    // Named, not structured bindings: clang 14 cannot capture bindings in lambdas.
    auto outbound_queue = runtime::channel<Outbound>(io.get_executor(), 64);
    auto event_queue = runtime::channel<Event>(io.get_executor(), 256);
    runtime::Receiver<Outbound>& outbound = outbound_queue.second;
    runtime::Sender<Event>& events = event_queue.first;
    runtime::Notifier probe(io.get_executor());

    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
      asio::steady_timer timer(co_await asio::this_coro::executor);
      for (const auto& action : actions) {
        for (int i = 0; !action.after_line.empty() && i < 500; ++i) {
          const auto seen = server.received(0);
          if (std::find(seen.begin(), seen.end(), action.after_line) != seen.end()) break;
          timer.expires_after(10ms);
          co_await timer.async_wait(asio::use_awaitable);
        }
        timer.expires_after(action.delay);
        co_await timer.async_wait(asio::use_awaitable);
        action.act(probe);
      }
    }, asio::detached);

    Outcome out;
    out.ending = run_async(io, [&](asio::any_io_executor ex) -> asio::awaitable<std::string> {
      auto link = co_await session_test::open_link(ex, server.port());
      SessionState state(*link.writer, events, SharedGeneral(), limits);
      state.nickname = "kivo";
      state.registered = true;
      start_clocks(state, Clock::now());
      setup(state);
      auto ended = co_await drive(state, *link.lines, outbound, probe);
      check(state);
      co_return ended ? std::string("normal") : ended.error().display();
    });
    EXPECT_EQ(server.finish(), kNoFailures);
    out.lines = server.received(0);
    out.times = server.received_at(0);
    return out;
  }
};

Action probe_after(std::string line, std::chrono::milliseconds delay = 0ms) {
  return {std::move(line), delay, [](runtime::Notifier& p) { p.notify(); }};
}

constexpr const char* kClosed = "The server closed the connection: done";

void queue(SessionState& s, PacedRequests::Kind kind, const std::string& channel) {
  s.requests.append(kind, channel, s.casemapping.fold(channel));
}

}  // namespace

TEST(SessionLoop, Probes) {
  struct Case {
    const char* name;
    bool registered;
    std::vector<Action> actions;
    std::vector<Step> script;
  };
  const std::vector<Case> cases = {
      {"a probe while idle pings at once", true, {probe_after("", 50ms)},
       {expect("PING :kivo-1"), send("ERROR :done"), expect_closed()}},
      {"a probe with a PING pending sends nothing", true, {probe_after("", 50ms), probe_after("PING :kivo-1", 20ms)},
       {expect("PING :kivo-1"), pause(400ms), send("ERROR :done"), expect_closed()}},
      {"a probe after the answer pings again", true,
       {probe_after("", 50ms), probe_after("PING :kivo-1", 300ms)},
       {expect("PING :kivo-1"), send(":irc.test PONG irc.test :kivo-1"), expect("PING :kivo-2"), send("ERROR :done"),
        expect_closed()}},
      {"a probe before the welcome waits for it", false, {probe_after("", 0ms)},
       {pause(300ms), send(":irc.test 001 kivo :Hi"), expect("WHO kivo"), expect("PING :kivo-1"), send("ERROR :done"), expect_closed()}},
  };
  for (const auto& c : cases) {
    FakeIrcServer server;
    server.add_connection(c.script);
    LoopRun run;
    run.limits.idle = std::chrono::hours(1);  // only probes make PINGs here
    run.limits.ping_answer = std::chrono::hours(1);
    const bool registered = c.registered;
    run.setup = [registered](SessionState& s) { s.registered = registered; };
    run.actions = c.actions;
    EXPECT_EQ(run(server).ending, kClosed) << c.name;
  }
}

TEST(SessionLoop, PacedRequestsGoOneIntervalApart) {
  FakeIrcServer server;
  server.add_connection({expect("WHO #a"), expect("WHO #B"), expect("WHO #c"), expect("MODE #d"), send("ERROR :done"),
                         expect_closed()});
  LoopRun run;
  run.limits.paced_interval = 500ms;
  Clock::time_point start;
  run.setup = [&start](SessionState& s) {
    start = Clock::now();
    queue(s, PacedRequests::Kind::who, "#a");
    queue(s, PacedRequests::Kind::who, "#B");
    queue(s, PacedRequests::Kind::who, "#c");
    queue(s, PacedRequests::Kind::mode, "#d");
  };
  const auto out = run(server);
  EXPECT_EQ(out.ending, kClosed);
  ASSERT_EQ(out.times.size(), 4u);
  // Measured where the server reads. A read is never earlier than its write, so request i
  // cannot arrive before i intervals have passed since the start, however late the server
  // read the one before it; the first gets some slack for a busy machine.
  EXPECT_LT(out.times[0] - start, 400ms) << "the first request waits for nothing";
  for (std::size_t i = 1; i < out.times.size(); ++i)
    EXPECT_GE(out.times[i] - start, static_cast<long>(i) * 500ms) << "request " << i + 1 << " came too early";
}

TEST(SessionLoop, WhoRefresh) {
  struct Case {
    const char* name;
    std::function<void(SessionState&)> setup;
    std::vector<Step> script;
    QuietChannels quiet_who;  // afterwards
    std::chrono::milliseconds who_refresh = std::chrono::hours(1);
  };
  const auto member_counts = [](SessionState& s) {
    s.joined_channels = {{"#big", "#Big"}, {"#small", "#Small"}, {"#queued", "#Queued"}, {"#x{}", "#X[]"}};
    const auto fill = [&](std::string_view channel, int count) {
      auto& members = s.member_index[std::string(channel)];
      for (int i = 0; i < count; ++i) members.emplace("n" + std::to_string(i), "N" + std::to_string(i));
    };
    fill("#big", 501);
    fill("#small", 500);
  };
  const std::vector<Case> cases = {
      {"every joined channel but the big and the queued ones",
       [&](SessionState& s) {
         member_counts(s);
         queue(s, PacedRequests::Kind::who, "#QUEUED");
         s.next_request_at = Clock::now() + 200ms;  // the refresh comes first
         s.who_due = Clock::now();
       },
       {expect("WHO #QUEUED"), expect("WHO #Small"), expect("WHO #X[]"), pause(300ms), send("ERROR :done"),
        expect_closed()},
       {"#small", "#x{}"}},
      {"a queued MODE does not count as a queued WHO",
       [](SessionState& s) {
         s.joined_channels = {{"#a", "#a"}};
         queue(s, PacedRequests::Kind::mode, "#A");
         s.next_request_at = Clock::now() + 200ms;
         s.who_due = Clock::now();
       },
       {expect("MODE #A"), expect("WHO #a"), pause(300ms), send("ERROR :done"), expect_closed()},
       {"#a"}},
      {"nothing with away-notify",
       [&](SessionState& s) {
         member_counts(s);
         s.away_notify = true;
         s.who_due = Clock::now();
       },
       {pause(400ms), send("ERROR :done"), expect_closed()},
       {}},
      {"nothing before the welcome",
       [&](SessionState& s) {
         member_counts(s);
         s.registered = false;
         s.who_due = Clock::now();
       },
       {pause(400ms), send("ERROR :done"), expect_closed()},
       {}},
      {"again after the refresh interval",
       [](SessionState& s) {
         s.joined_channels = {{"#a", "#a"}};
         s.who_due = Clock::now();
       },
       {expect("WHO #a"), expect("WHO #a"), send("ERROR :done"), expect_closed()},
       {"#a"},
       300ms},
  };
  for (const auto& c : cases) {
    FakeIrcServer server;
    server.add_connection(c.script);
    LoopRun run;
    run.limits.paced_interval = 50ms;
    run.limits.who_refresh = c.who_refresh;
    run.setup = c.setup;
    QuietChannels quiet;
    run.check = [&](SessionState& s) { quiet = s.quiet_who; };
    EXPECT_EQ(run(server).ending, kClosed) << c.name;
    EXPECT_EQ(quiet, c.quiet_who) << c.name;
  }
}

// A probe made while a burst of lines streams in: whichever source each pass takes first, the
// PING is written, and the lines that follow the probe do not put it off.
TEST(SessionLoop, AProbeDuringABurstOfLinesPings) {
  std::string burst;
  for (int i = 0; i < 50; ++i) burst += ":irc.test PONG irc.test :burst\r\n";
  for (int round = 0; round < 20; ++round) {
    asio::io_context io;
    runtime::Notifier probe(io.get_executor());
    // Eight reads of fifty lines each; the probe comes with the third, while lines are queued.
    auto peer = std::make_shared<MemoryPeer>();
    int reads = 0;
    peer->generator = [&](char* out, std::size_t max) -> std::size_t {
      if (reads == 8 || burst.size() > max) return 0;
      if (++reads == 3) probe.notify();
      std::memcpy(out, burst.data(), burst.size());
      return burst.size();
    };
    auto [read_half, write_half] = memory_stream(io.get_executor(), peer).split();
    LineFeed lines(io.get_executor(), runtime::BufferedReader(std::move(read_half)));
    auto outbound_queue = runtime::channel<Outbound>(io.get_executor(), 64);
    auto event_queue = runtime::channel<Event>(io.get_executor(), 256);
    SessionLimits limits;
    limits.idle = std::chrono::hours(1);  // only the probe makes a PING here
    SessionState state(write_half, event_queue.first, SharedGeneral(), limits);
    state.nickname = "kivo";
    state.registered = true;
    start_clocks(state, Clock::now());
    const auto ending = run_async(io, [&](asio::any_io_executor) -> asio::awaitable<std::string> {
      auto ended = co_await drive(state, lines, outbound_queue.second, probe);
      co_return ended ? std::string("normal") : ended.error().display();
    });
    EXPECT_EQ(ending, "The server closed the connection.") << round;
    EXPECT_EQ(peer->written, "PING :kivo-1\r\n") << round;
  }
}
