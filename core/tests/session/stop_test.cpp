// A session never waits for what it cannot cancel: a name lookup of the direct connection is
// bounded by the connect limit and ends at a stop, one slow lookup holds up no other session,
// and a stop acts at once while the session waits on the blocking pool. What it waited for
// finishes on its own.
#include "testing/session_harness.hpp"

#include "runtime/notifier.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

using namespace kivo_core;
using namespace kivo_core::irc;
using namespace kivo_testing;
using namespace session_harness;
using namespace std::chrono_literals;

namespace {

// Something held shut: a lookup or callback that reaches it says so, and goes on once the test
// opens it (or after a few seconds, so that a session that waits for it still ends).
struct Gate {
  explicit Gate(const asio::any_io_executor& executor) : reached(executor) {}

  void pass() {
    reached.notify();
    std::unique_lock lock(mutex);
    changed.wait_for(lock, 5s, [&] { return opened; });
    passed = true;
  }
  void open() {
    std::lock_guard lock(mutex);
    opened = true;
    changed.notify_all();
  }
  bool has_passed() {
    std::lock_guard lock(mutex);
    return passed;
  }

  runtime::Notifier reached;
  std::mutex mutex;
  std::condition_variable changed;
  bool opened = false;
  bool passed = false;
};

// Every lookup of "slow.test" waits at the gate and then fails; other names go to the system.
std::shared_ptr<const runtime::Lookup> slow_lookup(const std::shared_ptr<Gate>& gate) {
  return std::make_shared<const runtime::Lookup>(runtime::Lookup{[gate](const std::string& host, std::uint16_t port) {
    if (host != "slow.test") return runtime::system_lookup(host, port);
    gate->pass();
    return runtime::LookupResult(boost::system::error_code(asio::error::host_not_found));
  }});
}

// Reads the session's events to their end; `at_gate` runs on the session's runtime once the gate
// has been reached.
std::vector<std::string> drain_with(Harness& h, Gate& gate, runtime::Receiver<Event>& events,
                                    std::function<void()> at_gate) {
  asio::co_spawn(
      h.context,
      [&gate, at_gate = std::move(at_gate)]() -> asio::awaitable<void> {
        if (!co_await gate.reached.wait()) at_gate();
      },
      asio::detached);
  return h.drain(events);
}

}  // namespace

TEST(SessionStop, ASlowLookupOfTheDirectConnectionIsBoundedAndAbandoned) {
  enum class Ends { by_connect_limit, by_stop };
  for (const Ends ends : {Ends::by_connect_limit, Ends::by_stop}) {
    Harness h;
    auto gate = std::make_shared<Gate>(h.context.get_executor());
    h.lookup = slow_lookup(gate);
    if (ends == Ends::by_connect_limit) h.limits.tcp_connect = 200ms;
    auto started = h.start(h.config(6667, "slow.test"));
    Session& session = started.first;
    const auto seen = ends == Ends::by_stop ? drain_with(h, *gate, started.second, [&] { session.disconnect(); })
                                            : h.drain(started.second);
    EXPECT_FALSE(gate->has_passed()) << "the session waited for the lookup";
    EXPECT_EQ(seen, std::vector<std::string>{ends == Ends::by_stop ? kGone + "Disconnected." : failed("deadline has elapsed")});
    gate->open();
  }
}

TEST(SessionStop, OneSlowLookupHoldsUpNoOtherSession) {
  FakeIrcServer server;
  server.add_connection(registered("", {expect_closed()}));
  Harness h;
  auto gate = std::make_shared<Gate>(h.context.get_executor());
  h.lookup = slow_lookup(gate);
  auto slow = h.start(h.config(6667, "slow.test"));
  // Once the slow lookup is under way, a second session connects, and both are stopped.
  std::optional<Started> quick;
  std::vector<std::string> quick_seen;
  const auto seen = drain_with(h, *gate, slow.second, [&] {
    quick.emplace(h.start(h.config(server.port(), "127.0.0.1")));
    asio::co_spawn(
        h.context,
        [&]() -> asio::awaitable<void> {
          for (;;) {
            auto e = co_await quick->second.receive();
            if (!e) break;
            quick_seen.push_back(describe(*e));
            if (quick_seen.back() == "connected") quick->first.disconnect();
          }
          slow.first.disconnect();
        },
        asio::detached);
  });
  EXPECT_EQ(quick_seen, (std::vector<std::string>{"connected", kGone + "Disconnected."}));
  EXPECT_EQ(seen, std::vector<std::string>{kGone + "Disconnected."});
  EXPECT_FALSE(gate->has_passed()) << "a session waited for the slow lookup";
  gate->open();
  EXPECT_EQ(server.finish(), kNoFailures);
}

TEST(SessionStop, AStopActsAtOnceWhileTheHistoryCursorIsAsked) {
  const std::string caps = "batch draft/chathistory server-time message-tags";
  FakeIrcServer server;
  server.add_connection(with(opening(), {send(":irc.test CAP * LS :" + caps), expect("CAP REQ :" + caps),
                                         send(":irc.test CAP kivo ACK :" + caps), expect("CAP END"),
                                         send(":irc.test 001 kivo :Hi"), expect("WHO kivo"), send(":irc.test 376 kivo :End of MOTD"),
                                         expect_closed()}));
  Harness h;
  auto gate = std::make_shared<Gate>(h.context.get_executor());
  ConnectionConfig config = h.config(server.port());
  config.history_callback = std::make_shared<const HistoryCallback>([gate](std::string_view) {
    gate->pass();
    return std::optional<HistoryFrom>();
  });
  auto started = h.start(std::move(config));
  Session& session = started.first;
  EXPECT_EQ(drain_with(h, *gate, started.second, [&] { session.disconnect(); }),
            (std::vector<std::string>{"connected", kGone + "Disconnected."}));
  EXPECT_FALSE(gate->has_passed()) << "the session waited for the cursor";
  gate->open();
  EXPECT_EQ(server.finish(), kNoFailures);
}
