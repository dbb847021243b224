// A whole session against the scripted server: connect phase, registration, loop, outbound
// requests and the one final event.
#include "testing/session_harness.hpp"

#include "tls/extra_roots.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

using namespace kivo_core;
using namespace kivo_core::irc;
using namespace kivo_testing;
using namespace std::chrono_literals;
namespace asio = boost::asio;

using namespace session_harness;

namespace {

// Registration without capabilities, then the welcome.
std::vector<Step> registered(const std::vector<Step>& tail) { return session_harness::registered("", tail); }

}  // namespace

// A bad configuration is refused by the start call itself, before there is a session or an event
// queue, so no server is needed.
TEST(Session, StartRefusesBadConfigurations) {
  Harness h;
  ConnectionConfig c = h.config(6667);
  c.port = 0;
  auto r = Session::start_with_auth(Session::Runtime{h.context.get_executor(), &h.pool, h.limits}, c, std::nullopt,
                                    std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "Invalid server address or nickname.");
}

// The ping and its answer come first to show that the session is in its loop when the ERROR line
// arrives. The text of that line ends up in the one final event.
TEST(Session, ServerErrorEndsWithConnectionLost) {
  FakeIrcServer server;
  server.add_connection(registered({send("PING :abc"), expect("PONG :abc"), send("ERROR :Closing link (bye)"),
                                    expect_closed()}));
  Harness h;
  auto [session, events] = h.start(h.config(server.port()));
  EXPECT_EQ(h.drain(events), (std::vector<std::string>{
                                 "connected", std::string(kLost) + "The server closed the connection: Closing link (bye)"}));
  EXPECT_TRUE(session.is_closed());
  EXPECT_EQ(server.finish(), kNoFailures);
}

// Each row pairs a server script with the full list of events it must produce. The prefix of the
// last event is part of the check: kGone marks endings such as a refused nickname or a missing
// welcome, kLost those such as a closed stream or an unanswered ping.
TEST(Session, EndingTable) {
  struct Case {
    const char* name;
    std::vector<Step> script;
    // Shortens just the limit a row is about, so that its time-out comes within a fraction of a
    // second.
    void (*tune)(SessionLimits&);
    std::vector<std::string> expected;
  };
  // Two limits cover registration: one runs out when the server says nothing, the other when the
  // negotiation ended but no welcome follows. Bad input is told apart as well: a stray carriage
  // return inside a line ends the session, while a line of 9000 bytes is skipped with a notice and
  // the session goes on to read the ERROR.
  const std::vector<Case> cases = {
      {"end of stream", registered({close()}), [](SessionLimits&) {},
       {"connected", std::string(kLost) + "The server closed the connection."}},
      {"registration time-out", with(opening(), {stall()}), [](SessionLimits& l) { l.registration = 300ms; },
       {std::string(kLost) + "Connection failed or closed (deadline has elapsed). Check the server settings and try again."}},
      {"missing welcome", with(opening(), {send(":irc.test CAP * LS :"), expect("CAP END"), stall()}),
       [](SessionLimits& l) { l.welcome = 300ms; },
       {std::string(kGone) + "Server registration timed out. Check the server settings and try again."}},
      {"refused nickname", with(opening(), {send(":irc.test 432 * kivo :bad"), expect_closed()}), [](SessionLimits&) {},
       {std::string(kGone) + "The server rejected your nickname. Change the saved nickname and reconnect."}},
      {"unanswered ping", registered({expect("PING :kivo-1"), stall()}),
       [](SessionLimits& l) { l.idle = 200ms; l.ping_answer = 200ms; },
       {"connected", std::string(kLost) + "PING timeout. The server stopped responding; reconnect to continue."}},
      {"garbage frame", registered({send_raw("PRIVMSG kivo :a\rb\r\n"), expect_closed()}), [](SessionLimits&) {},
       {"connected", std::string(kLost) +
                         "Connection failed or closed (invalid IRC frame contents). Check the server settings and try again."}},
      {"skipped line", registered({send_raw(std::string(9000, 'x') + "\r\n"), send("ERROR :bye"), expect_closed()}),
       [](SessionLimits&) {},
       {"connected", "message: * A line from the server was too long or malformed and was skipped.",
        std::string(kLost) + "The server closed the connection: bye"}},
      {"welcome with another nickname",
       // (a welcome without capability negotiation, taken before the loop: it asks for the own
       // address under the nickname it gives)
       with(opening(), {send(":irc.test 001 kivo_ :Hi"), expect("WHO kivo_"), send("ERROR :x"), expect_closed()}),
       [](SessionLimits&) {},
       {"connected", "nicknameChanged: kivo_", std::string(kLost) + "The server closed the connection: x"}},
  };
  for (const auto& c : cases) {
    FakeIrcServer server;
    server.add_connection(c.script);
    Harness h;
    // The limits have to be changed before the start call, which sets the session going with them.
    c.tune(h.limits);
    auto [session, events] = h.start(h.config(server.port()));
    EXPECT_EQ(h.drain(events), c.expected) << c.name;
    // Events alone do not show what the client sent; this reports the steps of the script that
    // were not met.
    EXPECT_EQ(server.finish(), kNoFailures) << c.name;
  }
}

// A PONG with a foreign token and ordinary traffic arrive before the right answer. The script then
// waits for kivo-2, so the token has to move on once kivo-1 is answered.
TEST(Session, PongAnswersOnlyItsOwnPing) {
  FakeIrcServer server;
  server.add_connection(registered({expect("PING :kivo-1"), send(":irc.test PONG irc.test :other"),
                                    send(":irc.test NOTICE kivo :traffic"), send(":irc.test PONG irc.test :kivo-1"),
                                    expect("PING :kivo-2"), send("ERROR :done"), expect_closed()}));
  Harness h;
  // A short idle time brings both pings quickly, and the long answer time keeps the session from
  // ending while the wrong PONG is being handled.
  h.limits.idle = 150ms;
  h.limits.ping_answer = 2s;
  auto [session, events] = h.start(h.config(server.port()));
  const auto seen = h.drain(events);
  // Only the last event is compared, which leaves open what the notice adds before it.
  EXPECT_EQ(seen.back(), std::string(kLost) + "The server closed the connection: done");
  EXPECT_EQ(server.finish(), kNoFailures);
}

// Covers two ways to stop a session before it has begun to connect: an explicit disconnect and the
// loss of the last handle. Both must still deliver one final event, so that a reader of the queue
// is not left waiting.
TEST(Session, StopBeforeStartNeverConnects) {
  FakeIrcServer server;
  Harness h;
  {
    auto [session, events] = h.start(h.config(server.port()));
    session.disconnect();
    EXPECT_EQ(h.drain(events), (std::vector<std::string>{std::string(kGone) + "Disconnected."}));
  }
  {
    std::optional<Started> started = h.start(h.config(server.port()));
    // The receiver is moved out first, since the reset on the next line destroys the whole pair.
    auto events = std::move(started->second);
    started.reset();  // every handle gone
    EXPECT_EQ(h.drain(events), (std::vector<std::string>{std::string(kGone) + "Disconnected."}));
  }
  // The events would look the same if a connection had been opened and dropped, so the server's
  // own count is checked too.
  EXPECT_EQ(server.connections(), 0u);
}

TEST(Session, ConnectionRefusedIsNotFinal) {
  std::uint16_t port = 0;
  {
    // This server exists only to obtain a port number. It is gone at the end of the block, so
    // nothing should be listening there when the session connects.
    FakeIrcServer probe;
    port = probe.port();
  }
  Harness h;
  auto [session, events] = h.start(h.config(port));
  const auto seen = h.drain(events);
  ASSERT_EQ(seen.size(), 1u);
  // Tests just the start of the text, because the reason in brackets comes from the system and
  // differs between platforms.
  EXPECT_EQ(seen[0].rfind(std::string(kLost) + "Connection failed or closed (", 0), 0u) << seen[0];
}

// Runs requests before the welcome, during the session and after its end, and checks both the
// answers to the caller and the lines on the wire. The script lists only what may be sent, in
// order, so a refused request that was written anyway would break it.
TEST(Session, OutboundRequests) {
  FakeIrcServer server;
  // The pause of 300 ms holds back the welcome, which leaves room for the early requests made
  // after 100 ms.
  server.add_connection(with(
      opening(),
      {send(":irc.test CAP * LS :message-tags"), expect("CAP REQ :message-tags"),
       send(":irc.test CAP * ACK :message-tags"), expect("CAP END"), pause(300ms),
       send(":irc.test 001 kivo :Hi"), expect("WHO kivo"), expect("PRIVMSG bob :hello"), expect("AWAY :gone  "),
       expect("NICKSERV REGAIN acc pw"), expect("NICKSERV IDENTIFY acc pw"), expect("NICKSERV IDENTIFY KIVO pw"),
       expect("NICKSERV IDENTIFY kivo pw"),
       expect("MODE kivo +i"), expect("NOTICE bob :hey"), send("ERROR :done"), expect_closed()}));
  Harness h;
  // Named references, not a structured binding: clang 14 cannot capture bindings in lambdas.
  Started started = h.start(h.config(server.port()));
  Session& session = started.first;
  runtime::Receiver<Event>& events = started.second;
  std::vector<std::string> answers;
  std::mutex mutex;
  // Collects the answers in the order the coroutines receive them; the lock guards the list they
  // share.
  auto note = [&](std::string text) {
    std::lock_guard lock(mutex);
    answers.push_back(std::move(text));
  };
  // Before the welcome: refused, except typing which is answered without a write.
  asio::co_spawn(h.context, [&, s = session]() mutable -> asio::awaitable<void> {
    asio::steady_timer t(co_await asio::this_coro::executor, 100ms);
    co_await t.async_wait(asio::use_awaitable);
    // A raw line needs a finished registration and is refused here, while typing reports success
    // although the script sees nothing of it.
    auto early = co_await s.raw("JOIN #a");
    note(early ? "ok" : early.error().text);
    auto typing = co_await s.typing("bob", Typing::active);
    note(typing ? "typing ok" : typing.error().text);
  }, asio::detached);
  // The callback runs for each event, and the main requests start on "connected" because earlier
  // ones would be refused. Each request is awaited before the next, which makes the order on the
  // wire predictable.
  const auto seen = h.drain(events, [&](const std::string& tag) {
    if (tag != "connected") return;
    asio::co_spawn(h.context, [&, s = session]() mutable -> asio::awaitable<void> {
      // The answer carries the nickname the message was sent under.
      auto m = co_await s.message("bob", "hello");
      note(m ? "sent as " + m->nickname : m.error().text);
      auto raw = co_await s.raw("AWAY :gone  ");
      note(raw ? "ok" : raw.error().text);
      // The channel was never joined, so the request fails on its channel condition and nothing is
      // written.
      auto chan = co_await s.message("#nowhere", "hi");
      note(chan ? "ok" : chan.error().text);
      auto injected = co_await s.dispatch("PRIVMSG bob :x\r\nQUIT", std::nullopt, std::nullopt, false);
      note(injected ? "ok" : injected.error().text);
      const auto pw = *ServerPassword::create(SecretBuffer("pw"));
      // One call gives two lines on the wire, REGAIN and then IDENTIFY, but a single answer.
      auto regain = co_await s.identify("acc", pw, true);
      note(regain ? "ok" : regain.error().text);
      auto same = co_await s.identify("KIVO", pw, true);  // folds equal to the own nickname: no REGAIN
      (void)same;
      auto plain = co_await s.identify("kivo", pw, false);
      note(plain ? "ok" : plain.error().text);
      auto mode = co_await s.own_mode("+i");
      note(mode ? "ok" : mode.error().text);
      // The notice brings its own local line, which is why it shows up among the events below.
      auto notice = co_await s.notice("bob", "hey");
      note(notice ? "ok" : notice.error().text);
    }, asio::detached);
  });
  // The list has no entry for the identify call with KIVO, whose result is dropped; only the
  // script checks that one.
  EXPECT_EQ(answers, (std::vector<std::string>{"The server has not finished connecting.", "typing ok", "sent as kivo",
                                               "ok", "Join this channel before sending a message.",
                                               "Enter one line to send to the server.", "ok", "ok", "ok", "ok"}));
  EXPECT_EQ(seen, (std::vector<std::string>{"connected", "message: bob → bob: hey",
                                            std::string(kLost) + "The server closed the connection: done"}));
  // The handle outlives the session. A request made now gets an answer at once and does not wait
  // for a loop that has ended, and its text differs from the refusal before the welcome.
  auto late = run_async(h.context, [&](asio::any_io_executor) { return session.raw("PING :x"); });
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().text, "The server is disconnected.");
}
