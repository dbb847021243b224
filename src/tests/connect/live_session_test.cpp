// Finding a server's live session: no entry, a connection waiting between attempts, a session
// still registering (answered, but refusing lines), and a poisoned map.
#include "state/live_session.hpp"

#include "connection/connection.hpp"

#include "testing/fake_irc_server.hpp"
#include "testing/session_harness.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace kivo_desktop {
namespace {

namespace asio = boost::asio;
using kivo_core::connection::Connection;
using namespace kivo_testing;
using namespace std::chrono_literals;

// Runs `work` on `context` until it completes, then stops the context although the connections
// on it still have work (a session waiting for its welcome, a back-off pause).
template <class T>
T run_until_done(asio::io_context& context, asio::awaitable<T> work) {
  // Stays empty both when the work throws and when the 10 s pass, so either case ends in the same
  // runtime error below.
  std::optional<T> out;
  asio::co_spawn(context, std::move(work), [&](std::exception_ptr failure, T value) {
    if (!failure) out.emplace(std::move(value));
    // Without this, a pending one-hour pause would keep `run_for` busy for its full 10 s even
    // though the work is done.
    context.stop();
  });
  // A context stopped by an earlier call stays stopped, and `run_for` would then return at once
  // without running the new work.
  context.restart();
  context.run_for(10s);
  if (!out) throw std::runtime_error("the work did not finish in time");
  return std::move(*out);
}

// One test's connections and what they run on. The context advances only inside `run_until_done`,
// so between calls every connection stands still and its state can be checked without a race.
// `sessions` is declared last and so destroyed first, while the context and pool its connections
// use still exist.
struct Live {
  asio::io_context context;
  asio::thread_pool pool{1};
  Sessions sessions;

  // A connection to `port` in the map under `id`; back-off pauses never end by themselves.
  kivo_core::runtime::Receiver<kivo_core::irc::Event> connect(std::int64_t id, std::uint16_t port) {
    Connection::Options options;
    options.policy = {{2, 0}, {300, 0}};
    Connection::Timing timing;
    // An hour far exceeds the 10 s of `run_until_done`, so no second attempt starts during a test.
    // With `as_tuple` a cancelled wait yields an error code instead of throwing, and the pause
    // simply returns.
    timing.sleep = [](std::chrono::steady_clock::duration) -> asio::awaitable<void> {
      asio::steady_timer timer(co_await asio::this_coro::executor, 1h);
      (void)co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    };
    auto config = session_harness::Harness::config(port);
    auto started = Connection::start_with_setup(
        context.get_executor(),
        [this, config](const kivo_core::connection::Earlier&) {
          return kivo_core::irc::Session::start_with_auth({context.get_executor(), &pool, {}}, config, std::nullopt,
                                                          std::nullopt);
        },
        std::move(options), std::move(timing));
    if (!started) throw std::runtime_error(started.error().text);
    (*sessions.lock())->emplace(id, SessionEntry{std::make_shared<Connection>(std::move(started->first)), nullptr});
    return std::move(started->second);
  }

  // Reads the recorder queue until `stop` says so or it ends.
  void read_until(kivo_core::runtime::Receiver<kivo_core::irc::Event>& events,
                  const std::function<bool(const kivo_core::irc::Event&)>& stop) {
    // The coroutine takes its inputs as parameters, which live in its frame, rather than as
    // captures, which would live in the lambda object. The bool carries no meaning:
    // `run_until_done` needs a value to store.
    auto reader = [](kivo_core::runtime::Receiver<kivo_core::irc::Event>& events,
                     std::function<bool(const kivo_core::irc::Event&)> stop) -> asio::awaitable<bool> {
      for (;;) {
        auto e = co_await events.receive();
        if (!e || stop(*e)) co_return true;
      }
    };
    (void)run_until_done(context, reader(events, stop));
  }
};

TEST(LiveSession, ServerWithoutAnEntryIsNotConnected) {
  Live live;
  EXPECT_EQ(live_session(live.sessions, 7).error().text, "Server is not connected.");
}

TEST(LiveSession, RegisteringSessionIsAnsweredAndRefusesLines) {
  FakeIrcServer server;
  // Capabilities negotiated, but no welcome.
  server.add_connection(
      session_harness::with(session_harness::opening(), {send(":irc.test CAP * LS :"), expect("CAP END"), stall()}));
  Live live;
  auto events = live.connect(1, server.port());
  // The context has not run yet, so a started session is found before any exchange with the
  // server.
  auto session = live_session(live.sessions, 1);
  ASSERT_TRUE(session) << session.error().text;
  const auto answer = run_until_done(live.context, session->raw("PRIVMSG bob :early"));
  EXPECT_EQ(answer.error().text, "The server has not finished connecting.");
  EXPECT_EQ(live_session(live.sessions, 2).error().text, "Server is not connected.");
  (*live.sessions.lock())->at(1).connection->disconnect();
  // A predicate that is never true reads until the queue ends, so the connection has wound down
  // before the script's result is checked.
  live.read_until(events, [](const auto&) { return false; });
  EXPECT_EQ(server.finish(), session_harness::kNoFailures);
}

TEST(LiveSession, ConnectionWaitingBetweenAttemptsIsNotConnected) {
  FakeIrcServer server;
  server.add_connection(session_harness::registered("", {close()}));
  Live live;
  auto events = live.connect(1, server.port());
  // Returning here also stops the context, which holds the connection in its pause for the lookup.
  live.read_until(events, [](const kivo_core::irc::Event& e) { return e.holds<kivo_core::irc::events::Reconnecting>(); });
  EXPECT_EQ(live_session(live.sessions, 1).error().text, "Server is not connected.");
  (*live.sessions.lock())->at(1).connection->disconnect();
  live.read_until(events, [](const auto&) { return false; });
  EXPECT_EQ(server.finish(), session_harness::kNoFailures);
}

// Id 1 has no entry, so a usable map would answer "Server is not connected."; the other sentence
// shows that the failed lock is reported before any lookup.
TEST(LiveSession, PoisonedMapAnswersItsSentence) {
  Live live;
  live.sessions.poison_for_test();
  EXPECT_EQ(live_session(live.sessions, 1).error().text, "Connections are unavailable.");
}

}  // namespace
}  // namespace kivo_desktop
